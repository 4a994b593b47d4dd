/*
 * Measures what each frame costs, and acts on it in two separate ways. The governor smooths the
 * frame time and moves the cut-out between full and half rate, with a gap between its two
 * thresholds and a waiting count on each side so that it does not flip back and forth. The
 * statistics add up stage times until Report turns them into a log line and clears them; Start
 * comes first, because it sets the clock and processor baselines that Report subtracts. The other
 * report methods keep no sums: they print figures handed in and stay silent when there is nothing
 * to tell.
 */
#include "engine/frame_stats.h"

#include "base/debug_switches.h"
#include "heads3d/head_drawing.h"
#include "vision/cutout.h"
#include "vision/looks.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/base.h"

// strtod reads the leading number and ignores what follows: "40ms" gives 40, while "abc" gives 0
// and "-5" a negative number, and both of these fall back to 31.
double GovernorSlowMsFrom(const char* value) {
  constexpr double DefaultSlowMs = 31;
  // A value longer than 15 characters is not a number of milliseconds: the default holds.
  if (!value || value[0] == '\0' || std::strlen(value) > 15) return DefaultSlowMs;
  const double number = std::strtod(value, nullptr);
  return number > 0 ? number : DefaultSlowMs;
}

bool GovernorEnabledFrom(const char* value) { return !(value && std::strcmp(value, "0") == 0); }

double GovernorSlowMs() {
  const std::optional<std::string> value = DebugSwitchValue(DebugSwitch::GovernorSlow);
  return GovernorSlowMsFrom(value ? value->c_str() : nullptr);
}

bool GovernorEnabled() {
  const std::optional<std::string> value = DebugSwitchValue(DebugSwitch::Governor);
  return GovernorEnabledFrom(value ? value->c_str() : nullptr);
}

uint64_t ProcessCpuTime() {
  timespec cpu;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  // Seconds and nanoseconds become 100-ns units: 2 s and 500 ns give 20,000,005.
  return static_cast<uint64_t>(cpu.tv_sec) * 10'000'000ull + static_cast<uint64_t>(cpu.tv_nsec) / 100;
}

void FrameGovernor::Step(double frameMs, bool cutOutMade) {
  if (!enabled_) return;
  const int32_t seen = frames_++;
  // The first frame sets the average outright, since blending it with the initial 0 would make the
  // start look fast. Later frames weigh 5%: an average of 20 ms and a frame of 40 ms give 21 ms.
  average_ = seen == 0 ? frameMs : 0.95 * average_ + 0.05 * frameMs;
  if (halfRate_) {
    // Returning to full rate needs an average well below the slow limit, because making the
    // cut-out every frame costs more again. With the default 31 ms the limit is 20.15 ms.
    if (0.65 * slowMs_ > average_) {
      // The count is tested before it grows, so the 241st calm frame in a row switches back; one
      // frame with the average at or above the limit starts the count again.
      if (calm_++ >= 240) {
        Log("governor: a frame takes %.1f ms: the cut-out is back on every frame", average_);
        halfRate_ = false;
        // Restarting at 1 rather than 0 keeps the running average across the switch, yet makes the
        // slow test below wait for 60 more frames.
        frames_ = 1;
        calm_ = 0;
      }
    } else {
      calm_ = 0;
    }
    return;
  }
  // Half rate begins only on a frame that made the cut-out, so a slow engine without one changes
  // nothing. The first 60 frames never switch, which lets a slow start fade from the average.
  if (cutOutMade && frames_ >= 61 && average_ > slowMs_) {
    Log("governor: a frame takes %.1f ms here: the cut-out is made every other frame", average_);
    halfRate_ = true;
    frames_ = 1;
    calm_ = 0;
  }
}

namespace {

unsigned ResidentMegabytes() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  // The second number of statm counts resident pages: 51,200 pages of 4096 bytes give 200 MB. A
  // file that cannot be opened or read gives 0.
  return static_cast<unsigned>((static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE))) >> 20);
}

}  // namespace

void FrameStatistics::Start(double nowMs) {
  statsTime_ = nowMs;
  lastCpu_ = ProcessCpuTime();
  // sysconf gives -1 on failure; the floor of 1 keeps Report's division by the processor count
  // valid.
  processors_ = static_cast<unsigned>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  track_ = draw_ = send_ = worst_ = 0;
  faces_ = 0;
}

void FrameStatistics::Add(double trackMs, double drawMs, double sendMs, bool faceUsed) {
  track_ += trackMs;
  draw_ += drawMs;
  send_ += sendMs;
  // The worst frame is judged by its three stages together, not by the slowest single stage.
  worst_ = std::max(worst_, trackMs + drawMs + sendMs);
  if (faceUsed) ++faces_;
}

float FrameStatistics::Report(double nowMs, int detectorRuns, bool cameraLinked) {
  // The floor keeps the two divisions below finite when no time has passed since the last line.
  const double elapsed = std::max(nowMs - statsTime_, 1e-3);
  // 90000 is FramesPerLine times 1000 ms, so the two must change together: 3000 ms for 90 frames
  // is 30 fps.
  const double fps = 90000.0 / elapsed;
  const uint64_t cpuNow = ProcessCpuTime();
  // Dividing by 10000 turns 100-ns units into ms: 15,000,000 units are 1500 ms, which over 3000 ms
  // is 50% of one core. Several busy threads can take it above 100%.
  const double cpu = static_cast<double>(cpuNow - lastCpu_) / 10000.0 / elapsed * 100.0;
  const float frameMs = static_cast<float>((track_ + draw_ + send_) / FramesPerLine);
  Log("stats: %.1f fps | per frame: track %.2f ms, draw %.2f ms, readback+send %.2f ms, total %.2f ms (worst %.1f) | "
      "face in %d/%d | cpu %.0f%% of one core (%.1f%% of %u) | memory %u MB | detector runs %d | camera link %s",
      fps, track_ / FramesPerLine, draw_ / FramesPerLine, send_ / FramesPerLine, static_cast<double>(frameMs), worst_,
      faces_, FramesPerLine, cpu, cpu / processors_, processors_, ResidentMegabytes(), detectorRuns,
      cameraLinked ? "up" : "not yet");
  statsTime_ = nowMs;
  lastCpu_ = cpuNow;
  track_ = draw_ = send_ = worst_ = 0;
  faces_ = 0;
  return frameMs;
}

void FrameStatistics::ReportStill(int faceMeasured, int faceKept, int cutOutMade, int cutOutKept) {
  if (faceKept > 0 || cutOutKept > 0)
    Log("stats: still: face measured %d, kept %d | cut-out made %d, kept %d", faceMeasured, faceKept, cutOutMade,
        cutOutKept);
}

void FrameStatistics::ReportCutOut(const CutOutStats& c) {
  if (c.made > 0)
    Log("stats: cut-out %s, %.2f ms a frame (inside track)", c.fromFine ? "fine model" : "small model + edge snap",
        c.total / c.made);
}

void FrameStatistics::ReportCutOutSplit(const CutOutStats& c) {
  if (c.made > 0)
    Log("stats: cut-out split: model %.2f ms | shrink %.2f, planes %.2f, solve %.2f, full size %.2f, upload %.2f",
        c.model / c.made, c.shrink / c.made, c.planes / c.made, c.solve / c.made, c.fullSize / c.made,
        c.upload / c.made);
}

void FrameStatistics::ReportGovernorKept(int keptEveryOther) {
  if (keptEveryOther > 0) Log("stats: governor: cut-out kept on %d frames (every other frame)", keptEveryOther);
}

void FrameStatistics::ReportSmallFaces(int searches, double searchMs, double pictureMs, int copies, double copyMs) {
  if (searches <= 0 && copies <= 0) return;
  // Search times are averaged over the searches, with 0 shown when only copies happened; the copy
  // time is spread over all frames of the line.
  Log("stats: small faces %d searches in %d frames, %.2f ms a search on its own thread (picture %.2f); engine copying "
      "the frame %.2f ms a frame",
      searches, FramesPerLine, searches > 0 ? searchMs / searches : 0.0, searches > 0 ? pictureMs / searches : 0.0,
      copyMs / FramesPerLine);
}

void FrameStatistics::ReportCats(size_t cats, double lookMs, int looks) {
  if (cats > 0) Log("stats: cats %zu in the picture, %.0f ms a look (own thread), %d looks so far", cats, lookMs, looks);
}

void FrameStatistics::ReportModelLook(const char* name, const LookStats& look) {
  if (look.runs > 0) Log("stats: %s %.2f ms a frame (inside track)", name, look.milliseconds / look.runs);
}

void FrameStatistics::ReportProps(double milliseconds, int calls, size_t props, int decoders) {
  if (calls > 0) Log("stats: props %.2f ms a frame (%zu props, %d decoders)", milliseconds / calls, props, decoders);
}

void FrameStatistics::ReportArms(double milliseconds, int draws) {
  if (draws > 0) Log("stats: Presenter arms %.2f ms a draw", milliseconds / draws);
}

// The total is averaged over all draws but the card's split over the card's draws alone, so the
// parts need not add up when both kinds of drawing happened.
void FrameStatistics::ReportHead(const HeadDrawStats& head) {
  if (head.draws <= 0) return;
  if (head.cardDraws > 0) {
    Log("stats: 3D model %.2f ms a frame (inside draw; graphics card: %.2f handing over, %.2f drawing + reading back)",
        head.milliseconds / head.draws, head.cardUploadMs / head.cardDraws, head.cardDrawMs / head.cardDraws);
  } else {
    Log("stats: 3D model %.2f ms a frame (inside draw; processor)", head.milliseconds / head.draws);
  }
}

void FrameStatistics::ReportClips(int asked, int earlier, int notAnswered) {
  if (asked > 0)
    Log("stats: clip video: %d frames asked, %d an earlier frame (decoder behind), %d nothing yet", asked, earlier,
        notAnswered);
}

void FrameStatistics::ReportPaint(const PaintStats& paint) {
  if (paint.runs > 0) Log("stats: painted face %.2f ms a frame (inside track)", paint.milliseconds / paint.runs);
}
