// The cut editor's files: the ".cut" dabs and the ".face" dots, written and read back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "heads3d/internal.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a folder named after the process and the test, so runs side by side don't meet.
// WriteCut and WriteFace plant text without the code under test, Read returns a file's exact
// bytes, and ReadEdits goes through the real reader into a new model. The model file itself is
// never made: only its name matters here.
class ModelEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("qv_model_edits_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The extra dot in the name shows that only the last extension is exchanged for "cut" or
    // "face".
    model_ = folder_ / "my.head.glb";
  }
  void TearDown() override {
    // Entries can't be removed from a read-only folder, so the permission comes back first,
    // however the test ended.
    chmod(folder_.c_str(), 0755);
    fs::remove_all(folder_);
  }
  void WriteCut(const std::string& text) { std::ofstream(folder_ / "my.head.cut", std::ios::binary) << text; }
  void WriteFace(const std::string& text) { std::ofstream(folder_ / "my.head.face", std::ios::binary) << text; }
  std::string Read(const char* name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  HeadModel3D ReadEdits() {
    HeadModel3D model;
    ReadModelEdits(model_, model);
    return model;
  }

  fs::path folder_;
  fs::path model_;
};

TEST(ReplaceExtension, Names) {
  EXPECT_EQ(ReplaceExtension("/models/my.head.glb", "cut"), fs::path("/models/my.head.cut"));
  EXPECT_EQ(ReplaceExtension("/models/my.head.glb", "face"), fs::path("/models/my.head.face"));
  EXPECT_EQ(ReplaceExtension("/models/plain", "cut"), fs::path("/models/plain.cut"));
  // A dot in a folder's name is no extension: the ending is added to "plain" and the folder keeps
  // its name.
  EXPECT_EQ(ReplaceExtension("/my.models/plain", "cut"), fs::path("/my.models/plain.cut"));
}

// The reader tells two things apart: a field that isn't found gives NaN, while one that holds
// null, false or a string gives 0. ReadForms below depends on it, where a dab with a null x is
// kept and one without a z is dropped.
TEST(JsonFields, NumberField) {
  const std::string text = R"({"x": 1.5, "y":true,"z":false,"r":null,"w":"2", "v" 3})";
  EXPECT_FLOAT_EQ(JsonNumberField(text, "x", 0, text.size()), 1.5f);
  EXPECT_FLOAT_EQ(JsonNumberField(text, "y", 0, text.size()), 1.0f);
  EXPECT_FLOAT_EQ(JsonNumberField(text, "z", 0, text.size()), 0.0f);
  EXPECT_FLOAT_EQ(JsonNumberField(text, "r", 0, text.size()), 0.0f);
  EXPECT_FLOAT_EQ(JsonNumberField(text, "w", 0, text.size()), 0.0f);
  EXPECT_TRUE(std::isnan(JsonNumberField(text, "q", 0, text.size())));
  // The key's quotes are at 1 and 3 and the colon at 4, so an end of 4 just cuts the colon off,
  // and a start of 3 is already past the opening quote.
  EXPECT_TRUE(std::isnan(JsonNumberField(text, "x", 0, 4)));  // the key starts inside, the colon after
  EXPECT_TRUE(std::isnan(JsonNumberField(text, "x", 3, text.size())));  // the key lies before `from`
}

TEST(JsonFields, Vec3Field) {
  V3 out{9, 9, 9};
  EXPECT_TRUE(JsonVec3Field(R"({"l":[ 1, -2.5 ,3e-2 ]})", "l", out));
  EXPECT_FLOAT_EQ(out.y, -2.5f);
  EXPECT_FLOAT_EQ(out.z, 0.03f);
  // Starts at 9 so a half-finished read would show: for [1,2] a reader that stored numbers as it
  // went would leave x at 1.
  V3 kept{9, 9, 9};
  EXPECT_FALSE(JsonVec3Field(R"({"l":[1,2]})", "l", kept));
  EXPECT_FALSE(JsonVec3Field(R"({"l":1})", "l", kept));
  EXPECT_FALSE(JsonVec3Field(R"({"r":[1,2,3]})", "l", kept));
  EXPECT_EQ(kept.x, 9);
}

// The text is compared byte for byte, which pins the order of the keys and the form of the
// numbers. The tiny z has to survive as 1e-08; a fixed number of decimals would turn it into 0.
TEST_F(ModelEdits, WrittenDabsReadBackRaw) {
  const Dab dabs[] = {{0.5f, -1.25f, 1e-8f, 0.05f, true}, {1, 2, 3, 0.1f, false}};
  ASSERT_TRUE(WriteCutEdits(model_, dabs));
  EXPECT_EQ(Read("my.head.cut"),
            R"({"raw":true,"dabs":[{"x":0.5,"y":-1.25,"z":1e-08,"r":0.05,"keep":true},{"x":1,"y":2,"z":3,"r":0.1,"keep":false}]})");
  const HeadModel3D model = ReadEdits();
  EXPECT_TRUE(model.dabsRaw);
  ASSERT_EQ(model.dabs.size(), 2u);
  EXPECT_FLOAT_EQ(model.dabs[0].z, 1e-8f);
  EXPECT_TRUE(model.dabs[0].keep);
  EXPECT_FALSE(model.dabs[1].keep);
  EXPECT_FALSE(model.hasFaceDots);

  ASSERT_TRUE(WriteCutEdits(model_, {}));  // no dabs: the file goes
  EXPECT_FALSE(fs::exists(folder_ / "my.head.cut"));
  ASSERT_TRUE(WriteCutEdits(model_, {}));  // and going again is no failure
}

TEST_F(ModelEdits, ReadForms) {
  // A file may be an object with "raw" and "dabs" or a bare list, which counts as not raw. Only a
  // literal true sets `keep`: the number 1, the string "true" and a missing field all read as
  // false.
  struct Case {
    const char* text;
    bool raw;
    std::vector<Dab> dabs;
  } cases[] = {
      {R"({"raw":true,"dabs":[]})", true, {}},
      {R"( [{"x":1,"y":2,"z":3,"r":0.5,"keep":1}, {"x":1,"y":2,"z":3,"r":0.5,"keep":"true"}])", false,
       {{1, 2, 3, 0.5f, true}, {1, 2, 3, 0.5f, false}}},
      {R"({"raw":false,"dabs":[{"x":1,"y":2,"z":3,"r":0.5}]})", false, {{1, 2, 3, 0.5f, false}}},
      {R"({"raw":0,"dabs":[{"x":1,"y":2,"z":3,"r":0.5,"keep":true}]})", false, {{1, 2, 3, 0.5f, true}}},
      // Dropped: r of 0, a negative r, a missing z; kept: x null reads as 0.
      {R"({"raw":true,"dabs":[{"x":1,"y":2,"z":3,"r":0},{"x":1,"y":2,"z":3,"r":-1},{"x":1,"y":2,"r":1},)"
       R"({"x":null,"y":2,"z":3,"r":1,"keep":true}]})",
       true, {{0, 2, 3, 1, true}}},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file and is read into a new model, so no dab is carried over
    // from the case before.
    WriteCut(c.text);
    const HeadModel3D model = ReadEdits();
    EXPECT_EQ(model.dabsRaw, c.raw) << c.text;
    // Stops the test on a wrong count, since the loop below indexes both lists.
    ASSERT_EQ(model.dabs.size(), c.dabs.size()) << c.text;
    for (size_t i = 0; i < c.dabs.size(); ++i) {
      EXPECT_FLOAT_EQ(model.dabs[i].x, c.dabs[i].x) << c.text;
      EXPECT_FLOAT_EQ(model.dabs[i].r, c.dabs[i].r) << c.text;
      EXPECT_EQ(model.dabs[i].keep, c.dabs[i].keep) << c.text;
    }
  }
}

// The dots are written as "l", "r" and "m" in the order of the struct; the second comes back as
// rightEye and the third as mouth, so a swap of keys would be noticed.
TEST_F(ModelEdits, FaceDots) {
  const FaceDots dots{{-0.2f, 0.1f, 0.5f}, {0.2f, 0.1f, 0.5f}, {0, -0.3f, 0.55f}};
  ASSERT_TRUE(WriteFaceDots(model_, &dots));
  EXPECT_EQ(Read("my.head.face"), R"({"l":[-0.2,0.1,0.5],"r":[0.2,0.1,0.5],"m":[0,-0.3,0.55]})");
  HeadModel3D model = ReadEdits();
  ASSERT_TRUE(model.hasFaceDots);
  EXPECT_FLOAT_EQ(model.faceDots.rightEye.x, 0.2f);
  EXPECT_FLOAT_EQ(model.faceDots.mouth.z, 0.55f);

  // Two dots out of three are not enough: without "m" the model has no face dots at all.
  WriteFace(R"({"l":[1,2,3],"r":[4,5,6]})");
  EXPECT_FALSE(ReadEdits().hasFaceDots);

  // A null pointer means there are no dots and removes the file. The second call finds nothing to
  // remove and still succeeds.
  ASSERT_TRUE(WriteFaceDots(model_, nullptr));
  EXPECT_FALSE(fs::exists(folder_ / "my.head.face"));
  EXPECT_TRUE(WriteFaceDots(model_, nullptr));
}

TEST_F(ModelEdits, FailedWritesAreReported) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const Dab dab{1, 2, 3, 0.5f, true};
  ASSERT_TRUE(WriteCutEdits(model_, std::span(&dab, 1)));
  // Without write permission on the folder no entry can be added, renamed or removed, though the
  // old file can still be read. A writer that opened the old file in place could normally still
  // change it; the failures expected here hold for one that has to go through the folder.
  chmod(folder_.c_str(), 0555);
  const Dab other{4, 5, 6, 0.5f, false};
  EXPECT_FALSE(WriteCutEdits(model_, std::span(&other, 1)));
  EXPECT_FALSE(WriteCutEdits(model_, {}));
  const FaceDots dots{};
  EXPECT_FALSE(WriteFaceDots(model_, &dots));
  chmod(folder_.c_str(), 0755);
  // An x of 4 would mean the second dab got through; `at` throws if no dab was read, so an emptied
  // file fails too.
  EXPECT_FLOAT_EQ(ReadEdits().dabs.at(0).x, 1.0f);  // the old file is untouched
}

TEST_F(ModelEdits, FailedWritesAreReportedWhenTheFolderIsGone) {
  // Root may write anywhere; a missing folder fails for everyone.
  const fs::path gone = folder_ / "gone" / "model.glb";
  const Dab dab{1, 2, 3, 0.5f, true};
  EXPECT_FALSE(WriteCutEdits(gone, std::span(&dab, 1)));
  const FaceDots dots{};
  EXPECT_FALSE(WriteFaceDots(gone, &dots));
}

}  // namespace
