// The headless test procedures that run on threads of their own while the engine makes
// frames; outside harnesses read their log lines.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "base/debug_switches.h"
#include "engine/engine.h"
#include "library/downloads.h"
#include "media/media.h"
#include "platform/net/net.h"
#include "sources/prop_import.h"

namespace {

// The procedures' threads. At the run's end their sleeps stop short and unwind them, so none
// is left touching the engine or the players while the process goes away.
struct Procedures {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::vector<std::thread> threads;
  std::atomic<int> cutShort{0};
};

Procedures& TheProcedures() {
  static Procedures* procedures = new Procedures;  // outlives the statics the threads use
  return *procedures;
}

// Thrown by a procedure's sleep once the run ends.
struct RunEnding {};

template <class Procedure, class... Args>
void StartProcedure(Procedure procedure, Args... args) {
  Procedures& all = TheProcedures();
  std::lock_guard lock(all.mutex);
  if (all.stopping) return;
  all.threads.emplace_back([procedure, args...] {
    try {
      procedure(args...);
    } catch (const RunEnding&) {
      ++TheProcedures().cutShort;
    }
  });
}

void SleepMs(int milliseconds) { SleepInProcedure(milliseconds); }

// Waits up to a minute for what a timed procedure starts from, so that it measures frames
// and not the start-up of a busy machine (loading the models can take many seconds).
template <class Ready>
void WaitUpToAMinute(Ready ready) {
  for (int tries = 0; tries < 600 && !ready(); ++tries) SleepMs(100);
}

// Waits for the source's first frames, then the given time more.
void SleepAfterSourceRuns(int milliseconds) {
  WaitUpToAMinute([] { return EngineSourceState() == SourceRunning; });
  SleepMs(milliseconds);
}

// Seek and pause of the video-file source.
void RunFileTest(double seekSeconds, bool pause) {
  double position = 0, duration = 0;
  WaitUpToAMinute([&] { return EngineFilePosition(position, duration); });
  SleepMs(300);
  if (seekSeconds >= 0) EngineSeekFile(seekSeconds);
  if (pause) EngineSetFilePaused(true);
  for (int i = 0; i < 3; ++i) {
    SleepMs(700);
    const bool playing = EngineFilePosition(position, duration);
    Log("file test: playing %d, at %.2f of %.2f s, paused %d", playing ? 1 : 0, position, duration,
        EngineFilePaused() ? 1 : 0);
  }
  EngineSetFilePaused(false);
  SleepMs(1000);
  EngineFilePosition(position, duration);
  Log("file test: playing again, at %.2f s one second later, sound %d", position, EngineFileSoundPlaying() ? 1 : 0);
}

// A 3D head chosen while the run goes on, worn on the wearer's own face.
void RunModelSwitchTest(std::string model) {
  SleepAfterSourceRuns(4000);
  EngineSetModel(model);
  EngineSetFaceKind(MyFace);
  Log("model switch test: switched");
}

// A cross-fade to another face: the switch shows through the fading snapshot.
void RunFadeTest() {
  SleepAfterSourceRuns(4000);
  EngineStartFade();
  EngineSetFaceKind(Orange);
  Log("fade test: switched");
}

// The preview's object boxes after the person has been moved, 5 s into the frames (a busy
// machine's start-up may take longer than that).
void RunSubjectTest() {
  SleepAfterSourceRuns(5000);
  ObjectBox boxes[12];
  const int32_t count = EngineObjectBoxes(boxes, 12);
  for (int32_t i = 0; i < count; ++i) {
    const ObjectBox& b = boxes[i];
    Log("thing %d: x %.3f-%.3f y %.3f-%.3f | per +1 right: %.3f, %.3f | per +1 up: %.3f, %.3f", b.id, b.left, b.right,
        b.top, b.bottom, b.ax, b.ay, b.bx, b.by);
  }
}

// A recording of the given length, with the tall cut's centre watched and, at the middle,
// placed as a drag would place it.
void RunRecordTest(float seconds, float verticalPlace) {
  SleepAfterSourceRuns(1000);
  bool withSound = false;
  const bool started = EngineStartRecording("", withSound);
  Log("record test: %s, sound %s", started ? "started" : "could NOT start", withSound ? "yes" : "no");
  const int steps = ProcedureTenths(seconds);
  float lowest = EngineVerticalCentre(), highest = lowest;
  for (int step = 0; step < steps; ++step) {
    if (step == steps / 2 && verticalPlace >= 0) {
      Log("record test: the vertical cut's centre ran %.3f to %.3f of the width before the drag", lowest, highest);
      // Half the tall cut's 405 columns of 1280 from either edge.
      const float place = std::clamp(verticalPlace, 0.158203125f, 0.841796875f);
      EnginePlaceVerticalCut(place);
      lowest = highest = place;
    }
    SleepMs(100);
    const float centre = EngineVerticalCentre();
    lowest = std::min(lowest, centre);
    highest = std::max(highest, centre);
  }
  Log("record test: the vertical cut's centre ran %.3f to %.3f of the width", lowest, highest);
  EngineStopRecording(true);
}

// Lists the sound outputs and picks the first one to hear the mix on.
void HearOnFirstOutput() {
  const std::vector<AudioOutput> outputs = ListAudioOutputs();
  for (const AudioOutput& output : outputs) Log("output: %s", output.name.c_str());
  if (!outputs.empty()) soundmix::SetOutputDevice(outputs.front().id);
  Log("hear on: %zu outputs, first picked", outputs.size());
}

// Plays the clip two seconds into the stream and reports where it is three seconds later.
void RunClipTest() {
  videosound::Player& player = videosound::GetPlayer();
  SleepMs(2000);
  player.Play(true);
  Log("clip test: play");
  SleepMs(3000);
  Log("clip test: at %.2f s, playing %d", player.position.load(), player.playing ? 1 : 0);
}

// The live test: goes live on the server with the test tone (or the default microphone when
// a clip plays), logs every change of state, and ends the stream after the given seconds.
void RunLiveTest(const std::string& server, float seconds, const std::string& clip, bool hearFirst) {
  if (hearFirst) HearOnFirstOutput();
  videosound::Player& player = videosound::GetPlayer();
  if (!clip.empty()) {
    player.silent = true;  // the clip goes into the stream, not into this computer's speakers
    player.Open(clip, 1.0f);
  }
  SleepAfterSourceRuns(3000);
  if (!clip.empty()) Log("clip test: loaded %d, %.2f s long", player.opened ? 1 : 0, player.duration.load());
  std::string error;
  if (!EngineStartLive(server, "", clip.empty() ? TestToneMicrophone : "", error)) {
    Log("live test: could NOT start: %s", error.c_str());
    return;
  }
  if (!clip.empty()) StartProcedure(RunClipTest);
  // A stream that never goes live is stopped after 15 s plus the seconds asked for.
  const int end = 150 + ProcedureTenths(seconds);
  int lastState = -1;
  for (int counter = 0;; ++counter) {
    if (counter >= end) {
      Log("live test: stopping, %u pictures left out", EngineGetLivePicturesLeftOut());
      EngineStopLive();
      return;
    }
    SleepMs(100);
    std::string stateError;
    const LiveState state = EngineGetLiveState(stateError);
    if (state == lastState) continue;
    Log("live test: state %d %s", state, stateError.c_str());
    lastState = state;
    if (state == LiveOnAir) counter = 150;  // from now on the stream runs for the seconds asked for
    if (state == LiveNone || state == LiveStoppedByItself) return;
  }
}

// Records a loop of the given length (unless one is being recorded or the mode is on),
// waits for its save, turns unattended mode on and, 9 s later, the source off.
void RunLoopTest(float seconds) {
  SleepAfterSourceRuns(1000);
  EngineStartLoopRecording(seconds);
  while (EngineLoopRecordingState() != LoopIdle) SleepMs(100);
  EngineSetUnattended(true);
  SleepMs(9000);
  Log("loop test: turning the source off");
  EngineSetSourceOff(true);
}

// Clicks in Assign mode at one or two points, then the answers and the people boxes.
void RunTagTest(float x, float y, float x2, float y2, bool assignMode) {
  if (assignMode) EngineSetAssignMode(true);
  const auto click = [&](float cx, float cy, const char* line) {
    EngineAssignClick(cx, cy, assignMode, false);
    SleepMs(500);
    Log(line, static_cast<int>(EngineTakeTagResult()), EngineTaggedCount(), EngineWearerFaceOff() ? 0 : 1);
  };
  // Counted from the first frames, so that a slow start of the models never has the click
  // come before the wearer is found.
  SleepAfterSourceRuns(3000);
  click(x, y, "tag test: result %d, tagged %d, on me %d");
  if (x2 >= 0) {
    SleepMs(500);
    click(x2, y2, "tag test 2: result %d, tagged %d, on me %d");
  }
  PersonBox boxes[MaxPersonBoxes];
  const int32_t count = EnginePeople(boxes);
  for (int32_t i = 0; i < count; ++i) {
    const PersonBox& b = boxes[i];
    Log("people: %d of %d at %.3f, %.3f to %.3f, %.3f %s", i + 1, count, b.left, b.top, b.right, b.bottom,
        b.wearsFilter ? "ON" : "off");
  }
}

// Makes one prop as the window's import would, into the folder, and says what came of it.
void RunPropTest(const std::string& file, const std::string& folder) {
  Log("prop test: %s", file.c_str());
  const propimport::Result result = propimport::Make(file, folder, folder, nullptr);
  Log("prop test: name %s, title %s, note %s, error %s", result.name.c_str(), result.title.c_str(),
      result.note.c_str(), result.error.c_str());
}

// Fetches the catalog and every file of every pack's files list into the folder, each checked
// by its digest.
void RunPacksTest(const std::string& folderName) {
  std::string text;
  std::vector<PackEntry> packs;
  const bool fetched = FetchContent("catalog.json", &text, {}, {});
  const bool parsed = fetched && ParsePackCatalog(text, packs);
  Log("packs test: catalog %s, %d packs", parsed ? "read" : fetched ? "NOT a catalog" : "FAILED",
      static_cast<int>(packs.size()));
  const std::filesystem::path folder = folderName;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const PackEntry& pack : packs) {
    for (const PackFile& file : pack.files) {
      // The catalog's reader lets only plain file names through.
      const std::string name = FileNameFromPath(file.path);
      int64_t bytes = 0;
      const bool downloaded =
          FetchContent(file.path, nullptr, folder / name, [&](int64_t received, int64_t) { bytes = received; });
      const bool matches = DigestsMatch(Sha256OfFile(folder / name), file.sha256);
      Log("packs test: %s %s (%s): %s, %lld bytes, sha256 %s", pack.kind.c_str(), pack.title.c_str(), name.c_str(),
          downloaded ? "downloaded" : "FAILED", static_cast<long long>(bytes), matches ? "OK" : "MISMATCH");
    }
  }
}

// Checks the feed and, when it offers an update, downloads and checks it.
void RunUpdateTest() {
  UpdateInfo info;
  const int result = CheckForUpdate(info);
  Log("update test: this is %s, feed says %s -> %s", ProgramVersion, info.version.c_str(),
      result == 1 ? "update available" : result == 0 ? "up to date" : "check failed");
  if (result == 2) Log("update test: refused: %s", info.failure.c_str());
  if (result != 1) return;
  std::filesystem::path path;
  const bool passed = DownloadUpdate(info, path, nullptr, nullptr);
  Log("update test: download and SHA-256 check %s (%s)", passed ? "passed" : "FAILED", path.c_str());
}

}  // namespace

void UseDownloadTestSwitches(bool headless, const StartTestValues& tests) {
  const bool downloadTest = headless && (tests.updateTest || !tests.packsFolder.empty());
  const std::string key = DebugSwitchText(DebugSwitch::TestUpdateKey);
  const std::string server = DebugSwitchText(DebugSwitch::TestContentServer);
  const char* testCa = std::getenv(net::TestCaFileVariable);
  net::HonourTestCaFile(downloadTest);
  if (!downloadTest) {
    if (!tests.updateFeed.empty()) Log("update: --update-feed is used only by a headless --update-test run");
    if (!key.empty() || !server.empty() || (testCa && *testCa))
      Log("update: the download test variables are used only by a headless packs or update test");
    return;
  }
  if (!tests.updateFeed.empty()) {
    if (tests.updateTest) UpdateFeedUrl() = tests.updateFeed;
    else Log("update: --update-feed is used only by a headless --update-test run");
  }
  UseDownloadTestHooks(key, server);
}

void StartHeadlessTests(const StartTestValues& tests) {
  // The prop, packs and update tests run first and to their end, before the threads of the
  // timed procedures.
  if (!tests.propFile.empty()) RunPropTest(tests.propFile, tests.propFolder);
  if (!tests.packsFolder.empty()) RunPacksTest(tests.packsFolder);
  if (tests.updateTest) RunUpdateTest();
  // Each runs on a thread of its own: it never ends the run, the stop event or the frame limit does.
  if (tests.tagX >= 0)
    StartProcedure(RunTagTest, tests.tagX, tests.tagY, tests.tag2X, tests.tag2Y, tests.assign);
  if (!tests.cutTestFile.empty()) StartProcedure(RunCutTest, tests.cutTestFile, tests.cutTestValue);
  if (tests.vertical) EngineSetVertical(true);
  if (!tests.windowText.empty()) StartWindowTest(tests.windowText);
  if (tests.fileSeekSeconds >= 0 || tests.filePause)
    StartProcedure(RunFileTest, tests.fileSeekSeconds, tests.filePause);
  if (!tests.modelSwitchValue.empty()) StartProcedure(RunModelSwitchTest, tests.modelSwitchValue);
  if (tests.fadeTest) StartProcedure(RunFadeTest);
  if (tests.subjectGiven) {
    EngineSetSubject(tests.subjectScale, tests.subjectX, tests.subjectY, tests.subjectTurn);
    StartProcedure(RunSubjectTest);
  }
  if (!tests.liveAddress.empty())
    StartProcedure(RunLiveTest, tests.liveAddress, tests.liveSeconds, tests.clipFile, tests.hearFirst);
  if (tests.recordSeconds > 0) StartProcedure(RunRecordTest, tests.recordSeconds, tests.verticalPlace);
  if (tests.loopSeconds > 0) StartProcedure(RunLoopTest, tests.loopSeconds);
}

int ProcedureTenths(float seconds) {
  constexpr float Day = 86400;
  return static_cast<int>(std::clamp(seconds, 0.0f, Day) * 10);
}

void SleepInProcedure(int milliseconds) {
  Procedures& all = TheProcedures();
  std::unique_lock lock(all.mutex);
  if (all.wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return all.stopping; }))
    throw RunEnding{};
}

void EndHeadlessTests() {
  EndWindowTest();
  Procedures& all = TheProcedures();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(all.mutex);
    all.stopping = true;
    threads.swap(all.threads);
  }
  all.wake.notify_all();
  for (std::thread& thread : threads) thread.join();
  if (const int cut = all.cutShort.load(); cut > 0) Log("headless tests: procedures cut short by the run's end: %d", cut);
}
