// The cut test: the cut editor driven as the cut tool drives it, on a model file, with its
// views saved as pictures and its steps logged for an outside harness.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/startup.h"
#include "base/debug_switches.h"
#include "engine/engine.h"
#include "platform/picture/picture.h"

namespace {

namespace fs = std::filesystem;

// Opens a model in the cut editor, waits until it is ready, then saves its front view, the results
// of optional face clicks and an optional dab, and its side and back. The steps share one editor
// and build on each other, so a later picture shows what the earlier steps did to the model. The
// clicks, the dab and the final save happen just when their debug switches are set.
constexpr int PictureSide = 700;
constexpr int PollMs = 50;
constexpr uint64_t GiveUpMs = 179999;

// A steady clock, so a change of the system time cannot distort the wait or the measured
// durations.
uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Marks a face dot as a square of 9 × 9 pixels, clipped to the picture.
void MarkDot(std::vector<uint8_t>& pixels, int side, int x, int y, const uint8_t (&bgr)[3]) {
  for (int j = y - 4; j <= y + 4; ++j)
    for (int k = x - 4; k <= x + 4; ++k) {
      // Checked for every pixel, so a dot near the border is drawn in part and the index below
      // stays inside the buffer.
      if (k < 0 || j < 0 || k >= side || j >= side) continue;
      // A pixel has four bytes; three are replaced and the fourth keeps what the renderer wrote.
      std::memcpy(&pixels[(static_cast<size_t>(j) * side + k) * 4], bgr, 3);
    }
}

}  // namespace

// The dots are painted into `pixels` after the rendering and do not touch the model. The logged
// time covers Render alone, and a picture that cannot be written is logged without ending the
// test.
void DrawCutTestPicture(CutEdit& editor, int side, std::vector<uint8_t>& pixels, const fs::path& folder,
                        const std::string& name) {
  const uint64_t t0 = NowMs();
  editor.Render(side, side, pixels);
  const uint64_t renderMs = NowMs() - t0;

  // Left eye blue, right eye light blue, mouth violet.
  static constexpr uint8_t DotColours[3][3] = {{255, 80, 0}, {255, 200, 0}, {255, 80, 255}};
  // Three dots of x, y, z each: dot 1 is at indexes 3, 4 and 5. The count must not exceed 3, the
  // number of colours.
  std::array<float, 9> dots{};
  const int count = editor.GetFaceDots(dots);
  for (int i = 0; i < count; ++i) {
    float x = 0, y = 0;
    if (!editor.ProjectPoint({dots[i * 3], dots[i * 3 + 1], dots[i * 3 + 2]}, x, y)) continue;
    MarkDot(pixels, side, static_cast<int>(x), static_cast<int>(y), DotColours[i]);
    Log("cut test: %s dot %d at %.0f, %.0f", name.c_str(), i, x, y);
  }
  const HRESULT hr = picture::WriteBmp(folder / name, pixels.data(), side, side, side * 4, picture::BmpKind::TopDown32);
  if (Failed(hr)) Log("cut test: %s not written: %s", name.c_str(), HresultText(hr).c_str());
  Log("cut test: %s drawn in %llu ms", name.c_str(), static_cast<unsigned long long>(renderMs));
}

void RunCutTest(std::string model, std::string folder) {
  std::unique_ptr<CutEdit> editor = EngineOpenCutEdit(model);
  const uint64_t start = NowMs();
  int state = 0;
  // State 0 means still waiting. The sleep throws when the run ends, which unwinds this procedure
  // and releases the editor.
  while ((state = editor->Poll()) == 0 && NowMs() - start <= GiveUpMs)
    SleepInProcedure(PollMs);
  Log("cut test: state %d after %llu ms, face %d", state, static_cast<unsigned long long>(NowMs() - start),
      state == 1 && editor->HasFace() ? 1 : 0);
  // Covers a failed opening as well as a wait that ran out with the state still 0.
  if (state != 1) return;

  std::vector<uint8_t> pixels;
  DrawCutTestPicture(*editor, PictureSide, pixels, folder, "cut_front.bmp");

  if (const std::optional<std::string> clicks = DebugSwitchValue(DebugSwitch::FaceClicks)) {
    float xy[6];
    // All six numbers are needed; with fewer, the step is skipped and cut_dots.bmp is not written.
    if (std::sscanf(clicks->c_str(), "%f,%f;%f,%f;%f,%f", &xy[0], &xy[1], &xy[2], &xy[3], &xy[4], &xy[5]) == 6) {
      std::array<V3, 3> picked;
      int hits = 0;
      for (int i = 0; i < 3; ++i) hits += editor->PickPoint(picked[i], xy[i * 2], xy[i * 2 + 1]) ? 1 : 0;
      // Dots move only when all three clicks hit, since a miss leaves no point for its dot. The
      // picture is drawn either way.
      if (hits == 3) {
        std::array<float, 9> dots{};
        // A model without dots gets the clicks as its first guesses, which the moves then make the user's.
        if (editor->GetFaceDots(dots) < 3) editor->SetFaceDots(picked);
        for (int i = 0; i < 3; ++i) editor->MoveFaceDot(i, picked[i]);
      }
      Log("cut test: face clicks, %d of 3 on the model", hits);
      DrawCutTestPicture(*editor, PictureSide, pixels, folder, "cut_dots.bmp");
    }
  }

  if (const std::optional<std::string> dab = DebugSwitchValue(DebugSwitch::CutDab)) {
    float x = 0, y = 0, radius = 0.06f;
    char mode[16] = {};
    // Three items are enough, so "x,y,keep" uses the radius 0.06. The width 15 leaves room for the
    // closing zero in `mode`.
    if (std::sscanf(dab->c_str(), "%f,%f,%15[a-z],%f", &x, &y, mode, &radius) >= 3) {
      V3 point;
      if (editor->PickPoint(point, x, y)) {
        const uint64_t t0 = NowMs();
        editor->BeginStroke();
        // "keep" passes true and any other word false. The radius is a share of the model's size:
        // 0.1 on a model of size 2 gives 0.2.
        const bool changed = editor->AddDab(point, std::strcmp(mode, "keep") == 0, radius * editor->ModelSize());
        Log("cut test: dab (%s) at %.3f %.3f %.3f changed %d, %llu ms", mode, point.x, point.y, point.z, changed ? 1 : 0,
            static_cast<unsigned long long>(NowMs() - t0));
      } else {
        Log("cut test: the dab missed the model");
      }
      DrawCutTestPicture(*editor, PictureSide, pixels, folder, "cut_dab.bmp");
    }
  }

  // A quarter turn (157 pixels of pointer movement) each: the side, then the back.
  editor->Turn(157, 0);
  DrawCutTestPicture(*editor, PictureSide, pixels, folder, "cut_side.bmp");
  editor->Turn(157, 0);
  DrawCutTestPicture(*editor, PictureSide, pixels, folder, "cut_back.bmp");

  // Without the switch the edits are dropped with the editor, and Save is not called.
  if (DebugSwitchSet(DebugSwitch::CutSave)) Log("cut test: save %d", editor->Save() ? 1 : 0);
  Log("cut test: done");
}
