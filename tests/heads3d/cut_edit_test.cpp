// The cut editor through its interface: the load with its face search served as the engine
// thread serves it, the view and its picking, strokes, dabs and undo, the face dots, and the
// edits saved beside the model with its prepared copies deleted. On the built-in textured
// head and the reference head (with the real face models) and on flat grids made here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "heads3d/cut_edit.h"
#include "heads3d/internal.h"
#include "tests/engine/captured_log.h"
#include "tests/heads3d/head_fixtures.h"
#include "tools/tools.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qvtest::CapturedLog;

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

struct Folder {
  explicit Folder(const std::string& name) : path(fs::temp_directory_path() / ("qv-cut-" + name + "-" + std::to_string(getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(path);
  }
  fs::path path;
};

// A ".glb" of the points, their normals (when given) and colours and the triangles; without
// face-width units unless asked, so the reader takes it as an imported model.
void WriteGlb(const fs::path& path, const std::vector<V3>& points, const std::vector<V3>& normals,
              const std::vector<V3>& colours, const std::vector<uint32_t>& indices, bool faceWidthUnits = false) {
  const auto flat = [](const std::vector<V3>& values) {
    std::vector<float> out;
    for (const V3& v : values) out.insert(out.end(), {v.x, v.y, v.z});
    return out;
  };
  glb::Builder builder;
  std::string attributes = "\"POSITION\":" + std::to_string(builder.AddFloats(flat(points), "VEC3"));
  if (!normals.empty()) attributes += ",\"NORMAL\":" + std::to_string(builder.AddFloats(flat(normals), "VEC3"));
  attributes += ",\"COLOR_0\":" + std::to_string(builder.AddFloats(flat(colours), "VEC3"));
  const int triangles = builder.AddIndices(indices);
  const std::string json = "\"meshes\":[{\"primitives\":[{\"attributes\":{" + attributes +
                           "},\"indices\":" + std::to_string(triangles) + "}]}],\"nodes\":[{\"mesh\":0}]";
  ASSERT_TRUE(glb::WriteFile(path, builder.File(json, faceWidthUnits ? ",\"extras\":{\"quillvaneUnit\":\"faceWidth\"}" : "")));
}

// A flat grey grid of n × n squares facing the viewer, two triangles each. The reader centres
// it at (0, 0.75, −0.15) and scales it to 1.2 units a side.
void WriteGrid(const fs::path& path, int n, bool faceWidthUnits = false) {
  std::vector<V3> points, colours;
  std::vector<uint32_t> indices;
  for (int r = 0; r <= n; ++r)
    for (int c = 0; c <= n; ++c) points.push_back({-1 + 2.0f * c / n, -1 + 2.0f * r / n, 0});
  colours.assign(points.size(), V3{0.5f, 0.5f, 0.5f});
  const auto at = [&](int c, int r) { return static_cast<uint32_t>(r * (n + 1) + c); };
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      indices.insert(indices.end(), {at(c, r), at(c + 1, r), at(c + 1, r + 1), at(c, r), at(c + 1, r + 1), at(c, r + 1)});
  WriteGlb(path, points, {}, colours, indices, faceWidthUnits);
}

// The face models' searcher, made once: its sessions take a while.
HeadFinder* Finder() {
  static std::unique_ptr<HeadFinder> finder = std::make_unique<HeadFinder>(fs::path(QV_MODELS_DIR));
  return finder.get();
}

// Polls the editor while serving its face search as the engine thread does (with the real
// face models, or a search that finds nothing), until it is no longer reading.
int WaitUntilRead(CutEdit& editor, HeadFinder* finder) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  int state = 0;
  while ((state = editor.Poll()) == 0 && std::chrono::steady_clock::now() < deadline) {
    ServeHeadFind([&](HeadModel3D& model, const std::function<bool()>& cancelled) {
      if (finder) finder->FindHead(model, cancelled);
    });
    std::this_thread::sleep_for(2ms);
  }
  return state;
}

std::unique_ptr<CutEdit> OpenReady(const fs::path& path, HeadFinder* finder = nullptr) {
  std::unique_ptr<CutEdit> editor = OpenCutEdit(path);
  EXPECT_EQ(WaitUntilRead(*editor, finder), 1) << path;
  return editor;
}

// Waits until nobody but the caller holds the load: its reading thread has ended.
bool ReadingThreadEnds(const std::shared_ptr<CutLoad>& load) {
  for (int i = 0; i < 20000 && load.use_count() > 1; ++i) std::this_thread::sleep_for(1ms);
  return load.use_count() == 1;
}

std::array<uint8_t, 4> PixelAt(const std::vector<uint8_t>& pixels, int width, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * width + x) * 4;
  return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

int DabsSaved(const CapturedLog& log) {
  const std::string text = log.Text();
  const size_t at = text.rfind("cut editor: saved ");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 18);
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr std::array<uint8_t, 4> Grey{31, 31, 31, 255};

// ---------------------------------------------------------------------------------------

TEST(CutEditLoad, TheBuiltInHeadOpensWithItsFaceFoundAndItsDots) {
  REQUIRE_HEADS_AND_MODELS();
  Folder folder(TestName());
  const fs::path path = folder.path / "mine-human.glb";
  fs::copy_file(fs::path(QV_BIN_DIR) / "model_human.glb", path);
  CapturedLog log(TestName());
  std::unique_ptr<CutEdit> editor = OpenReady(path, Finder());
  EXPECT_EQ(log.Count("cut editor: " + path.string() + " read, a face found\n"), 1) << log.Text();
  EXPECT_TRUE(editor->HasFace());
  EXPECT_FALSE(editor->CanUndo());

  // The dots of the found face: the eyes left and right, level, the mouth below them.
  std::array<float, 9> dots{};
  ASSERT_EQ(editor->GetFaceDots(dots), 3);
  EXPECT_LT(dots[0], dots[3]);
  EXPECT_NEAR(dots[1], dots[4], 0.1f);
  EXPECT_LT(dots[7], dots[1] - 0.2f);
  V3 low, high, centre;
  editor->GetBounds(low, high, centre);
  EXPECT_GT(editor->ModelSize(), 0.5f);
  EXPECT_NEAR(centre.y, (low.y + high.y) / 2, 1e-5f);

  // The head in its colours on the dark grey; the dots where the face is.
  std::vector<uint8_t> pixels;
  editor->Render(240, 240, pixels);
  ASSERT_EQ(pixels.size(), 240u * 240 * 4);
  EXPECT_EQ(PixelAt(pixels, 240, 2, 2), Grey);
  EXPECT_NE(PixelAt(pixels, 240, 120, 120), Grey);
  float x = 0, y = 0;
  ASSERT_TRUE(editor->ProjectPoint({dots[0], dots[1], dots[2]}, x, y));
  EXPECT_GT(x, 60);
  EXPECT_LT(x, 120);
  EXPECT_NE(PixelAt(pixels, 240, static_cast<int>(x), static_cast<int>(y)), Grey);

  // A moved dot comes back to the found one with ResetFace.
  editor->MoveFaceDot(0, {0, 0, 0});
  editor->ResetFace();
  std::array<float, 9> again{};
  ASSERT_EQ(editor->GetFaceDots(again), 3);
  EXPECT_EQ(again, dots);
}

TEST(CutEditLoad, TheReferenceHeadMadeHereOpensWithAFaceFound) {
  REQUIRE_HEADS_AND_MODELS();
  Folder folder(TestName());
  const HeadModel3D head = heads::ReferenceHead(QV_MODELS_DIR);
  ASSERT_FALSE(head.points.empty());
  const fs::path path = folder.path / "mine-reference.glb";
  WriteGlb(path, head.points, head.normals, head.colours, head.indices);
  CapturedLog log(TestName());
  std::unique_ptr<CutEdit> editor = OpenReady(path, Finder());
  EXPECT_EQ(log.Count(" read, a face found\n"), 1) << log.Text();
  EXPECT_TRUE(editor->HasFace());
  std::array<float, 9> dots{};
  EXPECT_EQ(editor->GetFaceDots(dots), 3);
}

TEST(CutEditLoad, ModelsThatCannotBeEditedFail) {
  Folder folder(TestName());
  WriteGrid(folder.path / "declared.glb", 4, true);  // in face-width units: not an imported model
  std::ofstream(folder.path / "broken.glb") << "not a model";
  for (const char* name : {"declared.glb", "broken.glb", "missing.glb"}) {
    CapturedLog log(TestName() + name);
    std::unique_ptr<CutEdit> editor = OpenCutEdit(folder.path / name);
    EXPECT_EQ(WaitUntilRead(*editor, nullptr), -1) << name;
    EXPECT_EQ(editor->Poll(), -1) << "and from then on";
    EXPECT_EQ(log.Count("cut editor: " + (folder.path / name).string() + " read, could not\n"), 1) << log.Text();
  }
}

TEST(CutEditLoad, AModelWithoutAFaceOpensWithEverythingKept) {
  Folder folder(TestName());
  const fs::path path = folder.path / "mine.glb";
  WriteGrid(path, 1);
  CapturedLog log(TestName());
  std::unique_ptr<CutEdit> editor = OpenReady(path);
  EXPECT_EQ(log.Count(" read, no face\n"), 1) << log.Text();
  EXPECT_FALSE(editor->HasFace());
  std::array<float, 9> dots{};
  EXPECT_EQ(editor->GetFaceDots(dots), 0);
  // The box of the two triangles' centres: a third of the way in from the square's corners.
  V3 low, high, centre;
  editor->GetBounds(low, high, centre);
  EXPECT_NEAR(low.x, -0.2f, 1e-4f);
  EXPECT_NEAR(high.y, 0.95f, 1e-4f);
  EXPECT_NEAR(centre.z, -0.15f, 1e-4f);
  EXPECT_NEAR(editor->ModelSize(), 0.4f, 1e-4f);

  // Facing the viewer and grey 0.5, shaded 0.8 + 0.26 × 0.7982 and kept: (128, 128, 128).
  editor->Zoom(0.3f);
  std::vector<uint8_t> pixels;
  editor->Render(100, 100, pixels);
  EXPECT_EQ(PixelAt(pixels, 100, 50, 50), (std::array<uint8_t, 4>{128, 128, 128, 255}));
  EXPECT_EQ(PixelAt(pixels, 100, 5, 5), Grey);
}

TEST(CutEditLoad, ClosingTheEditorEndsTheReadingThreadWithoutAResult) {
  Folder folder(TestName());
  const fs::path path = folder.path / "mine.glb";
  WriteGrid(path, 40);
  CapturedLog log(TestName());

  // Closed at once: the reading thread stops before or while it waits for the face search.
  std::unique_ptr<CutEdit> early = OpenCutEdit(path);
  std::shared_ptr<CutLoad> load = CurrentCutLoadForTest();
  ASSERT_NE(load, nullptr);
  early.reset();
  EXPECT_EQ(CurrentCutLoadForTest(), nullptr);
  ASSERT_TRUE(ReadingThreadEnds(load));
  EXPECT_NE(load->state, CutLoad::Finished);
  EXPECT_EQ(log.Count("cut editor: "), 0) << log.Text();

  // Closed while the face is searched: the reading thread ends, the search still finishes on
  // the model in the slot, which goes with the record.
  std::unique_ptr<CutEdit> editor = OpenCutEdit(path);
  load = CurrentCutLoadForTest();
  std::mutex gate;
  std::condition_variable gateChanged;
  bool searching = false, release = false, sawCancel = false;
  std::thread engine([&] {
    while (!ServeHeadFind([&](HeadModel3D&, const std::function<bool()>& cancelled) {
      std::unique_lock<std::mutex> hold(gate);
      searching = true;
      gateChanged.notify_all();
      gateChanged.wait(hold, [&] { return release; });
      sawCancel = cancelled();
    }))
      std::this_thread::sleep_for(1ms);
  });
  {
    std::unique_lock<std::mutex> hold(gate);
    ASSERT_TRUE(gateChanged.wait_for(hold, 60s, [&] { return searching; }));
  }
  editor.reset();
  // Only the serving thread and this test hold the load once the reading thread has gone.
  for (int i = 0; i < 20000 && load.use_count() > 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(load.use_count(), 2);
  {
    std::lock_guard<std::mutex> hold(gate);
    release = true;
  }
  gateChanged.notify_all();
  engine.join();
  EXPECT_TRUE(sawCancel);
  EXPECT_EQ(load->state, CutLoad::HeadFindDone);
  EXPECT_NE(load->model, nullptr);
  EXPECT_EQ(log.Count("cut editor: "), 0) << log.Text();
}

TEST(CutEditLoad, OnlyTheLoadOfTheLastOpenedEditorIsServed) {
  Folder folder(TestName());
  WriteGrid(folder.path / "mine-a.glb", 2);
  WriteGrid(folder.path / "mine-b.glb", 2);
  std::unique_ptr<CutEdit> first = OpenCutEdit(folder.path / "mine-a.glb");
  const std::shared_ptr<CutLoad> firstLoad = CurrentCutLoadForTest();
  std::unique_ptr<CutEdit> second = OpenCutEdit(folder.path / "mine-b.glb");
  EXPECT_EQ(WaitUntilRead(*second, nullptr), 1);
  for (int i = 0; i < 50; ++i) {
    ServeHeadFind([](HeadModel3D&, const std::function<bool()>&) {});
    EXPECT_EQ(first->Poll(), 0);
  }
  first.reset();
  EXPECT_TRUE(ReadingThreadEnds(firstLoad));
  EXPECT_NE(CurrentCutLoadForTest(), nullptr) << "the second editor's load is still the current one";
}

TEST(CutEditLoad, BeforeTheModelIsReadyTheOperationsDoNothing) {
  Folder folder(TestName());
  WriteGrid(folder.path / "mine.glb", 2);
  std::unique_ptr<CutEdit> editor = OpenCutEdit(folder.path / "mine.glb");  // not polled: not ready
  std::vector<uint8_t> pixels(5, 7);
  editor->Render(20, 10, pixels);
  EXPECT_EQ(pixels, std::vector<uint8_t>(800, 0));
  V3 point;
  float x = 0, y = 0;
  EXPECT_FALSE(editor->PickPoint(point, 10, 5));
  EXPECT_FALSE(editor->ProjectPoint({0, 0, 0}, x, y));
  EXPECT_FALSE(editor->AddDab({0, 0.75f, -0.15f}, false, 1));
  std::array<float, 9> dots{};
  EXPECT_EQ(editor->GetFaceDots(dots), 0);
  editor->Undo();
  editor->Reset();
  editor->ResetFace();
  EXPECT_FALSE(editor->CanUndo());
  EXPECT_FALSE(editor->Save());
  EXPECT_EQ(editor->PixelsPerUnit(), 1.0f);
  EXPECT_EQ(editor->ModelSize(), 1.0f);
}

// ---------------------------------------------------------------------------------------

TEST(CutEditView, PickingAndProjectingRoundTripOnTheBuiltInHead) {
  REQUIRE_HEADS_AND_MODELS();
  Folder folder(TestName());
  const fs::path path = folder.path / "mine-human.glb";
  fs::copy_file(fs::path(QV_BIN_DIR) / "model_human.glb", path);
  std::unique_ptr<CutEdit> editor = OpenReady(path, Finder());
  editor->Turn(60, 20);
  std::vector<uint8_t> pixels;
  editor->Render(160, 120, pixels);
  int hits = 0;
  for (const auto& [px, py] : {std::pair{80.0f, 60.0f}, {70.3f, 40.9f}, {95.0f, 75.5f}, {60.0f, 80.0f}}) {
    V3 point;
    if (!editor->PickPoint(point, px, py)) continue;
    ++hits;
    float x = 0, y = 0;
    ASSERT_TRUE(editor->ProjectPoint(point, x, y));
    EXPECT_NEAR(x, std::floor(px) + 0.5f, 0.01f);
    EXPECT_NEAR(y, std::floor(py) + 0.5f, 0.01f);
  }
  EXPECT_GE(hits, 3);
  V3 outside;
  EXPECT_FALSE(editor->PickPoint(outside, 1, 1)) << "the background";
  for (const auto& [px, py] : {std::pair{-2.0f, 10.0f}, {10.0f, 120.0f}, {160.0f, 10.0f}, {NAN, 10.0f}})
    EXPECT_FALSE(editor->PickPoint(outside, px, py)) << px << ", " << py;

  // Too small a view clears its buffer and keeps the last view for picking.
  V3 before, after;
  ASSERT_TRUE(editor->PickPoint(before, 80, 60));
  editor->Render(7, 100, pixels);
  EXPECT_EQ(pixels, std::vector<uint8_t>(2800, 0));
  ASSERT_TRUE(editor->PickPoint(after, 80, 60));
  EXPECT_EQ(before.x, after.x);
  EXPECT_EQ(before.z, after.z);
}

TEST(CutEditView, TheTurnAndTheZoomStayInTheirRanges) {
  Folder folder(TestName());
  WriteGrid(folder.path / "mine.glb", 2);
  std::unique_ptr<CutEdit> a = OpenReady(folder.path / "mine.glb");
  const float size = a->ModelSize();
  struct Case {
    float factor, zoom;
  };
  for (const Case c : {Case{100, 8}, Case{0, 0.3f}, Case{0.5f, 0.3f}, Case{2, 0.6f}}) {
    a->Zoom(c.factor);
    std::vector<uint8_t> pixels;
    a->Render(100, 80, pixels);
    EXPECT_NEAR(a->PixelsPerUnit(), 80 * c.zoom * 0.78f / size, 1e-3f) << c.factor;
  }

  // Pitch 1.4 turned by 50 more stops at 1.5, as does a turn of 150 at once.
  std::unique_ptr<CutEdit> b = OpenReady(folder.path / "mine.glb");
  std::unique_ptr<CutEdit> c = OpenReady(folder.path / "mine.glb");
  b->Turn(0, 140);
  b->Turn(0, 50);
  c->Turn(0, 150);
  c->Turn(0, 900);
  std::vector<uint8_t> pixels;
  b->Render(64, 64, pixels);
  c->Render(64, 64, pixels);
  float bx, by, cx, cy;
  ASSERT_TRUE(b->ProjectPoint({0.3f, 0.5f, 0.2f}, bx, by));
  ASSERT_TRUE(c->ProjectPoint({0.3f, 0.5f, 0.2f}, cx, cy));
  EXPECT_NEAR(bx, cx, 1e-4f);
  EXPECT_NEAR(by, cy, 1e-4f);
}

TEST(CutEditView, AModelCutAwayWhollyShowsAsAFaintRedLayerThatCanBePicked) {
  Folder folder(TestName());
  const fs::path path = folder.path / "mine.glb";
  WriteGrid(path, 1);
  // One saved dab in the file's own terms cuts everything away.
  std::ofstream(ReplaceExtension(path, "cut")) << R"({"raw":true,"dabs":[{"x":0,"y":0.75,"z":-0.15,"r":5,"keep":false}]})";
  std::unique_ptr<CutEdit> editor = OpenReady(path);
  EXPECT_TRUE(editor->CanUndo()) << "the saved dab can be undone";
  // The box then spans the points, not the centres of kept triangles.
  V3 low, high, centre;
  editor->GetBounds(low, high, centre);
  EXPECT_NEAR(low.x, -0.6f, 1e-4f);
  EXPECT_NEAR(high.y, 1.35f, 1e-4f);
  editor->Zoom(0.3f);
  std::vector<uint8_t> pixels;
  editor->Render(100, 100, pixels);
  // The cut colour (128, 32, 32 in R, G, B) at 0.35 over the grey.
  EXPECT_EQ(PixelAt(pixels, 100, 50, 50), (std::array<uint8_t, 4>{31, 31, 65, 255}));
  EXPECT_EQ(PixelAt(pixels, 100, 2, 2), Grey);
  V3 point;
  ASSERT_TRUE(editor->PickPoint(point, 50, 50));
  EXPECT_NEAR(point.z, -0.15f, 1e-4f);
  EXPECT_FALSE(editor->PickPoint(point, 2, 2));

  // Undoing the saved dab brings the square back in its own colours.
  editor->Undo();
  EXPECT_FALSE(editor->CanUndo());
  editor->Render(100, 100, pixels);
  EXPECT_EQ(PixelAt(pixels, 100, 50, 50), (std::array<uint8_t, 4>{128, 128, 128, 255}));
}

// ---------------------------------------------------------------------------------------

class CutEditPaint : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.path / "mine.glb";
    WriteGrid(path_, 20);  // squares of 0.06 units
    editor_ = OpenReady(path_);
    editor_->Zoom(0.5f);
    editor_->Render(120, 120, initial_);
  }
  std::vector<uint8_t> View() {
    std::vector<uint8_t> pixels;
    editor_->Render(120, 120, pixels);
    return pixels;
  }
  int SavedDabs() {
    CapturedLog log(TestName() + "-save");
    EXPECT_TRUE(editor_->Save());
    return DabsSaved(log);
  }
  static V3 At(float x, float y) { return {x, 0.75f + y, -0.15f}; }

  Folder folder_{TestName()};
  fs::path path_;
  std::unique_ptr<CutEdit> editor_;
  std::vector<uint8_t> initial_;
};

TEST_F(CutEditPaint, CloseDabsOfAStrokeAreDroppedAndOthersRecorded) {
  editor_->BeginStroke();
  EXPECT_TRUE(editor_->AddDab(At(0, 0), false, 0.1f)) << "the first dab of a stroke";
  EXPECT_FALSE(editor_->AddDab(At(0.02f, 0), false, 0.1f)) << "0.2 radius from the last: dropped";
  EXPECT_TRUE(editor_->AddDab(At(0, 0), false, 0.15f)) << "another radius at the same place";
  EXPECT_EQ(SavedDabs(), 2);
  EXPECT_FALSE(editor_->AddDab(At(0.01f, 0), false, 0.15f));
  EXPECT_EQ(SavedDabs(), 2);
  EXPECT_TRUE(editor_->AddDab(At(0.01f, 0), true, 0.15f)) << "another kind at the same place";
  EXPECT_EQ(SavedDabs(), 3);
  editor_->BeginStroke();
  EXPECT_FALSE(editor_->AddDab(At(0.01f, 0), true, 0.15f)) << "a new stroke records even beside the last";
  EXPECT_EQ(SavedDabs(), 4);
}

TEST_F(CutEditPaint, ADabThatChangesNothingIsStillRecorded) {
  EXPECT_FALSE(editor_->CanUndo());
  EXPECT_FALSE(editor_->AddDab(At(5, 5), false, 0.1f)) << "far from the model";
  EXPECT_TRUE(editor_->CanUndo());
  EXPECT_EQ(View(), initial_);
  EXPECT_EQ(SavedDabs(), 1);
}

TEST_F(CutEditPaint, UndoRemovesStrokesThenSingleDabsAndResetRemovesAll) {
  for (int stroke = 0; stroke < 2; ++stroke) {
    editor_->BeginStroke();
    for (int k = 0; k < 3; ++k) editor_->AddDab(At(-0.3f + 0.1f * k, -0.3f + 0.4f * stroke), false, 0.08f);
  }
  const std::vector<uint8_t> painted = View();
  EXPECT_NE(painted, initial_);
  editor_->Undo();
  EXPECT_EQ(SavedDabs(), 3);
  editor_->Undo();
  EXPECT_EQ(View(), initial_);
  EXPECT_FALSE(editor_->CanUndo());
  // The save with every dab undone removes the edits file.
  EXPECT_TRUE(fs::exists(ReplaceExtension(path_, "cut")));
  EXPECT_TRUE(editor_->Save());
  EXPECT_FALSE(fs::exists(ReplaceExtension(path_, "cut")));

  // Dabs without a stroke go one at a time.
  for (int k = 0; k < 3; ++k) editor_->AddDab(At(-0.3f + 0.1f * k, 0), k == 1, 0.08f);
  editor_->Undo();
  EXPECT_EQ(SavedDabs(), 2);
  editor_->Undo();
  EXPECT_EQ(SavedDabs(), 1);

  editor_->BeginStroke();
  editor_->AddDab(At(0.2f, 0.2f), false, 0.2f);
  editor_->Reset();
  EXPECT_FALSE(editor_->CanUndo());
  EXPECT_EQ(View(), initial_);
}

TEST_F(CutEditPaint, KeepDabsBringCutPartsBack) {
  editor_->BeginStroke();
  EXPECT_TRUE(editor_->AddDab(At(0, 0), false, 0.3f));
  const std::vector<uint8_t> cut = View();
  // Reddish over grey in the middle: red above green.
  const auto middle = PixelAt(cut, 120, 60, 60);
  EXPECT_GT(middle[2], middle[1] + 20);
  editor_->BeginStroke();
  EXPECT_TRUE(editor_->AddDab(At(0, 0), true, 0.4f));
  EXPECT_EQ(View(), initial_);
}

// ---------------------------------------------------------------------------------------

class CutEditSave : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.path / "mine.glb";
    WriteGrid(path_, 20);
    for (const char* name : {"mine.head", "mine.150k.head", "mine.300k.head"}) std::ofstream(folder_.path / name) << "x";
    for (const char* name : {"other.head", "other.150k.head", "mine.head.old", "minehead"}) std::ofstream(folder_.path / name) << "x";
  }
  bool CachesThere() const {
    return fs::exists(folder_.path / "mine.head") && fs::exists(folder_.path / "mine.150k.head") &&
           fs::exists(folder_.path / "mine.300k.head");
  }
  bool CachesGone() const {
    return !fs::exists(folder_.path / "mine.head") && !fs::exists(folder_.path / "mine.150k.head") &&
           !fs::exists(folder_.path / "mine.300k.head");
  }
  bool OthersThere() const {
    for (const char* name : {"other.head", "other.150k.head", "mine.head.old", "minehead", "mine.glb"})
      if (!fs::exists(folder_.path / name)) return false;
    return true;
  }

  Folder folder_{TestName()};
  fs::path path_;
};

TEST_F(CutEditSave, NothingChangedSavesNothing) {
  std::unique_ptr<CutEdit> editor = OpenReady(path_);
  EXPECT_FALSE(editor->Save());
  EXPECT_TRUE(CachesThere());
  EXPECT_FALSE(fs::exists(ReplaceExtension(path_, "cut")));
  EXPECT_FALSE(fs::exists(ReplaceExtension(path_, "face")));
}

TEST_F(CutEditSave, DabsAreSavedInTheFilesTermsAndTheCachesGo) {
  std::vector<uint8_t> painted;
  {
    std::unique_ptr<CutEdit> editor = OpenReady(path_);
    editor->Zoom(0.5f);
    editor->BeginStroke();
    editor->AddDab({0.1f, 0.8f, -0.15f}, false, 0.12f);
    editor->AddDab({-0.2f, 0.6f, -0.15f}, false, 0.1f);
    editor->Render(120, 120, painted);
    CapturedLog log(TestName());
    ASSERT_TRUE(editor->Save());
    EXPECT_EQ(log.Count("cut editor: saved 2 dabs\n"), 1) << log.Text();
  }
  EXPECT_TRUE(CachesGone());
  EXPECT_TRUE(OthersThere());
  EXPECT_NE(ReadText(ReplaceExtension(path_, "cut")).find("{\"raw\":true,\"dabs\":[{\"x\":0.1,"), std::string::npos)
      << ReadText(ReplaceExtension(path_, "cut"));

  // Opened again, the saved dabs cut the same parts.
  std::unique_ptr<CutEdit> again = OpenReady(path_);
  again->Zoom(0.5f);
  std::vector<uint8_t> pixels;
  again->Render(120, 120, pixels);
  EXPECT_EQ(pixels, painted);
}

TEST_F(CutEditSave, FaceDotsAreSavedAndResetFaceRemovesTheirFile) {
  const V3 left{-0.2f, 0.9f, -0.15f}, right{0.2f, 0.9f, -0.15f}, mouth{0, 0.6f, -0.15f};
  {
    std::unique_ptr<CutEdit> editor = OpenReady(path_);
    editor->SetFaceDots({left, right, mouth});
    EXPECT_FALSE(editor->Save()) << "first guesses are not the user's change";
    editor->MoveFaceDot(3, {9, 9, 9});
    editor->MoveFaceDot(-1, {9, 9, 9});
    EXPECT_FALSE(editor->Save());
    editor->MoveFaceDot(2, {0, 0.55f, -0.15f});
    CapturedLog log(TestName());
    ASSERT_TRUE(editor->Save());
    EXPECT_EQ(log.Count("cut editor: saved 0 dabs, face dots\n"), 1) << log.Text();
  }
  EXPECT_TRUE(fs::exists(ReplaceExtension(path_, "face")));
  EXPECT_TRUE(CachesGone());

  for (const char* name : {"mine.head", "mine.150k.head"}) std::ofstream(folder_.path / name) << "x";
  std::unique_ptr<CutEdit> editor = OpenReady(path_);
  std::array<float, 9> dots{};
  ASSERT_EQ(editor->GetFaceDots(dots), 3);
  EXPECT_NEAR(dots[0], left.x, 1e-5f);
  EXPECT_NEAR(dots[7], 0.55f, 1e-5f);
  editor->ResetFace();
  EXPECT_EQ(editor->GetFaceDots(dots), 0) << "no face was found to go back to";
  CapturedLog log(TestName() + "-reset");
  ASSERT_TRUE(editor->Save());
  EXPECT_EQ(log.Count("cut editor: saved 0 dabs, face dots removed\n"), 1) << log.Text();
  EXPECT_FALSE(fs::exists(ReplaceExtension(path_, "face")));
  EXPECT_FALSE(fs::exists(ReplaceExtension(path_, "cut")));
  EXPECT_TRUE(CachesGone());
  EXPECT_TRUE(OthersThere());
}

TEST_F(CutEditSave, EditsThatCannotBeWrittenReportFailureAndKeepTheCaches) {
  std::unique_ptr<CutEdit> editor = OpenReady(path_);
  editor->BeginStroke();
  editor->AddDab({0, 0.75f, -0.15f}, false, 0.1f);

  // A folder in the way of the edits file: nothing can be moved over it, even as root.
  fs::create_directory(ReplaceExtension(path_, "cut"));
  CapturedLog log(TestName());
  EXPECT_FALSE(editor->Save());
  EXPECT_TRUE(CachesThere());
  EXPECT_EQ(log.Count("cut editor: could not save the edits beside " + path_.string() + "\n"), 1) << log.Text();
  EXPECT_EQ(log.Count("cut editor: saved"), 0);
  fs::remove(ReplaceExtension(path_, "cut"));

  // A folder that cannot be written (root writes anyway, so the case needs another user).
  if (geteuid() != 0) {
    fs::permissions(folder_.path, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(editor->Save());
    fs::permissions(folder_.path, fs::perms::owner_all);
    EXPECT_TRUE(CachesThere());
  }
  ASSERT_TRUE(editor->Save());
  EXPECT_TRUE(CachesGone());
}

}  // namespace
