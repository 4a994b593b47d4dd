// The frame governor and the statistics lines: after every frame the engine hands on, the
// governor decides whether the person cut-out runs every frame or every other frame, and
// every 90 frames the statistics write their summary to the log. Engine thread only.
#pragma once

#include <cstdint>
#include <string>

struct CutOutStats;
struct PaintStats;
struct LookStats;
struct HeadDrawStats;

// The governor's threshold in ms: KX_GOV_SLOW when it holds a positive number, else 31.
double GovernorSlowMs();
// The governor is off only when KX_GOV is exactly "0".
bool GovernorEnabled();
// Reads the two settings from given texts (null = not set); the functions above use these
// with the environment, once per process.
double GovernorSlowMsFrom(const char* value);
bool GovernorEnabledFrom(const char* value);

// Kernel plus user time of the process in 100-ns units.
uint64_t ProcessCpuTime();

class FrameGovernor {
 public:
  FrameGovernor(bool enabled, double slowMs) : enabled_(enabled), slowMs_(slowMs) {}

  // After each handed-on frame, with its time in ms and whether the cut-out was made.
  void Step(double frameMs, bool cutOutMade);

  bool halfRate() const { return halfRate_; }
  double average() const { return average_; }

 private:
  bool enabled_;
  double slowMs_;
  bool halfRate_ = false;
  double average_ = 0;
  int32_t frames_ = 0;
  int32_t calm_ = 0;
};

// The per-frame sums between two statistics bursts.
class FrameStatistics {
 public:
  static constexpr int FramesPerLine = 90;

  // When the engine thread starts.
  void Start(double nowMs);
  // After each handed-on frame.
  void Add(double trackMs, double drawMs, double sendMs, bool faceUsed);
  // After the governor when (frame + 1) is a multiple of 90: logs the lines and resets the
  // sums. Returns the average frame time in ms.
  float Report(double nowMs, int detectorRuns, bool cameraLinked);
  // Right after Report: the cut-out's time a frame, when masks were made.
  void ReportCutOut(const CutOutStats& cutOut);
  // After the other modules' lines: the cut-out's split by stage, when masks were made.
  void ReportCutOutSplit(const CutOutStats& cutOut);
  // Then the still check's line, when either kept count is above 0, and the governor's
  // count of reused masks.
  void ReportStill(int faceMeasured, int faceKept, int cutOutMade, int cutOutKept);
  void ReportGovernorKept(int keptEveryOther);
  // The painted face's time a run, when it ran.
  void ReportPaint(const PaintStats& paint);
  // The model look's time a run, when it ran, under the look's name.
  void ReportModelLook(const char* name, const LookStats& look);
  // After the cut-out's line, with a small-face detector: its searches on its own thread
  // (count and ms summed) and the engine's frame copies for it, when either happened.
  void ReportSmallFaces(int searches, double searchMs, double pictureMs, int copies, double copyMs);
  // With a cat tracker and cats in the picture: their number and the tracker's own figures.
  void ReportCats(size_t cats, double lookMs, int looks);
  // The props' drawing time a frame (summed over `calls` frames that drew props), with the
  // number of props placed and of clip decoders running.
  void ReportProps(double milliseconds, int calls, size_t props, int decoders);
  // The presenter arms' time a draw.
  void ReportArms(double milliseconds, int draws);
  // The worn 3D head's drawing time a frame, with the graphics card's split when it drew.
  void ReportHead(const HeadDrawStats& head);
  // The clip decoders' answers since the last line, when frames were asked for.
  void ReportClips(int asked, int earlier, int notAnswered);

 private:
  double statsTime_ = 0;
  uint64_t lastCpu_ = 0;
  unsigned processors_ = 1;
  double track_ = 0, draw_ = 0, send_ = 0, worst_ = 0;
  int32_t faces_ = 0;
};
