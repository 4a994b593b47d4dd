// The head search with the real face detector and face mesh, on the built-in heads the content
// tool made and on a head made here from the reference face: which try finds the face, the
// face placed and the model moved into face space, the head cut below the chin and the beard
// kept; the eye openings of a mask.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "base/debug_switches.h"
#include "heads3d/internal.h"
#include "tests/engine/captured_log.h"
#include "tests/heads3d/head_fixtures.h"

namespace {

namespace fs = std::filesystem;
using qvtest::CapturedLog;

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

V3 Apply(const std::array<float, 12>& m, V3 p) {
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[9], m[3] * p.x + m[4] * p.y + m[5] * p.z + m[10],
          m[6] * p.x + m[7] * p.y + m[8] * p.z + m[11]};
}

// Kept triangles whose centroid hangs more than `drop` below the chin.
int TrianglesBelowChin(const HeadModel3D& model, float drop) {
  const float chin = model.facePoints[152].y;
  int count = 0;
  for (size_t t = 0; t + 2 < model.indices.size(); t += 3) {
    const float y = (model.points[model.indices[t]].y + model.points[model.indices[t + 1]].y +
                     model.points[model.indices[t + 2]].y) / 3;
    if (y < chin - drop) ++count;
  }
  return count;
}

class HeadSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!heads::BuiltInHeadsMade() || !fs::exists(fs::path(QV_MODELS_DIR) / "face_mesh.onnx")) {
      if (heads::InCi()) FAIL() << "the face models or the built-in heads are missing";
      GTEST_SKIP() << "the face models or the built-in heads are missing";
    }
    finder_ = std::make_unique<HeadFinder>(fs::path(QV_MODELS_DIR));
  }
  std::unique_ptr<HeadFinder> finder_;
};

TEST_F(HeadSearch, TheBuiltInHeadIsFoundOnTheFirstTryAndMovedIntoFaceSpace) {
  CapturedLog log(TestName());
  std::unique_ptr<HeadModel3D> model = heads::LoadBuiltIn("model_human.glb");
  ASSERT_NE(model, nullptr);
  const std::vector<V3> before = model->points;
  finder_->FindHead(*model);
  ASSERT_TRUE(model->faceTied) << log.Text();
  EXPECT_EQ(log.Count("3D model: face found by the finder\n"), 1) << log.Text();
  EXPECT_EQ(ReadModelStatus().text, "Looking for a face (try 1 of 44)");
  ASSERT_EQ(model->facePoints.size(), static_cast<size_t>(FacePointCount));
  // Face space: one face width between the face's sides, the face looking toward +z.
  const V3 left = model->facePoints[234], right = model->facePoints[454];
  EXPECT_NEAR(std::hypot(right.x - left.x, right.y - left.y), 1.0f, 0.12f);
  EXPECT_GT(model->facePoints[1].z, model->facePoints[234].z + 0.2f) << "the nose stands out toward the viewer";
  EXPECT_GT(model->facePoints[10].y, model->facePoints[152].y + 0.8f) << "the forehead is above the chin";
  // The file's transform carries every point as it was to where it is; only lifted points
  // (onto the cut line) moved up beyond it.
  for (size_t i = 0; i < before.size(); i += 7) {
    const V3 moved = Apply(model->fileTransform, before[i]);
    ASSERT_NEAR(moved.x, model->points[i].x, 1e-3f) << i;
    ASSERT_NEAR(moved.z, model->points[i].z, 1e-3f) << i;
    ASSERT_GE(model->points[i].y, moved.y - 1e-3f) << i;
  }
  // No beard: nothing kept hangs below the cut line.
  const CutHeight cut = CutLine(model->facePoints);
  for (uint32_t index : model->indices) ASSERT_GE(model->points[index].y, cut(model->points[index]) - 1e-4f) << index;
  EXPECT_EQ(log.Count("3D model: lips by"), 0) << "a plain finder try keeps the mesh's mouth";
}

TEST_F(HeadSearch, ABeardedHeadKeepsItsBeardConnectedToTheHead) {
  CapturedLog log(TestName());
  SetDebugSwitchForTests(DebugSwitch::HeadFindLog, "1");
  std::unique_ptr<HeadModel3D> bearded = heads::LoadBuiltIn("model_bearded.glb");
  ASSERT_NE(bearded, nullptr);
  finder_->FindHead(*bearded);
  SetDebugSwitchForTests(DebugSwitch::HeadFindLog, std::nullopt);
  ASSERT_TRUE(bearded->faceTied) << log.Text();
  EXPECT_NE(log.Text().find("HEADFIND beard colour: apart"), std::string::npos) << log.Text();
  EXPECT_GT(TrianglesBelowChin(*bearded, 0.08f), 50) << log.Text();

  // Switched off, the beard goes with the rest below the cut.
  SetDebugSwitchForTests(DebugSwitch::Beard, "0");
  std::unique_ptr<HeadModel3D> shaved = heads::LoadBuiltIn("model_bearded.glb");
  finder_->FindHead(*shaved);
  SetDebugSwitchForTests(DebugSwitch::Beard, std::nullopt);
  ASSERT_TRUE(shaved->faceTied);
  EXPECT_EQ(TrianglesBelowChin(*shaved, 0.08f), 0);
  EXPECT_LT(shaved->indices.size(), bearded->indices.size());
}

TEST_F(HeadSearch, AHeadMadeFromTheReferenceFaceIsFound) {
  CapturedLog log(TestName());
  HeadModel3D model = heads::ReferenceHead(QV_MODELS_DIR);
  ASSERT_FALSE(model.points.empty());
  finder_->FindHead(model);
  ASSERT_TRUE(model.faceTied) << log.Text();
  const std::string text = log.Text();
  const size_t found = text.find("3D model: face found by the ");
  ASSERT_NE(found, std::string::npos) << text;
  std::printf("the reference head: %s\n", text.substr(found, text.find('\n', found) - found).c_str());
  // The placed face lies on the reference face it was made from: the nose tip in front.
  EXPECT_GT(model.facePoints[1].z, model.facePoints[234].z + 0.2f);
}

TEST_F(HeadSearch, FaceDotsPlaceTheFaceBeforeAnySearch) {
  // Dots where the search put the eyes and the mouth, in the file's own terms.
  std::unique_ptr<HeadModel3D> probe = heads::LoadBuiltIn("model_human.glb");
  finder_->FindHead(*probe);
  ASSERT_TRUE(probe->faceTied);
  const auto mean = [&](int a, int b) {
    const V3 p = probe->facePoints[a], q = probe->facePoints[b];
    return PointToFileSpace(*probe, V3{(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2});
  };

  CapturedLog log(TestName());
  std::unique_ptr<HeadModel3D> model = heads::LoadBuiltIn("model_human.glb");
  model->hasFaceDots = true;
  model->faceDots = {mean(33, 133), mean(263, 362), mean(13, 14)};
  finder_->FindHead(*model);
  ASSERT_TRUE(model->faceTied) << log.Text();
  EXPECT_EQ(log.Count("3D model: face placed by your dots: eyes "), 1) << log.Text();
  EXPECT_EQ(log.Count("3D model: face found by the dots you placed\n"), 1) << log.Text();
  EXPECT_EQ(ReadModelStatus().text, "Looking for a face (try 1 of 44)");
  const V3 left = model->facePoints[234], right = model->facePoints[454];
  EXPECT_NEAR(std::hypot(right.x - left.x, right.y - left.y), 1.0f, 0.15f);

  // Two eye dots on one place: the dots try is skipped and the search counts from 1.
  CapturedLog second(TestName() + "-same");
  std::unique_ptr<HeadModel3D> same = heads::LoadBuiltIn("model_human.glb");
  same->hasFaceDots = true;
  same->faceDots = {mean(33, 133), mean(33, 133), mean(13, 14)};
  finder_->FindHead(*same);
  ASSERT_TRUE(same->faceTied);
  EXPECT_EQ(second.Count("3D model: face found by the finder\n"), 1) << second.Text();
  EXPECT_EQ(ReadModelStatus().text, "Looking for a face (try 1 of 44)");
}

TEST_F(HeadSearch, AHeadLaidDownIsStillFoundAndTheAcceptedCanvasIsWritten) {
  CapturedLog log(TestName());
  const fs::path dumps = fs::temp_directory_path() / ("qv-headfind-" + std::to_string(getpid()));
  fs::create_directories(dumps);
  SetDebugSwitchForTests(DebugSwitch::ModelPreRotation, "2");
  SetDebugSwitchForTests(DebugSwitch::HeadFindDump, dumps.string());
  std::unique_ptr<HeadModel3D> model = heads::LoadBuiltIn("model_human.glb");
  finder_->FindHead(*model);
  SetDebugSwitchForTests(DebugSwitch::ModelPreRotation, std::nullopt);
  SetDebugSwitchForTests(DebugSwitch::HeadFindDump, std::nullopt);
  EXPECT_EQ(log.Count("3D model: laid down first (test), side 2\n"), 1) << log.Text();
  ASSERT_TRUE(model->faceTied) << log.Text();
  EXPECT_EQ(log.Count("3D model: face found by the finder\n"), 0) << "not by the first, upright try";
  EXPECT_EQ(log.Count("HEADFIND accepted q"), 1) << log.Text();
  // The accepted try's canvas, as a camera would have shown it.
  int written = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dumps)) {
    EXPECT_TRUE(entry.path().filename().string().starts_with("headfind_q")) << entry.path();
    EXPECT_EQ(fs::file_size(entry.path()), static_cast<uintmax_t>(HeadCanvasWidth) * HeadRenderSide * 4 + 54);
    ++written;
  }
  EXPECT_EQ(written, 1);
  fs::remove_all(dumps);
}

TEST_F(HeadSearch, NothingHappensWithoutAForeignUntiedModelOrWithNoFaceFind) {
  std::unique_ptr<HeadModel3D> declared = heads::LoadBuiltIn("model_human.glb");
  declared->foreign = false;
  finder_->FindHead(*declared);
  EXPECT_FALSE(declared->faceTied);

  GetHeadTestValues().noFaceFind = true;
  std::unique_ptr<HeadModel3D> model = heads::LoadBuiltIn("model_human.glb");
  const std::vector<V3> before = model->points;
  finder_->FindHead(*model);
  GetHeadTestValues().noFaceFind = false;
  EXPECT_FALSE(model->faceTied);
  EXPECT_EQ(model->points.size(), before.size());

  // A cancel before the first try leaves the model as it was.
  std::unique_ptr<HeadModel3D> cancelled = heads::LoadBuiltIn("model_human.glb");
  finder_->FindHead(*cancelled, [] { return true; });
  EXPECT_FALSE(cancelled->faceTied);
}

// A foreign model of the given triangles (three corners each), flat and facing the viewer.
HeadModel3D FlatModel(const std::vector<std::array<V3, 3>>& triangles) {
  HeadModel3D model;
  model.foreign = true;
  for (const std::array<V3, 3>& corners : triangles) {
    for (const V3 p : corners) {
      model.indices.push_back(static_cast<uint32_t>(model.points.size()));
      model.points.push_back(p);
      model.normals.push_back({0, 0, 1});
      model.colours.push_back({0.5f, 0.5f, 0.5f});
    }
  }
  model.triangleMaterial.assign(triangles.size(), -1);
  model.triangleTwoSided.assign(triangles.size(), 1);
  return model;
}

TEST_F(HeadSearch, AStopEndsTheSearchWithinTheTryThatIsDrawing) {
  // 100 000 small triangles on a grid, and 2 000 copies of one that fills most of the picture
  // (each costs what 10 000 small ones do): a try draws either in many runs and looks for a
  // stop between them.
  std::vector<std::array<V3, 3>> grid;
  constexpr int Side = 317;
  constexpr float Step = 2.0f / Side;
  for (int i = 0; i < 100000; ++i) {
    const float x = -1 + Step * static_cast<float>(i % Side), y = -1 + Step * static_cast<float>(i / Side);
    grid.push_back({V3{x, y, 0}, V3{x + Step, y, 0}, V3{x, y + Step, 0}});
  }
  const std::vector<std::array<V3, 3>> stacked(2000, {V3{-1, -1, 0}, V3{1, -1, 0}, V3{-1, 1, 0}});
  for (const auto& [what, triangles] : {std::pair{"small triangles", grid}, {"large triangles", stacked}}) {
    SCOPED_TRACE(what);
    HeadModel3D model = FlatModel(triangles);
    // The stop comes at the sixth look during the first try: the search ends there, with no
    // second try. A second try that begins all the same is stopped at once.
    const std::string firstTry = "Looking for a face (try 1 of 44)";
    SetModelStatus("", 0);
    int asked = 0;
    finder_->FindHead(model, [&] {
      if (asked >= 6) return true;
      const std::string status = ReadModelStatus().text;
      if (status == firstTry) ++asked;
      else if (!status.empty()) return true;
      return asked >= 6;
    });
    EXPECT_FALSE(model.faceTied);
    EXPECT_EQ(asked, 6) << "looks for a stop during the first try";
    EXPECT_EQ(ReadModelStatus().text, firstTry) << "no other try began";
  }
}

TEST(EyeOpenings, TheMaskIsSeatedByItsTwoEyeHoles) {
  if (!heads::BuiltInHeadsMade()) {
    if (heads::InCi()) FAIL() << "the built-in heads are missing";
    GTEST_SKIP() << "the built-in heads are missing";
  }
  CapturedLog log(TestName());
  std::unique_ptr<HeadModel3D> mask = heads::LoadBuiltIn("model_mask.glb");
  ASSERT_NE(mask, nullptr);
  EXPECT_TRUE(IsHardMaterial(*mask));
  FindEyeOpenings(*mask);
  ASSERT_TRUE(mask->hasSeat) << log.Text();
  EXPECT_EQ(log.Count("3D model: eye openings found, seat scale "), 1);
  EXPECT_GE(mask->seat.scale, 0.3f);
  EXPECT_LE(mask->seat.scale, 3.0f);
  for (size_t i = 4; i < ModelFit::Count; ++i) EXPECT_EQ(mask->seat.Values()[i], 0.0f) << i;

  // A solid head has no holes to see through.
  std::unique_ptr<HeadModel3D> head = heads::LoadBuiltIn("model_human.glb");
  FindEyeOpenings(*head);
  EXPECT_FALSE(head->hasSeat);
}

// A shell with holes drawn straight: which pairs count as eyes.
TEST(EyeOpenings, OnlyAPairOfLikeHolesSideBySideIsAPairOfEyes) {
  struct Case {
    const char* what;
    std::vector<std::array<float, 3>> holes;  // centre x, centre y, radius (of a 2 × 2.4 shell)
    bool seated;
  };
  const Case cases[] = {
      {"two eyes", {{-0.38f, 0.25f, 0.16f}, {0.38f, 0.25f, 0.16f}}, true},
      {"no holes", {}, false},
      {"one far larger", {{-0.38f, 0.25f, 0.08f}, {0.38f, 0.25f, 0.24f}}, false},
      {"both on one side", {{0.1f, 0.25f, 0.12f}, {0.6f, 0.25f, 0.12f}}, false},
      {"one much higher", {{-0.38f, 0.55f, 0.14f}, {0.38f, 0.05f, 0.14f}}, false},
  };
  for (const Case& c : cases) {
    HeadModel3D shell = heads::ShellWithHoles(c.holes);
    FindEyeOpenings(shell);
    EXPECT_EQ(shell.hasSeat, c.seated) << c.what;
    if (c.seated) {
      // The eyes 0.76 apart: the seat's scale brings them to the reference eye distance.
      EXPECT_NEAR(shell.seat.scale, 0.41115f / 0.76f, 0.05f) << c.what;
    }
  }
}

TEST(EyeOpenings, TheFloodFillLabelsOneConnectedArea) {
  // 1 open, 0 front: an open ring around a front block with an open hole in it.
  const int side = 8;
  std::vector<int32_t> labels(side * side, 1);
  for (int y = 2; y < 6; ++y)
    for (int x = 2; x < 6; ++x) labels[y * side + x] = 0;
  labels[3 * side + 3] = 1;
  const HoleRecord ring = FloodFillRegion(labels, side, 0, 2);
  EXPECT_EQ(ring.count, side * side - 16);
  EXPECT_EQ(labels[3 * side + 3], 1) << "the hole is not reached through the block";
  const HoleRecord hole = FloodFillRegion(labels, side, 3 * side + 3, 3);
  EXPECT_EQ(hole.count, 1);
  EXPECT_EQ(hole.minColumn, 3);
  EXPECT_EQ(hole.maxRow, 3);
}

TEST(HeadSearchSteps, TurnsForTheViewUndoEachOther) {
  const V3 p{0.3f, -0.7f, 1.1f};
  for (const auto& [a, b] : std::map<int, int>{{1, 2}, {2, 1}, {4, 5}, {5, 4}, {3, 3}}) {
    const V3 back = SwapAxes(SwapAxes(p, a), b);
    EXPECT_FLOAT_EQ(back.x, p.x) << a;
    EXPECT_FLOAT_EQ(back.y, p.y) << a;
    EXPECT_FLOAT_EQ(back.z, p.z) << a;
  }
  HeadFindTry quarter;
  quarter.quarter = 1;
  const V3 q = TurnForView(quarter, V3{0, 0, 1});  // the face's front turned a quarter
  EXPECT_FLOAT_EQ(q.x, 1);
  EXPECT_FLOAT_EQ(q.z, 0);
}

TEST(HeadSearchSteps, SofteningBlursOnlyTheColours) {
  const int w = 40, h = 30;
  std::vector<uint8_t> pixels(w * h * 4, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[(y * w + x) * 4 + 3] = 77, pixels[(y * w + x) * 4 + 1] = x < w / 2 ? 0 : 240;
  SoftenPicture(pixels, w, h, 8);
  EXPECT_EQ(pixels[3], 77);
  const int edge = pixels[(15 * w + w / 2) * 4 + 1];
  EXPECT_GT(edge, 60);
  EXPECT_LT(edge, 180);
  EXPECT_LT(pixels[(15 * w) * 4 + 1], edge);
}

}  // namespace
