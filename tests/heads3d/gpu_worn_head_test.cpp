// The built-in textured head worn on a face, drawn on the graphics card and on the processor:
// the two pictures of the same frame agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/debug_switches.h"
#include "heads3d/internal.h"

namespace fs = std::filesystem;

namespace {

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// The reference face 260 pixels a face unit wide, turned a little, in a 1280 × 720 frame.
FaceMesh TurnedFace(float yaw) {
  FaceMesh mesh;
  const float c = std::cos(yaw), s = std::sin(yaw);
  for (int i = 0; i < FacePointCount; ++i) {
    const V3 p = ReferenceFace[i];
    const V3 turned{p.x * c + p.z * s, p.y, -p.x * s + p.z * c};
    mesh.points[i] = {640 + turned.x * 260, 330 - turned.y * 260};
    mesh.depths[i] = -turned.z * 260;
  }
  return mesh;
}

}  // namespace

TEST(GpuWornHead, TheCardAndTheProcessorDrawTheSameHead) {
  std::unique_ptr<HeadModel3D> model = LoadModel(fs::path(QV_BIN_DIR) / "model_human.glb");
  if (!model) {
    if (InCi()) FAIL() << "the built-in heads were not made";
    GTEST_SKIP() << "the built-in heads were not made";
  }
  HeadModel3D onCard = *model, onProcessor = *model;
  SetDebugSwitchForTests(DebugSwitch::ModelSoftwareGl, "1");  // Mesa's llvmpipe stands in for a card here
  HeadDrawing card, processor;
  processor.UseGraphicsCard(false);
  const HeadPicture* a = nullptr;
  const HeadPicture* b = nullptr;
  // A few frames, so both have settled on the same pose.
  for (int frame = 1; frame <= 3; ++frame) {
    const FaceMesh mesh = TurnedFace(0.25f);
    HeadFrame f;
    f.mesh = &mesh;
    f.nowMs = 33.0 * frame;
    f.faceLight = 0.62f;
    a = card.Draw(onCard, f);
    b = processor.Draw(onProcessor, f);
  }
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  if (!card.OnGraphicsCard()) {
    if (InCi()) FAIL() << "the head was not drawn on OpenGL ES (./qv installs Mesa)";
    GTEST_SKIP() << "no OpenGL ES 3 context here";
  }
  EXPECT_TRUE(a->onGraphicsCard);
  EXPECT_FALSE(b->onGraphicsCard);
  ASSERT_EQ(a->left, b->left);
  ASSERT_EQ(a->top, b->top);
  ASSERT_EQ(a->width, b->width);
  ASSERT_EQ(a->height, b->height);
  ASSERT_GT(a->width * a->height, 10000);

  // Where both are solid the colours agree closely; the coverage differs only along the
  // outline (two different ways of smoothing it) and at the card's soft lower edge.
  double sum = 0;
  int64_t solid = 0, coveredA = 0, coveredB = 0, disagree = 0;
  for (int y = 0; y < a->height; ++y) {
    for (int x = 0; x < a->width; ++x) {
      const uint8_t* p = a->pixels.data() + static_cast<size_t>(y) * a->stride + x * 4;
      const uint8_t* q = b->pixels.data() + static_cast<size_t>(y) * b->stride + x * 4;
      coveredA += p[3] >= 128;
      coveredB += q[3] >= 128;
      disagree += (p[3] >= 128) != (q[3] >= 128);
      if (p[3] != 255 || q[3] != 255) continue;
      ++solid;
      for (int c = 0; c < 3; ++c) sum += std::abs(p[c] - q[c]);
    }
  }
  ASSERT_GT(solid, 5000);
  const double mean = sum / (3.0 * solid);
  // Measured on llvmpipe: a mean of 1 level, and 50 of 20,800 covered pixels on one side only.
  EXPECT_LE(mean, 3.0) << "mean difference of a channel where both are solid";
  EXPECT_LE(disagree, coveredB / 50) << "pixels covered on one path only (card " << coveredA << ", processor " << coveredB
                                     << ")";
}

TEST(GpuWornHead, MesasSoftwareRendererIsNoGraphicsCardUnlessAskedFor) {
  std::unique_ptr<HeadModel3D> model = LoadModel(fs::path(QV_BIN_DIR) / "model_human.glb");
  if (!model) {
    if (InCi()) FAIL() << "the built-in heads were not made";
    GTEST_SKIP() << "the built-in heads were not made";
  }
  GpuHeadRenderer renderer;
  if (!renderer.Init()) GTEST_SKIP() << "no OpenGL ES 3 context here";
  const std::string name = renderer.RendererName();
  if (name.find("llvmpipe") == std::string::npos) GTEST_SKIP() << "a graphics card is here: " << name;
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    if (asked) SetDebugSwitchForTests(DebugSwitch::ModelSoftwareGl, "1");
    else SetDebugSwitchForTests(DebugSwitch::ModelSoftwareGl, std::nullopt);
    HeadModel3D copy = *model;
    HeadDrawing drawing;
    const FaceMesh mesh = TurnedFace(0);
    HeadFrame f;
    f.mesh = &mesh;
    f.nowMs = 33;
    f.faceLight = 0.6f;
    const HeadPicture* picture = drawing.Draw(copy, f);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(drawing.OnGraphicsCard(), asked);
  }
  SetDebugSwitchForTests(DebugSwitch::ModelSoftwareGl, std::nullopt);
}

// The model's load thread chooses the drawing path (the card's set-up takes a few hundred
// ms); the frame thread then draws with the context made there.
TEST(GpuWornHead, APathChosenOnTheLoadThreadDrawsOnTheFrameThread) {
  std::unique_ptr<HeadModel3D> model = LoadModel(fs::path(QV_BIN_DIR) / "model_human.glb");
  if (!model) {
    if (InCi()) FAIL() << "the built-in heads were not made";
    GTEST_SKIP() << "the built-in heads were not made";
  }
  EXPECT_EQ(ChooseHeadDrawingPath(false).logLine, "3D models: drawn on the processor (asked for)");
  SetDebugSwitchForTests(DebugSwitch::ModelSoftwareGl, "1");  // Mesa's llvmpipe stands in for a card here
  HeadDrawingPath path;
  std::thread([&path] { path = ChooseHeadDrawingPath(true); }).join();
  SetDebugSwitchForTests(DebugSwitch::ModelSoftwareGl, std::nullopt);
  if (!path.onGraphicsCard) {
    if (InCi()) FAIL() << "no OpenGL ES 3 context: " << path.logLine;
    GTEST_SKIP() << "no OpenGL ES 3 context here";
  }
  EXPECT_EQ(path.logLine, "3D models: drawn on the graphics card");
  HeadDrawing drawing;
  EXPECT_FALSE(drawing.DrawingPathChosen());
  drawing.AdoptDrawingPath(std::move(path));
  EXPECT_TRUE(drawing.DrawingPathChosen());
  const FaceMesh mesh = TurnedFace(0);
  HeadFrame f;
  f.mesh = &mesh;
  f.nowMs = 33;
  f.faceLight = 0.6f;
  const HeadPicture* picture = drawing.Draw(*model, f);
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(picture->onGraphicsCard);
  int covered = 0;
  for (int y = 0; y < picture->height; ++y)
    for (int x = 0; x < picture->width; ++x) covered += picture->pixels[static_cast<size_t>(y) * picture->stride + x * 4 + 3] >= 128;
  EXPECT_GT(covered, 5000);
}
