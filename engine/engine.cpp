// The engine object's life and its frame thread: one frame every 1/30 s, in a fixed order.
#include "engine/engine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "base/debug_switches.h"
#include "engine/cutout_stage.h"
#include "engine/engine_object.h"
#include "engine/output_stage.h"
#include "engine/point_script.h"
#include "engine/scene_stage.h"
#include "engine/tracking_stage.h"
#include "engine/unattended_stage.h"

namespace {

// The engine of EngineStart, until EngineStop; first thread only. The fault of the last run
// stays for EngineRunFault.
std::unique_ptr<Engine> g_engine;
std::string g_runFault;

}  // namespace

Engine::Engine(const EngineOptions& options, video::CameraSystem& cameras)
    : output_(std::make_unique<OutputStage>(options.dumpPath, options.dumpFrame)),
      options_(options),
      tracking_(std::make_unique<TrackingStage>(faceModels_)),
      cutOutStage_(std::make_unique<CutOutStage>(faceModels_)),
      unattended_(std::make_unique<UnattendedStage>()),
      scene_(std::make_unique<SceneStage>(ExeFolder())) {
  source_ = std::make_unique<VideoSource>(*this, cameras, Atomics().file, &Log);
  artFlipOff_ = DebugSwitchSet(DebugSwitch::NoArtFlip);
}

Engine::~Engine() {
  Stop();
  EndModelLoads();
}

std::shared_ptr<ManualEvent> Engine::StartThread() {
  EngineAtomics& a = Atomics();
  a.faceKind = options_.face;
  {
    MutexLock lock(EngineStateMutex);
    EngineChoices& c = Choices();
    c.wearNames = options_.wearNames;
    c.wearFits = options_.wearFits;
    c.torsoName = options_.torsoName;
    c.paintName = options_.paintName;
    c.modelName = options_.modelName;
    c.modelFit = options_.modelFit;
    c.backgroundName = options_.backgroundName;
    c.visitorName = options_.visitorName;
    c.props = options_.props;
    c.customFacePath = options_.customFacePath;
    c.photoFaceTuning = {options_.tilt, options_.exposure, options_.warmth, options_.tan,
                         options_.neck, options_.longHair, options_.photoEyes, options_.photoMouth};
    a.bodyless = options_.bodyless != 0;
    a.look = options_.look;
    a.blurBackground = options_.blur != 0;
    a.masculine = options_.masculine;
  }
  endedEvent_ = std::make_shared<ManualEvent>();
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& error) {
    RaiseFailure(HresultFromErrno(error.code().value()), __FILE__, __LINE__, "cannot start the engine thread");
  }
  return endedEvent_;
}

void Engine::Stop() {
  stopFlag_ = true;
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    RaiseFailure(HresultFromErrno(EDEADLK), __FILE__, __LINE__, "the engine thread cannot join itself");
  thread_.join();
}

void Engine::SetSourceState(int32_t state) {
  if (holdSourceState_) {
    heldSourceState_ = state;
    return;
  }
  const int32_t old = Atomics().sourceState.exchange(state);
  if (old == state) return;
  const char* text = state == SourceRunning    ? "running"
                     : state == SourceNoCamera  ? "no camera found"
                     : state == SourceTurnedOff ? "turned off"
                                                : "not giving frames (unplugged, or in use by another app)";
  Log("engine: source %s", text);
  NotifyWindow(1);
}

int32_t Engine::SourceState() const { return Atomics().sourceState; }

void Engine::PublishCameraInUse(const std::string& name) {
  MutexLock lock(EngineStateMutex);
  Choices().cameraInUse = name;
}

void Engine::PublishFileProblem(const std::string& text) {
  {
    MutexLock lock(EngineStateMutex);
    if (Choices().fileProblem == text) return;
    Choices().fileProblem = text;
  }
  // Said once on the terminal too; a run with a frame limit says it as the reason it ends.
  if (!text.empty() && options_.frameLimit <= 0) std::fprintf(stderr, "quillvane: %s\n", text.c_str());
  NotifyWindow(1);
}

void Engine::PublishCameraWidths(const std::vector<int32_t>& widths) {
  MutexLock lock(EngineStateMutex);
  Choices().cameraWidths = widths;
}

void Engine::SourceOpened() {
  // Tracking starts again with a new source.
  tracking_->RestartWearer();
  tracking_->ForgetLastGood();
}

void Engine::Sleep(double milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(milliseconds));
}

void Engine::WaitBeforeRetry() {
  for (int step = 0; step < 20; ++step) {
    if (stopFlag_ || Atomics().cameraReopenRequest.load()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

SourceInputs Engine::CurrentSourceInputs() const {
  const EngineAtomics& a = Atomics();
  SourceInputs inputs;
  inputs.cameraName = options_.cameraName;
  inputs.filePath = options_.filePath;
  inputs.cameraQuality = a.cameraQuality;
  inputs.vertical = a.vertical;
  inputs.turnOtherWay = a.turnOtherWay;
  inputs.sourceOff = a.sourceOff;
  inputs.frameLimited = options_.frameLimit > 0;
  inputs.loopCarriesOn = unattended_->Playing() && a.unattended;
  inputs.fileSound = options_.fileSound;
  return inputs;
}

void Engine::TakeAtomics() {
  TakeFrameAtomics(Atomics(), frame_);
  // Requests that wait for the step that serves them, however many frames that takes.
  if (frame_.forgetLearnedRoom) cutOutStage_->ForgetRoom();
  pointerPressAsked_ = pointerPressAsked_ || frame_.pointingStarted;
  flexAsked_ = flexAsked_ || frame_.flex;
  if (frame_.verticalPlace >= 0) placeAsked_ = frame_.verticalPlace;
}

void Engine::TakeChoices(int frameIndex, Effect effect) {
  bool fadeRequested;
  {
    MutexLock lock(EngineStateMutex);
    // Taken together with the choices: a fade asked for before a choice changed starts no
    // later than the frame that shows the change.
    fadeRequested = Atomics().crossFadeRequest.exchange(false);
    CopyFrameChoices(Choices(), FaceTakesWornItems(effect, figures_.AnimalFaceTakesWornItems()), frame_);
    scene_->Sync(frame_.props);
  }
  if (fadeRequested) StartCrossFade(frameIndex);
  if (frame_.torsoName != loadedTorsoName_) {
    loadedTorsoName_ = frame_.torsoName;
    LoadTorso(loadedTorsoName_);
  }
  LoadChangedAnimalFace();
  LoadChangedFacePicture();
  figures_.SetPhotoFaceTuning(frame_.photoFaceTuning);
}

bool Engine::LoopReplacesSource() const {
  const EngineAtomics& a = Atomics();
  return unattended_->Playing() && a.unattended && (a.sourceOff || !source_->IsOpen());
}

bool Engine::StepLoopWithoutSource() {
  if (Atomics().sourceOff) {
    source_->Release();
    SetSourceState(SourceTurnedOff);
  }
  std::vector<uint8_t>& frame = source_->MutableFrame();
  if (frameWidth_ == 0 || frame.empty()) {
    const uint32_t width = unattended_->LoopWidth(), height = unattended_->LoopHeight();
    frame.assign(size_t(width) * height * 4, 0);
    if (Failed(MakeFrameTargets(width, height))) {
      frameWidth_ = frameHeight_ = 0;
      frame.clear();
      return false;
    }
  }
  // Its own 30 frames a second, taken back to now when it falls far behind or runs ahead.
  loopFrameClock_ += FileFramePeriodMilliseconds;
  const double now = NowMilliseconds();
  if (loopFrameClock_ < now - 200 || loopFrameClock_ > now + 100) loopFrameClock_ = now;
  if (loopFrameClock_ - now > 1) Sleep(loopFrameClock_ - now);
  return true;
}

void Engine::StepUnattended() { unattended_->Step(source_->MutableFrame(), frameWidth_, frameHeight_); }

void Engine::RunFrames(std::optional<SourceStep> early) {
  EngineAtomics& a = Atomics();
  if (heldSourceState_) SetSourceState(*std::exchange(heldSourceState_, std::nullopt));
  for (int i = 0;;) {
    if (stopFlag_ || (options_.frameLimit > 0 && i >= options_.frameLimit)) break;
    unattended_->TakeCancel();
    ServeHeadFind();  // also while no source gives frames: the cut editor waits for it

    // A changed quality or orientation opens the camera anew; a picked camera takes the
    // user's camera or file.
    if (a.sourceReopenRequest.exchange(false) && options_.filePath.empty() && source_->IsOpen()) {
      source_->Release();
      source_->SetShared(false);
    }
    if (a.cameraReopenRequest.exchange(false)) {
      {
        MutexLock lock(EngineStateMutex);
        options_.cameraName = Choices().cameraName;
        options_.filePath = Choices().filePath;
      }
      source_->Release();
      source_->SetShared(false);
    }

    const bool loopOnly = LoopReplacesSource();
    if (loopOnly) {
      if (!StepLoopWithoutSource()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
    } else {
      SourceStep step;
      if (early && (*early != SourceStep::Picture || source_->IsOpen())) {
        step = *early;
        if (step == SourceStep::Picture) source_->RestartFileClock(i);
      } else {
        step = source_->Step(i, CurrentSourceInputs());
      }
      early.reset();
      if (step == SourceStep::Leave) {
        runFault_ = source_->LeaveReason();
        break;
      }
      if (step == SourceStep::PauseThenRetry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (step == SourceStep::WaitThenRetry) {
        WaitBeforeRetry();
        continue;
      }
      if (step == SourceStep::RetryNow) continue;
      loopFrameClock_ = NowMilliseconds();  // the loop's own clock starts from the last source frame
    }

    a.filePlaying = !loopOnly && source_->IsFile();
    StepUnattended();
    if (!MakeFrame(i, NowMilliseconds())) break;
    // The models no first frame needs load once it is out, off the first frame's processors.
    if (i == 0) faceModels_.StartLateModels();
    ++i;
  }
}

bool Engine::MakeFrame(int i, double t0) {
  faceModels_.JoinLateModels(false);
  lastFrameTimes_.props = lastFrameTimes_.visitor = lastFrameTimes_.body = 0;
  RunScriptedActions(i);  // the "--point" script's actions of this frame
  // The frame's inputs: the atomics, then the choices with a cross-fade asked for meanwhile.
  TakeAtomics();
  Effect effect = options_.plain || !frame_.filtersOn ? MyFace : static_cast<Effect>(frame_.faceKind);
  TakeChoices(i, effect);
  effect = HoldEffectForModel(i, effect);
  // An animal or photo face that is not loaded shows the wearer's own face.
  if (effect == Animal && !figures_.AnimalFaceLoaded()) effect = MyFace;
  if (effect == Photo && !figures_.PhotoFaceReady()) effect = MyFace;
  scene_->Step(frame_.visitorName, frame_.visitorNow, NowMilliseconds());
  ApplyBackgroundChange();
  StepBackground(NowMilliseconds());  // the background video's picture, or the web or window picture
  UpdateModel();

  const bool filters = !options_.plain && frame_.filtersOn;
  const bool withBody = filters && (frame_.bodyless || torso_);
  const bool withScene = filters && (backgroundBitmap_ || frame_.blurBackground || scene_->Shown(frame_.props));
  cutOutFrame_ = i;

  // The person's cut-out runs beside the face tracking: the frame waits for the longer of
  // the two, and both count as tracking.
  if (withBody || withScene) BeginCutOut();
  try {
    TrackPeopleForFrame(effect, i);
    TrackWearerForFrame(effect, i, t0);
  } catch (...) {
    // The worker's job must end before the frame is left; the tracking's error is the one
    // the engine thread reports, so a second one from the cut-out is dropped.
    cutOutStage_->Abandon();
    throw;
  }
  EndCutOut();
  const float tallCutCentre = StepTallCut();
  ApplyLook(effect);
  ApplyPaint(effect, t0);

  const double tc = NowMilliseconds();
  HRESULT hr = ComposeFrame(effect, withBody, withScene, tc);
  if (Failed(hr)) {
    Log("engine: drawing failed (0x%08X)", static_cast<uint32_t>(hr));
    return false;
  }
  const double ts = NowMilliseconds();
  if (Failed(SendFrame(i, tallCutCentre))) {
    Log("engine: readback failed");
    return false;
  }
  const double te = NowMilliseconds();
  lastFrameTimes_.track = tc - t0;
  lastFrameTimes_.draw = ts - tc;
  lastFrameTimes_.send = te - ts;
  lastFrameTimes_.cutOutMade = cutOutMade_;
  statistics_.Add(tc - t0, ts - tc, te - ts, frameFaceUsed_);
  governor_.Step(te - t0, cutOutMade_);
  if (reportStatistics_ && (i + 1) % FrameStatistics::FramesPerLine == 0) ReportStatistics(te);
  return true;
}

void Engine::ReportStatistics(double nowMs) {
  EngineAtomics& a = Atomics();
  a.frameMs = statistics_.Report(nowMs, tracking_->Detector().Runs(), output_->Section().IsOpen());
  a.cameraLinked = output_->Section().IsOpen();
  const CutOutStats cutOut = cutOutStage_->CutOut().TakeStats();
  statistics_.ReportCutOut(cutOut);
  if (SmallFaceDetector* small = faceModels_.SmallFaces()) {
    const SmallFaceStats searches = small->TakeStats();
    int32_t copies = 0;
    double copyMs = 0;
    tracking_->Detector().TakeSmallFaceCopies(copies, copyMs);
    statistics_.ReportSmallFaces(searches.searches, searches.searchMs, searches.pictureMs, copies, copyMs);
  }
  if (CatTracker* cats = faceModels_.Cats()) {
    double lookMs = 0;
    int32_t looks = 0;
    cats->Statistics(lookMs, looks);
    statistics_.ReportCats(tracking_->People().Cats().size(), lookMs, looks);
  }
  statistics_.ReportProps(propsDrawMs_, propsDrawCalls_, frame_.props.size(), scene_->ClipDecoders());
  propsDrawMs_ = 0;
  propsDrawCalls_ = 0;
  const ClipCounters clips = TakeClipCounters();
  statistics_.ReportClips(clips.asked, clips.earlier, clips.notAnswered);
  double armsMs = 0;
  int armDraws = 0;
  arms_.TakeStats(armsMs, armDraws);
  statistics_.ReportArms(armsMs, armDraws);
  statistics_.ReportHead(TakeHeadDrawStats());
  statistics_.ReportCutOutSplit(cutOut);
  int faceMeasured = 0, faceKept = 0;
  tracking_->Wearer().TakeStillCounts(faceMeasured, faceKept);
  statistics_.ReportStill(faceMeasured, faceKept, cutOut.made, cutOut.keptStill);
  statistics_.ReportGovernorKept(cutOut.keptEveryOther);
  statistics_.ReportPaint(painted_.TakeStats());
  statistics_.ReportModelLook(modelLooks_.LookInUse() == OldAge ? "Old age" : "Bold Glamour", modelLooks_.TakeStats());
}

void Engine::Run() {
  try {
    // The models load while the drawing is set up: the first frame waits for those it needs,
    // the optional ones start loading after it and join a few frames later.
    std::future<void> models = std::async(std::launch::async, [this] {
      faceModels_.LoadFaceModels({options_.cpuOnly, options_.threads, options_.matte, true}, ExeFolder());
    });
    if (Failed(InitDrawing())) {
      Log("engine: graphics failed, stopping");
      models.wait();
    } else {
      // The source opens and gives its first picture meanwhile, too.
      std::optional<SourceStep> early;
      if (!LoopReplacesSource()) {
        holdSourceState_ = true;
        early = source_->Step(0, CurrentSourceInputs());
        holdSourceState_ = false;
      }
      models.get();
      statistics_.Start(NowMilliseconds());
      RunFrames(early);
    }
  } catch (const OnnxError& error) {
    Log("engine: face model error: %s", error.what());
  } catch (const std::exception& error) {
    Log("engine: error: %s", error.what());
  }
  modelLooks_.Release();  // its sessions live in the face models' environment
  torso_.reset();
  Atomics().torsoHasFlex = false;
  EndModelLoads();
  faceModels_.Release();
  source_->Release();
  Atomics().filePlaying = false;
  if (!options_.dumpPath.empty() && !output_->DumpWritten() && runFault_.empty())
    runFault_ = "no dump: the run ended before frame " + std::to_string(options_.dumpFrame) + " of --dump-at";
  if (!runFault_.empty()) Log("engine: the run failed: %s", runFault_.c_str());
  Log("engine stopped");
  endedEvent_->Set();
}

HRESULT Engine::PrepareForBenchmark(int width, int height, const uint8_t* pixels) {
  HRESULT hr = InitDrawing();
  if (Failed(hr)) return hr;
  std::vector<uint8_t>& frame = source_->MutableFrame();
  frame.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
  return MakeFrameTargets(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

void Engine::LoadModelsForBenchmark(const std::filesystem::path& folder) {
  faceModels_.LoadFaceModels({options_.cpuOnly, options_.threads, options_.matte}, folder);
  reportStatistics_ = false;
}

std::string Engine::MissingForBenchmark(Effect face, bool assign) const {
  std::string missing;
  if (!faceModels_.FaceModelsLoaded()) missing += "the face models (face_detector.onnx, face_mesh.onnx)\n";
  if (!faceModels_.PersonMaskLoaded()) missing += "the person mask model (person_mask.onnx)\n";
  if (assign && !faceModels_.SmallFaceModelLoaded()) missing += "the small-face model (face_detector_small.onnx)\n";
  const figures::CharacterPicture* character = figures_.Character(face);
  if (character && !character->Loaded())
    missing += "the character's picture, looked for in " + ExeFolder().string() + "\n";
  return missing;
}

bool Engine::MakeFrameForBenchmark(int frameIndex, FrameTimes& times) {
  lastFrameTimes_ = FrameTimes{};
  const bool made = MakeFrame(frameIndex, NowMilliseconds());
  times = lastFrameTimes_;
  return made;
}

HRESULT Engine::ComposeAndSend(int frameIndex) {
  TakeAtomics();
  cutOutFrame_ = frameIndex;
  HRESULT hr = ComposeFrame(MyFace, true, true, NowMilliseconds());
  if (Succeeded(hr)) hr = SendFrame(frameIndex, frame_.verticalCentre);
  return hr;
}

std::shared_ptr<const ManualEvent> EngineStart(const EngineOptions& options) {
  EngineStop();
  g_runFault.clear();
  g_engine = std::make_unique<Engine>(options, video::SystemCameras());
  return g_engine->StartThread();
}

void EngineStop() {
  if (!g_engine) return;
  g_engine->Stop();
  g_runFault = g_engine->RunFault();
  g_engine.reset();
}

std::string EngineRunFault() { return g_runFault; }

void Engine::OpenSectionForBenchmark(const std::string& name) { output_->Section().TryOpen(name); }

CutOutStats Engine::TakeCutOutStatsForBenchmark() { return cutOutStage_->CutOut().TakeStats(); }

PropItem* Engine::LoadProp(const PropPlacement& placement) { return scene_->LoadProp(placement); }

bool Engine::WaitForSceneItems(double milliseconds) { return scene_->WaitForItems(milliseconds); }
