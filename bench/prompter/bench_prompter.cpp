// The teleprompter's share of the window's time: while it shows, every 15 ms brings a tick
// and a repaint of the overlay. A long script (about 5,000 words) must cost far less than
// the window's paint budget (goal: under 2 ms for a tick and an overlay paint together);
// laying the script out again (a new text or look) happens only on a change.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "prompter/prompter_window.h"
#include "ui/toolkit.h"

namespace {

// A user folder of its own with one long script, current.
struct LongScript {
  LongScript() {
    folder = std::filesystem::temp_directory_path() / ("qv-bench-prompter-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    std::string text;
    for (int paragraph = 0; paragraph < 250; ++paragraph) {
      text += "Paragraph " + std::to_string(paragraph) + ": tonight we talk about rivers, the mountains they "
              "come from and the people who live beside them, their towns and their boats.\r\n\r\n";
    }
    prompter::StartScriptStore("");
    prompter::AddScript("Long", text);
    if (BodyFormat.Empty()) MakeTextFormats();
  }
  ~LongScript() {
    prompter::StartScriptStore("");
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
};

LongScript& Script() {
  static LongScript script;
  return script;
}

// One tick while following (the spring toward a word in the middle) and one overlay paint.
void BM_TickAndOverlayPaint(benchmark::State& state) {
  Script();
  gfx::Bitmap target = gfx::Bitmap::Create(1300, 740);
  gfx::Canvas canvas;
  canvas.SetTarget(target);
  UiGraphics.canvas = &canvas;
  const gfx::Rect preview{16, 112, 863, 588.4f};
  prompter::Prompter().following = true;
  prompter::Prompter().matchedWord = 2500;
  prompter::Prompter().wordPosition = 2501;
  double now = 1000;
  for (auto _ : state) {
    now += 0.015;
    prompter::Prompter().lastMatchTime = now - 0.3;
    canvas.BeginDraw();
    prompter::PrompterTick(now, prompter::CurrentPrompterLayout());
    prompter::DrawPrompterOverlay(canvas, preview);
    if (Failed(canvas.EndDraw())) {
      state.SkipWithError("the overlay could not be drawn");
      break;
    }
    benchmark::DoNotOptimize(target.Data());
  }
  UiGraphics.canvas = nullptr;
  state.counters["words"] = static_cast<double>(prompter::ScriptWords().size());
}

// Laying the whole script out again, as after an edit or a change of the look.
void BM_LayOutTheScript(benchmark::State& state) {
  Script();
  // One paint gives the layout its width.
  gfx::Bitmap target = gfx::Bitmap::Create(1300, 740);
  gfx::Canvas canvas;
  canvas.SetTarget(target);
  UiGraphics.canvas = &canvas;
  canvas.BeginDraw();
  prompter::DrawPrompterOverlay(canvas, {16, 112, 863, 588.4f});
  const bool drawn = Succeeded(canvas.EndDraw());
  UiGraphics.canvas = nullptr;
  if (!drawn) {
    state.SkipWithError("the overlay could not be drawn");
    return;
  }
  float size = 34;
  for (auto _ : state) {
    size = size == 34 ? 34.5f : 34;  // a new key each time
    prompter::Look().size = size;
    if (!prompter::CurrentPrompterLayout()) state.SkipWithError("no layout");
  }
  prompter::Look().size = 34;
}

}  // namespace

BENCHMARK(BM_TickAndOverlayPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayOutTheScript)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
