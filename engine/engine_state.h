// The engine's process-wide state: the user's choices guarded by EngineStateMutex, the atomic
// values read where they are used, and the one-shot requests taken by atomic exchange.
// Private to the engine module; other modules go through engine.h.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "engine/engine.h"
#include "engine/video_source.h"

// Guards EngineChoices and what the engine publishes back. The engine thread holds it only
// while it copies the choices once a frame; the setters hold it for a copy.
extern std::mutex EngineStateMutex;

// Fields under EngineStateMutex.
struct EngineChoices {
  std::string cameraName;
  std::string filePath;
  std::array<std::string, 4> wearNames;
  std::array<ItemFit, 4> wearFits;
  ItemFit faceFit;
  ItemFit bodyFit;
  ItemFit subjectFit;
  std::string torsoName;
  std::string paintName;
  std::string modelName;
  ModelFit modelFit;
  int32_t modelBudget = 0;
  int32_t modelBudgetGeneration = 0;
  std::string visitorName;
  ItemFit visitorFit;
  std::vector<PropPlacement> props;
  std::string backgroundName;
  std::string customFacePath;
  std::string animalFaceName;
  std::string pointScriptText;  // the "--point" script as given

  // Published by the engine.
  std::string cameraInUse;
  std::vector<int32_t> cameraWidths;
  std::vector<ObjectBox> objectBoxes;
};
EngineChoices& Choices();

// Atomic values, read directly by the code that uses them.
struct EngineAtomics {
  std::atomic<int32_t> faceKind{Murrel};
  std::atomic<int32_t> shapeFaces{0};
  std::atomic<bool> filtersOn{true};
  std::atomic<bool> mirror{true};
  std::atomic<bool> bodyless{false};
  std::atomic<bool> blurBackground{false};
  std::atomic<int32_t> look{NoLook};
  std::atomic<bool> masculine{false};
  std::atomic<float> edge{0.35f};
  std::atomic<float> edgeBlend{0.5f};
  std::atomic<bool> greenScreen{false};
  std::atomic<int32_t> screenColour{0};
  std::atomic<float> keyStrength{0.5f};
  std::atomic<bool> smallFaces{true};
  std::atomic<bool> presenter{false};
  std::atomic<bool> pointingArms{true};
  std::atomic<float> pointX{-1.0f};
  std::atomic<float> pointY{-1.0f};
  std::atomic<bool> pointing{false};
  std::atomic<float> slidePage{1.0f};
  std::atomic<float> slideA{0.5f};
  std::atomic<float> slideB{0.5f};
  std::atomic<bool> vertical{false};
  std::atomic<bool> verticalFollow{false};
  std::atomic<bool> turnOtherWay{false};
  std::atomic<bool> sourceOff{false};
  std::atomic<int32_t> sourceState{0};
  std::atomic<int32_t> cameraQuality{0};

  // Published by the engine.
  std::atomic<bool> filePlaying{false};
  std::atomic<bool> fileSoundPlaying{false};
  std::atomic<float> frameMs{0.0f};
  std::atomic<bool> cameraLinked{false};
  FilePlayState file;  // pause, seek request, position and duration of the video-file source

  // One-shot requests.
  std::atomic<bool> cameraReopenRequest{false};
  std::atomic<bool> sourceReopenRequest{false};
  std::atomic<bool> crossFadeRequest{false};
};
EngineAtomics& Atomics();

// The latest output frame kept for the window, under EngineStateMutex; `previewPending` says
// that a new-frame notice is on its way and not yet answered.
struct PreviewFrameState {
  std::vector<uint8_t> pixels;
  bool isNew = false;
  std::atomic<bool> previewPending{false};
  std::atomic<bool> notifyWindowSet{false};  // a window wants new-frame notices
};
PreviewFrameState& PreviewFrame();
