// The prepared-head cache file: names, round trips, staleness and damaged files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "heads3d/internal.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own under the temporary directory, holding one model file, so
// caches saved beside that model never meet those of another test.
class HeadCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep test programs that run at the same time out
    // of each other's folders.
    folder_ = fs::temp_directory_path() / ("qv_head_cache_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that crashed may have left a folder of this name, and a cache still in it could make a
    // load succeed that should not.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    modelPath_ = folder_ / "mine.glb";
    // The text is no real model. These tests need only a file that exists and has a write time,
    // which a cache is compared with.
    std::ofstream(modelPath_) << "a model";
  }
  // Runs after a failed ASSERT as well, so ".part" files and caches go with the folder.
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  fs::path modelPath_;
};

// Fills an RGBA picture with a pattern whose bytes wrap at 256. Each pixel starts 29 higher than
// the one before (4 × 7 + 1): bytes 0, 7, 14, 21, then 29. Lost, shifted or swapped bytes
// therefore show up in a comparison.
ModelTexture Picture(int width, int height) {
  ModelTexture level;
  level.width = width;
  level.height = height;
  level.pixels.resize(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < level.pixels.size(); ++i) level.pixels[i] = static_cast<uint8_t>(i * 7 + i / 4);
  return level;
}

// A prepared model with every field of the file set to something other than its default.
HeadModel3D PreparedModel() {
  HeadModel3D m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}};
  m.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0.6f, 0.8f}};
  m.colours = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5f, 0.5f, 0.5f}};
  // Two numbers a point, so eight for the four points.
  m.texCoords = {0, 0, 1, 0, 0, 1, 1, 1};
  m.indices = {0, 1, 2, 1, 3, 2};
  // One entry for each of the two triangles. With three materials the accepted values run from -2
  // to 2; the refusal cases below try -3 and 3.
  m.triangleMaterial = {0, -2};
  m.triangleTwoSided = {1, 0};
  m.basePoints = m.points;
  // Makes the base points differ from the points (0.25 against 0.5), so a reader that mixed up the
  // two lists would be noticed.
  m.basePoints[3].z = 0.25f;
  m.baseNormals = m.normals;
  m.facePoints.assign(468, V3{0.1f, 0.2f, 0.3f});
  // Sixteen ties with sixteen weights, which is four for each of the four points, the four weights
  // of 0.25 adding up to 1. Index 467 is the last of the 468 face points, so the upper limit is
  // tried too.
  m.tieIndices = {0, 1, 2, 467, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  m.tieWeights.assign(16, 0.25f);
  m.mouthPoints = {0, 1, 2, 3};
  m.mouthMorph = {{0, 0, 0.1f}, {0, 0, 0.2f}, {0, 0, 0.3f}, {0, 0, 0.4f}};
  m.blinkMorph = {{0, -0.1f, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  m.foreign = true;
  m.faceTied = true;
  m.consistentWinding = false;
  m.mouthInside = true;
  m.hardMaterial = true;
  m.fileTriangles = 12345;
  m.centre = {0.5f, 0.75f, -0.15f};
  m.hasSeat = true;
  std::array<float, ModelFit::Count> seat{};
  // Gives 0.5, 1.5, 2.5 and so on: no two seat values are alike, so a wrong order cannot pass.
  for (size_t i = 0; i < seat.size(); ++i) seat[i] = 0.5f + static_cast<float>(i);
  m.seat = ModelFit::FromValues(seat);
  // The Ö takes more than one byte in UTF-8, so a length counted in characters would cut the text
  // short.
  m.morphNames = "Jaw-Öffnen, blinks";
  ModelMaterial base;
  base.levels.push_back(Picture(1024, 512));
  // Halves 1024 × 512 down to 64 × 32, which makes five levels with the full picture.
  BuildSmallerLevels(base.levels);
  // An index into the materials list: 1 is the relief material added below. The -1 on the next
  // line points at no entry.
  base.reliefTexture = 1;
  base.metalRoughTexture = -1;
  base.metallic = 0.2f;
  base.roughness = 0.7f;
  base.reliefScale = 0.9f;
  ModelMaterial relief;
  relief.levels.push_back(Picture(5, 3));
  // Has no picture at all, which the comparison below has to allow for.
  ModelMaterial empty;
  m.materials = {base, relief, empty};
  return m;
}

// Compares field by field and exactly, with no tolerance for floats, because the file must give
// back the very same numbers. A field newly added to the file needs a line here and a value in
// PreparedModel, or its loss goes unnoticed.
void ExpectSameFileFields(const HeadModel3D& a, const HeadModel3D& b) {
  const auto same = [](const std::vector<V3>& x, const std::vector<V3>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (x[i].x != y[i].x || x[i].y != y[i].y || x[i].z != y[i].z) return false;
    }
    return true;
  };
  EXPECT_TRUE(same(a.points, b.points));
  EXPECT_TRUE(same(a.normals, b.normals));
  EXPECT_TRUE(same(a.colours, b.colours));
  EXPECT_TRUE(same(a.basePoints, b.basePoints));
  EXPECT_TRUE(same(a.baseNormals, b.baseNormals));
  EXPECT_TRUE(same(a.facePoints, b.facePoints));
  EXPECT_TRUE(same(a.mouthMorph, b.mouthMorph));
  EXPECT_TRUE(same(a.blinkMorph, b.blinkMorph));
  EXPECT_EQ(a.texCoords, b.texCoords);
  EXPECT_EQ(a.indices, b.indices);
  EXPECT_EQ(a.triangleMaterial, b.triangleMaterial);
  EXPECT_EQ(a.triangleTwoSided, b.triangleTwoSided);
  EXPECT_EQ(a.tieIndices, b.tieIndices);
  EXPECT_EQ(a.tieWeights, b.tieWeights);
  EXPECT_EQ(a.mouthPoints, b.mouthPoints);
  EXPECT_EQ(a.foreign, b.foreign);
  EXPECT_EQ(a.faceTied, b.faceTied);
  EXPECT_EQ(a.consistentWinding, b.consistentWinding);
  EXPECT_EQ(a.mouthInside, b.mouthInside);
  EXPECT_EQ(a.hardMaterial, b.hardMaterial);
  EXPECT_EQ(a.fileTriangles, b.fileTriangles);
  EXPECT_TRUE(same({a.centre}, {b.centre}));
  EXPECT_EQ(a.hasSeat, b.hasSeat);
  EXPECT_EQ(a.seat, b.seat);
  EXPECT_EQ(a.morphNames, b.morphNames);
  // Stops before the loop could index past the shorter list. A failed ASSERT leaves only this
  // function; the calling test goes on.
  ASSERT_EQ(a.materials.size(), b.materials.size());
  for (size_t i = 0; i < a.materials.size(); ++i) {
    const ModelMaterial& x = a.materials[i];
    const ModelMaterial& y = b.materials[i];
    EXPECT_EQ(x.reliefTexture, y.reliefTexture);
    EXPECT_EQ(x.metalRoughTexture, y.metalRoughTexture);
    EXPECT_EQ(x.metallic, y.metallic);
    EXPECT_EQ(x.roughness, y.roughness);
    EXPECT_EQ(x.reliefScale, y.reliefScale);
    if (x.levels.empty()) continue;  // read back as one empty level
    ASSERT_EQ(x.levels.size(), y.levels.size()) << "material " << i;
    for (size_t l = 0; l < x.levels.size(); ++l) {
      EXPECT_EQ(x.levels[l].width, y.levels[l].width);
      EXPECT_EQ(x.levels[l].height, y.levels[l].height);
      EXPECT_EQ(x.levels[l].pixels, y.levels[l].pixels);
    }
  }
}

TEST(HeadCachePath, Names) {
  // Budgets of 80000, zero and below give the plain name. Others add the budget in whole
  // thousands, rounded down: 150000 gives "150k" and 999 gives "0k". Only the last extension is
  // replaced, so "my.head.glb" becomes "my.head.head".
  struct Case {
    const char* model;
    int32_t budget;
    const char* cache;
  } cases[] = {
      {"/m/heads/bob.glb", 80000, "/m/heads/bob.head"},   {"/m/heads/bob.glb", 0, "/m/heads/bob.head"},
      {"/m/heads/bob.glb", -5, "/m/heads/bob.head"},      {"/m/heads/bob.glb", 150000, "/m/heads/bob.150k.head"},
      {"/m/heads/bob.glb", 300000, "/m/heads/bob.300k.head"}, {"/m/heads/bob.glb", 999, "/m/heads/bob.0k.head"},
      {"/m/heads/bob", 0, "/m/heads/bob.head"},
      // The dot of a folder is not the file's: the stem stays the whole file name.
      {"/m/my.heads/bob", 0, "/m/my.heads/bob.head"},     {"/m/my.head.glb", 0, "/m/my.head.head"},
  };
  for (const Case& c : cases) EXPECT_EQ(HeadCachePath(c.model, c.budget), fs::path(c.cache)) << c.model << " " << c.budget;
}

TEST_F(HeadCache, RoundTripGivesTheSameModel) {
  const HeadModel3D model = PreparedModel();
  ASSERT_TRUE(SaveHeadCache(model, modelPath_, 150000));
  EXPECT_TRUE(fs::exists(folder_ / "mine.150k.head"));
  EXPECT_FALSE(fs::exists(folder_ / "mine.150k.head.part"));
  EXPECT_EQ(LoadHeadCache(modelPath_, 80000), nullptr);  // another budget's file
  const auto read = LoadHeadCache(modelPath_, 150000);
  ASSERT_NE(read, nullptr);
  ExpectSameFileFields(model, *read);
  // The smaller levels are rebuilt, ending at 64 × 32; an odd 5 × 3 picture has none.
  ASSERT_EQ(read->materials[0].levels.size(), 5u);
  EXPECT_EQ(read->materials[0].levels.back().width, 64);
  EXPECT_EQ(read->materials[0].levels.back().height, 32);
  EXPECT_EQ(read->materials[1].levels.size(), 1u);
  // What the file does not hold keeps the fresh record's values.
  EXPECT_EQ(read->lidPointCount, -1);
  EXPECT_FLOAT_EQ(read->jawRadius, 0.6f);
}

TEST_F(HeadCache, ModelWithoutMaterialsOrFace) {
  HeadModel3D model = PreparedModel();
  model.materials.clear();
  // With the list empty, index 0 would point past its end and the model would be refused.
  model.triangleMaterial = {-1, -1};
  model.facePoints.clear();
  // The ties go together with the face points they index; left alone, they would point past an
  // empty list. The faceTied flag stays true, and the file must still be read.
  model.tieIndices.clear();
  model.tieWeights.clear();
  model.morphNames.clear();
  ASSERT_TRUE(SaveHeadCache(model, modelPath_, 0));
  const auto read = LoadHeadCache(modelPath_, 0);
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->materials.empty());
  ExpectSameFileFields(model, *read);
}

TEST_F(HeadCache, ACacheOlderThanItsModelIsNotRead) {
  ASSERT_TRUE(SaveHeadCache(PreparedModel(), modelPath_, 0));
  // Sets the cache's time relative to the model's own, not to the clock. Five seconds is wide
  // enough for file systems that store coarse times.
  fs::last_write_time(HeadCachePath(modelPath_, 0), fs::last_write_time(modelPath_) - std::chrono::seconds(5));
  EXPECT_EQ(LoadHeadCache(modelPath_, 0), nullptr);
  fs::remove(modelPath_);
  EXPECT_EQ(LoadHeadCache(modelPath_, 0), nullptr);  // no model file either
}

TEST(HeadCacheBytes, DamagedFilesAreRefused) {
  const std::vector<uint8_t> file = EncodeHeadCache(PreparedModel());
  ASSERT_FALSE(file.empty());
  {
    HeadModel3D whole;
    // Shows that the undamaged file is read, so the refusals below come from the damage.
    ASSERT_TRUE(DecodeHeadCache(file, whole));
  }
  // Cut short anywhere, or any bit flipped (framing, compressed data or its checksum).
  for (size_t length = 0; length < file.size(); length += 1 + length / 3) {
    HeadModel3D model;
    EXPECT_FALSE(DecodeHeadCache(std::span(file).first(length), model)) << "cut at " << length;
  }
  // A flipped bit is refused, or (in a field of the frame header that does not change the
  // content, such as the window size) gives the very same model.
  const std::vector<uint8_t> payload = HeadCachePayload(PreparedModel());
  int tried = 0, refused = 0;
  // The count goes up in the loop's step, so it equals the number of flips when the loop ends.
  for (size_t at = 0; at < file.size(); at += 1 + at / 5, ++tried) {
    std::vector<uint8_t> flipped = file;
    flipped[at] ^= 0x10;
    HeadModel3D model;
    if (!DecodeHeadCache(flipped, model)) {
      ++refused;
    } else {
      // Writing the model out again and comparing bytes covers every field of the payload at once.
      EXPECT_EQ(HeadCachePayload(model), payload) << "flipped at " << at;
    }
  }
  // Up to three flips may be accepted, given that the model came out the same.
  EXPECT_GE(refused, tried - 3);
}

TEST(HeadCacheBytes, PayloadChecks) {
  const std::vector<uint8_t> payload = HeadCachePayload(PreparedModel());
  // Every cut after the version fails.
  for (size_t length = 6; length < payload.size(); length += 1 + length / 7) {
    HeadModel3D model;
    EXPECT_FALSE(ReadHeadCachePayload(std::span(payload).first(length), model)) << length;
  }
  // Differs from the good payload in a single byte, so the refusal can come from nothing else.
  std::vector<uint8_t> otherVersion = payload;
  otherVersion[6] = 8;
  HeadModel3D model;
  EXPECT_FALSE(ReadHeadCachePayload(otherVersion, model));
}

TEST(HeadCacheBytes, MorphNameLengthLimit) {
  HeadModel3D model = PreparedModel();
  // Exactly at the limit: 4096 bytes are read back, and the one more added below is refused.
  model.morphNames.assign(4096, 'a');
  HeadModel3D read;
  EXPECT_TRUE(ReadHeadCachePayload(HeadCachePayload(model), read));
  EXPECT_EQ(read.morphNames.size(), 4096u);
  model.morphNames.push_back('b');
  HeadModel3D refused;
  EXPECT_FALSE(ReadHeadCachePayload(HeadCachePayload(model), refused));
}

TEST(HeadCacheBytes, InconsistentModelsAreRefused) {
  // Each entry breaks one rule of an otherwise good model, mostly by the smallest step: with four
  // points, index 4 is the first one past the end, as 468 is for the face points. The lambdas
  // capture nothing, so they fit a plain function pointer.
  struct Case {
    const char* what;
    void (*spoil)(HeadModel3D&);
  } cases[] = {
      {"index past the points", [](HeadModel3D& m) { m.indices[4] = 4; }},
      {"indices not in threes", [](HeadModel3D& m) { m.indices.push_back(0); }},
      {"fewer normals", [](HeadModel3D& m) { m.normals.pop_back(); }},
      {"fewer colours", [](HeadModel3D& m) { m.colours.pop_back(); }},
      {"odd texture coordinates", [](HeadModel3D& m) { m.texCoords.pop_back(); }},
      {"material per triangle", [](HeadModel3D& m) { m.triangleMaterial.pop_back(); }},
      {"two-sided per triangle", [](HeadModel3D& m) { m.triangleTwoSided.push_back(0); }},
      {"material past the list", [](HeadModel3D& m) { m.triangleMaterial[0] = 3; }},
      {"material below -2", [](HeadModel3D& m) { m.triangleMaterial[0] = -3; }},
      {"base points", [](HeadModel3D& m) { m.basePoints.pop_back(); }},
      {"face points", [](HeadModel3D& m) { m.facePoints.pop_back(); }},
      {"tie past the face points", [](HeadModel3D& m) { m.tieIndices[0] = 468; }},
      {"tie weights", [](HeadModel3D& m) { m.tieWeights.pop_back(); }},
      {"mouth point", [](HeadModel3D& m) { m.mouthPoints[2] = 4; }},
      {"mouth morph", [](HeadModel3D& m) { m.mouthMorph.pop_back(); }},
      {"relief picture", [](HeadModel3D& m) { m.materials[0].reliefTexture = 3; }},
      {"picture bytes", [](HeadModel3D& m) { m.materials[1].levels[0].pixels.pop_back(); }},
      {"picture sides whose product passes 64 bits",
       [](HeadModel3D& m) { m.materials[1].levels[0].width = m.materials[1].levels[0].height = INT32_MAX; }},
      {"no points", [](HeadModel3D& m) { m = HeadModel3D(); }},
      {"a point not a number", [](HeadModel3D& m) { m.points[0].x = NAN; }},
  };
  for (const Case& c : cases) {
    // A new model for each case, so that one case's damage does not hide the next.
    HeadModel3D model = PreparedModel();
    c.spoil(model);
    HeadModel3D read;
    // The encoder may also turn the model down by returning no bytes: decoding nothing fails as
    // well, as the cut at 0 above shows.
    EXPECT_FALSE(DecodeHeadCache(EncodeHeadCache(model), read)) << c.what;
  }
}

TEST_F(HeadCache, AFailedWriteLeavesTheOldCache) {
  ASSERT_TRUE(SaveHeadCache(PreparedModel(), modelPath_, 0));
  const auto before = fs::file_size(HeadCachePath(modelPath_, 0));
  // Another writer holds the ".part" file: this one fails and moves nothing.
  fs::path part = HeadCachePath(modelPath_, 0);
  // Appends to the file name itself, giving "mine.head.part"; the / operator would look for a file
  // inside a folder "mine.head".
  part += ".part";
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the opened file, not to the process, so a second open in this same
  // process is held off just as another program's would be.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  HeadModel3D other = PreparedModel();
  // Without its pictures this model makes a far smaller file, so the size check below would notice
  // if it had replaced the old one.
  other.materials.clear();
  other.triangleMaterial = {-1, -1};
  EXPECT_FALSE(SaveHeadCache(other, modelPath_, 0));
  // Closing the only descriptor also drops the lock.
  close(fd);
  EXPECT_EQ(fs::file_size(HeadCachePath(modelPath_, 0)), before);
  // The same size alone would not prove the old cache intact, so it is read once more.
  ASSERT_NE(LoadHeadCache(modelPath_, 0), nullptr);
}

}  // namespace
