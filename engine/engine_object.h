// The engine object and its frame thread. Private to the engine module. Every member is
// touched by the engine thread only, except where a comment names another thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/cutout_compose.h"
#include "engine/engine_state.h"
#include "engine/frame_output.h"
#include "engine/frame_stats.h"
#include "engine/preview_boxes.h"
#include "engine/tall_cut.h"
#include "engine/torso.h"
#include "figures/presenter_arms.h"
#include "engine/video_source.h"
#include "figures/figures.h"
#include "heads3d/head_drawing.h"
#include "media/media.h"
#include "media/unattended.h"
#include "platform/gfx/gfx.h"
#include "vision/cutout.h"
#include "vision/looks.h"
#include "vision/tracking.h"
#include "vision/vision.h"

// A person in the camera picture as the cut-out of the own body sees them: the face's centre
// and its width, camera pixels.
struct BodyCircle {
  float x = 0, y = 0, r = 0;
};

// Where the camera's own people come back over the room when the wearer's body is cut out:
// clip rectangles in camera pixels, in horizontal bands cut at the chins of the floating
// people (those whose bodies are drawn anew), around each kept person except below a
// floating person's chin.
std::vector<gfx::Rect> OtherBodyClips(std::span<const BodyCircle> kept, std::span<const BodyCircle> floating,
                                      float frameWidth, float frameHeight);

// The part of a picture of the source's size (sourceWidth × sourceHeight) fitted centred into
// a target of targetWidth × targetHeight, narrowed around the centre (fractions, clamped so the
// part stays inside) by the zoom (1 or below: the whole picture); in target units.
gfx::Rect SourceCropRect(float sourceWidth, float sourceHeight, float zoom, float centreX, float centreY,
                         float targetWidth, float targetHeight);

// Where the cut-out person is moved to, in camera frame pixels (frameWidth × frameHeight):
// the fit's scale (held to 0.1 .. 1.5) and turn (radians, clockwise) about the middle of the
// scaled picture with the feet as the anchor, then its x and y in frame widths to the right
// and up. The identity for the fit 1, 0, 0, 0.
gfx::Matrix SubjectTransform(const ItemFit& fit, float frameWidth, float frameHeight);

// What one frame's composition draws, decided at its top from the frame's inputs, its mask and
// the pictures at hand; read-only while the frame is drawn.
struct FramePlan {
  Effect effect = MyFace;        // the wearer's face
  bool maskMade = false;         // this frame's person mask is at hand
  bool masked = false;           // the person is drawn through the mask (a benchmark may force it)
  bool bodyCut = false;          // the wearer's own body is cut out
  bool blurred = false;          // the room behind the person is blurred
  bool onePass = false;          // the person goes onto the room in one pass over the pixels
  bool splitPreview = false;     // the window gets a picture of its own, its background mirrored
  bool subjectMoved = false;     // the person is moved over a background picture
  gfx::Matrix subjectTransform;  // that move, in camera frame pixels
  gfx::Matrix personTransform;   // the move, then camera frame to output
  // The art layer: the window's picture shows some art its own way (figures::ArtLayer).
  bool artLayer = false;
  bool artArms = false;  // arms reach for the pointer on it
  bool artFlip = true;   // animal faces that ask for it are mirrored on it
};

// What the drawing of one frame has done so far that its later steps go by; made fresh at the
// top of each composition.
struct FrameDrawn {
  // The art layer: the plan's part (on, armsOn, flip, target) and whether it has begun.
  figures::ArtLayer artLayer;
  bool bandPending = false;  // the person's edge band waits for each picture's own background
  gfx::Matrix bandTransform;
  bool headLaid = false;   // headBitmap_ holds this frame's head
  bool headDrawn = false;  // the head was drawn under the worn items
};

class CutOutStage;
class TrackingStage;
class UnattendedStage;
class OutputStage;
struct CutOutDone;
class SceneStage;
struct PropItem;

class Engine final : public SourceHost {
 public:
  explicit Engine(const EngineOptions& options, video::CameraSystem& cameras);
  ~Engine() override;

  // The first thread: copies the options into the choices and starts the engine thread.
  std::shared_ptr<ManualEvent> StartThread();
  // The first thread: sets the stop flag and joins the engine thread.
  void Stop();

  // The frame road without pacing or a source, for the benchmarks: the drawing set-up, a
  // camera frame of the given size, and one frame composed and sent.
  [[nodiscard]] HRESULT PrepareForBenchmark(int width, int height, const uint8_t* pixels);
  [[nodiscard]] HRESULT ComposeAndSend(int frameIndex);
  std::vector<uint8_t>& CameraFrameForBenchmark() { return source_->MutableFrame(); }
  void OpenSectionForBenchmark(const std::string& name = ipc::ScopedObjectName(vcam::SectionName));
  void SetBackgroundForBenchmark(gfx::Bitmap background) {
    backgroundBitmap_ = std::move(background);
    ++backgroundGeneration_;
  }
  void SetMaskedForBenchmark(bool masked) { forceMasked_ = masked; }
  void SetBlurForBenchmark(bool blurred) { forceBlurred_ = blurred; }
  // Tests compare the one-pass composition of the cut-out with the layered drawing.
  void SetOnePassCompositionForTest(bool on) { onePassComposition_ = on; }
  // The whole-frame benchmark: the models from `folder`, then frames made as the frame loop
  // makes them (the camera frame filled by the caller), without the statistics lines.
  void LoadModelsForBenchmark(const std::filesystem::path& folder);
  // What a benchmark of this face (Assign mode: with the small faces) needs and the engine
  // did not load, one name a line; empty when all is there.
  std::string MissingForBenchmark(Effect face, bool assign) const;
  struct FrameTimes {
    double track = 0, draw = 0, send = 0;
    bool cutOutMade = false;
    double cutOut = 0;  // the cut-out's own time, when it ran this frame
    double props = 0, visitor = 0, body = 0;  // inside draw: the scene items and the torso with its arms
    double head = 0;                          // inside draw: the worn 3D head
    double recording = 0;                     // inside send: the hand-over to the recording and the live stream
    double recordingProcessor = 0;            // the same hand-over's processor time on the engine thread
  };
  bool MakeFrameForBenchmark(int frameIndex, FrameTimes& times);
  // The cut-out's sums since the last call; resets them.
  CutOutStats TakeCutOutStatsForBenchmark();

  // SourceHost, called by the video source on the engine thread.
  [[nodiscard]] HRESULT MakeFrameTargets(uint32_t width, uint32_t height) override;
  void SourceOpened() override;
  void SetSourceState(int32_t state) override;
  int32_t SourceState() const override;
  void PublishCameraInUse(const std::string& name) override;
  void PublishFileProblem(const std::string& text) override;
  void PublishCameraWidths(const std::vector<int32_t>& widths) override;
  bool StopRequested() const override { return stopFlag_.load(); }
  // Read after Stop: the engine thread has ended.
  const std::string& RunFault() const { return runFault_; }
  double Now() override { return NowMilliseconds(); }
  void Sleep(double milliseconds) override;

 private:
  void Run();
  // `early` is the source's first step when it was taken before the loop (while the models
  // loaded).
  void RunFrames(std::optional<SourceStep> early);
  // One frame from the choices snapshot to the send, with t0 its start after the source
  // read; false when the frame loop must end.
  bool MakeFrame(int frameIndex, double t0);
  // Every 90 frames: the statistics lines, the average frame time and the section's state.
  void ReportStatistics(double nowMs);
  // Waits up to 2 s in steps of 100 ms, ending early on a stop or a camera re-open request.
  void WaitBeforeRetry();
  SourceInputs CurrentSourceInputs() const;
  // The frame's copy of the atomics and its requests, at the top of the frame (FrameInputs).
  void TakeAtomics();
  // The per-frame copy of the choices, under EngineStateMutex, and a cross-fade asked for
  // meanwhile.
  void TakeChoices(int frameIndex, Effect effect) EXCLUDES(EngineStateMutex);
  void ApplyBackgroundChange();

  // Drawing set-up and pictures.
  [[nodiscard]] HRESULT InitDrawing();
  [[nodiscard]] HRESULT LoadPicture(const std::filesystem::path& path, gfx::Bitmap& bitmap, std::vector<uint8_t>* pixels,
                      int& width, int& height);

  // Composition: the frame's plan, then its drawing in order.
  [[nodiscard]] HRESULT ComposeFrame(Effect effect, bool withBody, bool withScene, double timeMs) EXCLUDES(EngineStateMutex);
  // The plan of a frame of that effect, with its mask made or not.
  FramePlan PlanComposition(Effect effect, bool withBody, bool withScene, bool maskMade);
  // The person cut-out over this frame, made here; true when the mask bitmap holds this
  // frame's mask.
  bool MakeCutOut();
  CutOutSettings CurrentCutOutSettings() const;
  // The frame loop: starts this frame's cut-out on the worker before the tracking, and
  // takes its result after it (kept for the composition in preparedCutOut_).
  void BeginCutOut();
  void EndCutOut();
  // A cut-out's result told to the frame: the keyed camera picture, the cut-out's time;
  // whether the mask was made.
  bool TakeCutOutDone(const CutOutDone& done);
  // The edge blend: copy the drawn background, then lay its blur over the person's border.
  void BeginBackgroundBlur();
  void DrawBackgroundBlur(const gfx::Matrix& transform, const gfx::Brush* extra);
  void DrawCameraThroughMask(const FramePlan& plan, FrameDrawn& drawn);
  void TakeEmptyRoomRequests();
  gfx::Matrix MaskToCamera() const;
  void DrawRoom(const gfx::Bitmap& room, bool blurred);
  // The background picture over the whole call picture, through the slide view.
  void DrawBackgroundPicture();
  void EaseSlideView();
  // The cut-out person over the background picture or the blurred room in one pass over the
  // call picture's pixels, and with a split preview the same person over the mirrored
  // background into the preview picture in that pass; the camera frame and the mask of this
  // frame are at hand.
  void ComposeCutOutInOnePass(const FramePlan& plan);
  // The camera, mask, band and the person's place of this frame, for the one-pass composition.
  void FillPersonLayers(const FramePlan& plan, CutOutLayers& layers, bool edge) const;
  // A still background blurred for the edge band, made anew only when it or the band's
  // deviation changed; empty when it cannot be made.
  ComposePlane BandBlurOf(const gfx::Bitmap& background, LowResolutionBlur& blur, bool& blurCurrent, float& blurSigma,
                          float sigma);
  // The background picture scaled to the output through the slide view's source rectangle,
  // kept while neither changes.
  const gfx::Bitmap& ScaledBackground(const gfx::Rect& source);
  // The scaled background mirrored left to right, kept while the scaled one is.
  const gfx::Bitmap& MirroredBackground(const gfx::Rect& source);
  // Makes the preview picture and the layer over the background on first use; false when
  // there is no memory for them.
  bool EnsureLayerTargets();
  // Whether this frame's picture for the window is shown: the window takes frames, a
  // recording or a live stream runs, or the frame is dumped.
  bool PreviewShown() const;
  // The preview picture's background: the background picture mirrored, so that the window
  // and the recording, which mirror the whole picture again, show it the right way round.
  void DrawMirroredBackground();
  // Sends the drawing over the background to the clear layer that both pictures get.
  void BeginLayerOverBackground();
  // Lays the layer over the call picture, then over the preview's mirrored background
  // (drawn here unless the one-pass composition made it).
  void FinishPreviewPicture(const FrameDrawn& drawn, bool drawBackground);
  void DrawFadeOnPreview(float weight);
  gfx::Rect SourceCropRect(float width, float height) const;

  // The wearer's face for frame i: tracked when the frame needs it, held for a while when
  // lost; leaves it in frameFace_ / frameFaceUsed_.
  void TrackWearerForFrame(Effect effect, int frameIndex, double frameStart);
  // The painted face on the wearer's own face, in the camera frame, once the frame's
  // cut-out no longer reads it.
  void ApplyPaint(Effect effect, double nowMs);
  // The chosen look on the wearer's own face, in the camera frame, before the painted face.
  void ApplyLook(Effect effect);
  // The other people of frame i, before the wearer: whether small faces take part, the Assign
  // click with its answer and the people boxes of Assign mode.
  void TrackPeopleForFrame(Effect effect, int frameIndex);
  // The wearer's choices put something on the face, so tagged people wear it too.
  bool ShowsFilter(Effect effect) const { return effect != MyFace || ItemsWorn(); }
  // Some worn-item slot holds a catalogue item this frame (never with "--plain" or the
  // filters off).
  bool ItemsWorn() const;
  // The frame's catalogue row of each worn-item slot, -1 for none.
  std::array<int32_t, 4> WornRows() const;
  bool FaceNeeded(Effect effect) const;
  CameraPicture CurrentPicture() const;
  // While the output is tall: the cut's centre for this frame, from the face tracked in it
  // and the place a drag asked for; published for the recording and the window, and returned
  // (the frame's own when the output is wide).
  float StepTallCut();

  // Output.
  // The tall cut's centre goes to a tall recording or stream.
  [[nodiscard]] HRESULT SendFrame(int frameIndex, float tallCutCentre) EXCLUDES(EngineStateMutex);
  // The output stage: the section, the recording's hand-over, the window's preview and the
  // dump. The call and window pictures are drawn into buffers of its shelf; they lie under
  // callTarget_ and previewTarget_, and the stage is declared before them so that they
  // outlive the bitmaps over them.
  std::unique_ptr<OutputStage> output_;
  // Keeps the last frame sent for a cross-fade from it (none before the first frame).
  void StartCrossFade(int frameIndex) EXCLUDES(EngineStateMutex);

  EngineOptions options_;
  // Why the run failed (no source, a dump not written); engine thread until it has ended.
  std::string runFault_;
  std::thread thread_;
  std::atomic<bool> stopFlag_{false};  // set by Stop on the first thread
  std::shared_ptr<ManualEvent> endedEvent_;

  // The video source and the camera frame it fills.
  std::unique_ptr<VideoSource> source_;
  int frameWidth_ = 0;
  int frameHeight_ = 0;

  // Drawing device.
  gfx::Canvas canvas_;
  gfx::Bitmap callTarget_;    // 1280 × 720: the picture the call sees
  gfx::Bitmap cameraBitmap_;  // over the camera frame's pixels
  gfx::Bitmap backgroundBitmap_;
  gfx::EffectScratch roomBlurScratch_;
  gfx::Matrix frameTransform_;

  std::string loadedBackgroundName_;
  float slideZoom_ = 1, slideCentreX_ = 0.5f, slideCentreY_ = 0.5f;

  PreviewBoxes boxes_;  // the items drawn in this frame
  // Records the person You over a background picture, where the camera shows them.
  void RecordSubjectBox(const FramePlan& plan);
  // Where the last composition placed the person; the tall cut of the next frame follows it.
  gfx::Matrix subjectTransform_;

  // Output: the cross-fade.
  gfx::Bitmap fadeSnapshot_;
  gfx::Bitmap fadePreviewSnapshot_;  // the window's own picture at the fade's start
  bool fadePreviewTaken_ = false;
  // The window's own picture, when it differs from the call's: with the mirror on over a
  // background picture it has the background mirrored and the rest as in the call picture.
  gfx::Bitmap previewTarget_;
  gfx::Bitmap personLayer_;  // what lies over the background, laid over both pictures
  bool previewSeparate_ = false;  // previewTarget_ holds the window's own picture of the last frame
  // The art layer of a frame: the layer over the background once more, for the window's
  // picture, with the art that must differ there drawn again (the arms reaching for the
  // pointer as the window shows it, animal faces that must read the right way round). Its
  // target is personArtLayer_ over a split preview, else the preview picture itself.
  gfx::Bitmap personArtLayer_;
  bool artFlipOff_ = false;  // "QV_NO_ART_FLIP", read when the engine is made
  // While the source's first step is taken ahead of the loop, its state is kept back and told
  // when the frames begin: "running" means frames come.
  bool holdSourceState_ = false;
  std::optional<int32_t> heldSourceState_;
  // Whether this frame's arms reach for the pointer on the art layer.
  bool ArmsWantArtLayer(const FramePlan& plan) const;
  // Merges the frame drawn so far into the art layer, once a frame; where the canvas draws
  // onto neither picture of the frame, the frame has no art layer.
  void FinishArtLayer(const FramePlan& plan, figures::ArtLayer& artLayer);
  double fadeStart_ = -1;
  double fadeShown_ = -1;
  float fadeWeight_ = 0;

  // Governor and statistics.
  FrameGovernor governor_{GovernorEnabled(), GovernorSlowMs()};
  FrameStatistics statistics_;
  bool cutOutMade_ = false;  // the last frame composed drew the person through the mask
  bool forceMasked_ = false;
  bool forceBlurred_ = false;  // a benchmark's blurred room
  bool reportStatistics_ = true;
  FrameTimes lastFrameTimes_;

  // ---- Vision: the face models and the wearer's tracking. Engine thread only.
  FaceModels faceModels_;
  std::unique_ptr<TrackingStage> tracking_;
  PaintedFace painted_;
  TouchUp touchUp_;
  ModelLooks modelLooks_{faceModels_, ExeFolder()};
  // The wearer's face of this frame, which the composition reads; used only when
  // frameFaceUsed_ is set.
  Face frameFace_;
  bool frameFaceUsed_ = false;
  // The face tracked in this frame, as the tall cut sees it (also when the frame does not
  // use it): found, its centre and its width in camera pixels.
  struct TallCutFace {
    bool found = false;
    gfx::Point centre;
    float width = 0;
  } tallCutFace_;
  CutCentreState cutCentre_;
  float placeAsked_ = -1;  // a drag's place for the tall cut, taken by its next step; -1 none

  // ---- Person cut-out: the stage with the mask and the learned room; the background blur
  // and the captured room. Engine thread only.
  std::unique_ptr<CutOutStage> cutOutStage_;
  std::optional<bool> preparedCutOut_;  // the frame's cut-out result, made before the composition
  gfx::Bitmap blurSource_;
  gfx::Bitmap emptyRoomBitmap_;  // the room captured on the user's request
  // The one-pass composition's pictures: the scaled background and its generation (raised
  // whenever backgroundBitmap_ may have new pixels), the blurred room, the band's blur.
  bool onePassComposition_ = true;
  gfx::Canvas backgroundCanvas_;
  gfx::Bitmap scaledBackground_;
  int64_t backgroundGeneration_ = 0;
  int64_t scaledGeneration_ = -1;
  gfx::Rect scaledSource_;
  int64_t scaledVersion_ = 0;  // raised whenever scaledBackground_ is drawn anew
  gfx::Bitmap mirroredBackground_;
  int64_t mirroredVersion_ = -1;
  LowResolutionBlur mirroredEdgeBlur_;
  bool edgeBlurOfMirrored_ = false;
  float mirroredBlurSigma_ = 0;
  LowResolutionBlur roomBlur_, edgeBlur_;
  bool edgeBlurOfBackground_ = false;  // edgeBlur_ holds the scaled background's blur
  float edgeBlurSigma_ = 0;
  bool blurReady_ = false;
  int32_t cutOutFrame_ = 0;    // the index of the frame being composed, for the keyer

  // ---- Person drawing: the wearer's face drawn by the figures module. Engine thread only.
  // What one person-drawing call borrows from this frame.
  figures::PersonScene PersonSceneForFrame(const FramePlan& plan, FrameDrawn& drawn);
  // The wearer with the face that the effect chooses, drawn over the scene.
  void DrawWearer(double timeMs, const FramePlan& plan, FrameDrawn& drawn);
  // With the wearer's body cut out: the people who keep their bodies come back from the
  // camera through the person mask.
  void RestoreOtherBodies(std::span<const BodyCircle> kept, std::span<const BodyCircle> floating,
                          const gfx::Matrix& transform);
  void RestoreOtherBodiesForFrame(const FramePlan& plan);
  // Each tagged person, tracked and drawn with their own per-face state swapped in.
  void DrawTaggedPeople(double timeMs, const FramePlan& plan, FrameDrawn& drawn);
  // Exchanges the engine's per-face state (tracking flag, crop, smoothing, winks, googly
  // eyes) with the person's.
  void SwapTracking(TaggedPerson& person, figures::PersonTracking& drawing);
  // The drawing state of each tagged person by its id; made fresh for a new person.
  figures::PersonTracking& TaggedDrawing(uint32_t id);

  figures::Figures figures_;
  // The animal face loaded for the frame's choice, reloaded when the chosen name changes.
  void LoadChangedAnimalFace();
  std::string loadedAnimalFaceName_;
  // The photo face of the frame's choice: loaded when the chosen path changes (between
  // frames: the load borrows the face models, the mesh and the cut-out), remasked when its
  // neck or long-hair value changes.
  void LoadChangedFacePicture();
  std::unique_ptr<figures::FacePicture> LoadFacePicture(const std::string& path);
  std::string loadedFacePath_;
  MicrophonePeakMeter microphonePeak_;
  float microphoneLevel_ = 0;
  std::vector<std::pair<uint32_t, figures::PersonTracking>> taggedDrawing_;
  int32_t figuresFrame_ = 0;     // frames composed, for the skin samples' pacing

  // ---- Choices, background and scripted actions. Engine thread only.
 public:
  // The microphone's level 0..1 with a falling hold: "--loud" when it is 0 or more, else
  // the default microphone's peak, 0 at -60 dBFS and below. Engine thread (and tests).
  float MicrophoneLevel();
  // For tests and benchmarks, without a source: the frame's choices snapshot and background
  // change, then the background step at nowMs, as the frame loop runs them.
  void StepChoicesAndBackground(int frameIndex, Effect effect, double nowMs);

 private:
  // The background video's picture and sound, and the web or window picture, once a frame.
  void StepBackground(double nowMs);
  [[nodiscard]] HRESULT OpenBackgroundVideo(const std::string& path);
  void CloseBackgroundSound();
  // The background video's sound, kept in step with its picture; shown: the video shows;
  // nowMs: the frame's time, by which a sound that never gets ready is given up.
  void BackgroundSoundStep(bool shown, double nowMs);
  void TakeBackgroundFrame();

  // ---- Unattended mode: the loop's stage, and the loop's own frames while it replaces the
  // source. Engine thread only.
 public:
  // Once a frame, after the frame's picture is in the camera frame and before tracking.
  void StepUnattended();

 private:
  // Whether the loop plays in place of a source that is off or gone.
  bool LoopReplacesSource() const;
  // The loop's own frame: the camera frame sized to the loop and the loop's own 30 frames a
  // second; false when the frame could not be made.
  bool StepLoopWithoutSource();

  std::unique_ptr<UnattendedStage> unattended_;
  double loopFrameClock_ = 0; // milliseconds: the frame clock while the loop plays without a source

  FrameInputs frame_;  // this frame's inputs, taken at its top (TakeAtomics, TakeChoices)

  // ---- Props and the room visitor: the scene's stage. Engine thread only.
 public:
  // The loaded prop of a placement; null while it is being read or when it cannot be.
  PropItem* LoadProp(const PropPlacement& placement);
  // Waits (up to `milliseconds`) until the scene's loader has nothing left to read and takes
  // what it read; for tests and benchmarks that need every item in place.
  bool WaitForSceneItems(double milliseconds);

 private:
  std::unique_ptr<SceneStage> scene_;
  double propsDrawMs_ = 0;
  int32_t propsDrawCalls_ = 0;

  // ---- The torso under the wearer's head, its gestures and the presenter's arms. Engine
  // thread only; the pointer, the presenter switches and the requests are atomics.
 public:
  // Replaces the torso; an empty name leaves none. Reads its files on this thread.
  void LoadTorso(const std::string& name);
  bool TorsoLoaded() const { return torso_ != nullptr; }
  // The body step of the wearer's drawing (figures::PersonScene::drawBody).
  void DrawPersonBody(figures::BodyStep& step, const FramePlan& plan, FrameDrawn& drawn);
  // For tests: the gestures' random source.
  void SeedBody(uint32_t seed) { body_.random.seed(seed); }

 private:
  // The torso's arms and the torso itself, in the frame's pass or on the art layer; the body
  // gives how the head moves with its neck.
  void DrawTorsoArms(const gfx::Matrix& body, const gfx::Matrix& person, float size, float roll, bool artPass);
  std::optional<gfx::Matrix> DrawBody(const gfx::Matrix& body, const gfx::Matrix& person, double now, bool artPass);
  // The presenter's arms from a face's shoulders (figures::PersonScene::drawArms).
  void DrawFaceArms(const figures::FaceArms& arms, bool artPass);
  // The pointer in the y-up space of a transform's input, while it shows. It is given on the
  // picture the user sees, which the window mirrors when the output is: the frame's pass
  // mirrors it back, the art layer (which the window mirrors too) takes it as it is.
  std::optional<gfx::Point> PresenterPointerAt(const gfx::Matrix& transform, bool artPass = false) const;

  std::unique_ptr<Torso> torso_;
  std::string loadedTorsoName_;
  BodyState body_;
  bool pointerPressAsked_ = false;  // the pointer was pressed; taken by the body's next step
  bool flexAsked_ = false;          // the signature move, waiting until the body can start it
  BodyFrame bodyShown_;  // what the frame's pass of the body showed this frame
  figures::PresenterArms arms_;
  figures::ArmPassState armPass_, artArmPass_;  // the frame's arms and the art layer's
  struct FullLengthFollow {
    bool valid = false;
    std::string torso;
    double timeMs = 0;
    float x = 0, y = 0, size = 0;
  } follow_;

  // ---- The 3D head: the worn model and the load of a new choice. Engine thread only; a
  // load's thread shares only its ModelJob, under the job's mutex.
 public:
  // Once a frame after the choices: starts a load when the chosen model changed, and swaps a
  // finished load's model in. Engine thread (and tests).
  void UpdateModel();
  const HeadModel3D* WornModel() const { return model_.get(); }
  // The loads' threads, cancelled and joined; before the engine's models go.
  void EndModelLoads();
  // Once a frame: the face search that the cut editor's current load asks for, with the
  // engine's face models (engine_cut_edit.cpp).
  void ServeHeadFind();

 private:
  void StartModelJob(const std::string& name);
  void FinishModelJob(ModelJob& job);
  void JoinEndedModelLoads();

 public:
  // Once a frame after the choices, before UpdateModel: the frame's effect, which is the
  // previous frame's while a 3D head wanted on the wearer's own face is not loaded yet, so the
  // person keeps the face they had instead of showing the bare face for the seconds a load
  // takes. Logs "model hold: on/off (frame n)" when the hold begins and ends. Engine thread.
  Effect HoldEffectForModel(int frameIndex, Effect effect);

 private:
  Effect heldEffect_ = MyFace;  // the effect of the previous frame
  bool modelHold_ = false;

  std::shared_ptr<ModelJob> modelJob_;  // the load of the current choice, none when settled
  struct ModelLoadThread {
    std::shared_ptr<ModelJob> job;
    std::thread thread;
  };
  std::vector<ModelLoadThread> modelLoads_;  // started loads not yet joined, the cancelled ones too
  std::string loadedModelName_;  // the choice loaded last
  int32_t seenModelChange_ = 0;
  std::unique_ptr<HeadModel3D> model_;
  HeadDrawnAt headDrawnAt_;  // written by DrawModelNow, read by the next frame's body

  // ---- Drawing the worn head once a frame. Engine thread only.
 public:
  // Draws the worn model on the face of this frame under `transform` (camera frame to output),
  // after UpdateModel, with room past the camera picture's edge when `wideMargins`; true when
  // headBitmap_ holds the head drawn (nothing without a model or a face).
  bool DrawModelNow(const gfx::Matrix& transform, bool wideMargins);
  // Whether a frame of this effect shows a 3D head on the wearer's face.
  bool FrameWantsHead(Effect effect) const;
  // The head drawing's path and pose, for tests and benchmarks.
  HeadDrawing& HeadDrawingForTests() { return headDrawing_; }
  // The 3D head's drawing sums since the last call; resets them.
  HeadDrawStats TakeHeadDrawStats();

 private:
  HeadDrawing headDrawing_;
  HeadDrawStats headStats_;
  FaceLight headLight_;
  gfx::Bitmap headBitmap_;
  gfx::Rect headPlace_, headSource_;  // where the last head drawn lies in headBitmap_'s pixels
  // Lays the head drawn this frame once more, onto the canvas's current target.
  void LayHeadDrawn(const gfx::Matrix& transform);
  // The head of this frame, drawn when it is wanted and not drawn yet, and laid again on the
  // art layer when that has begun.
  void DrawHeadOverWearer(const FramePlan& plan, FrameDrawn& drawn);

  BackgroundVideo backgroundVideo_{Atomics().background};
  videosound::Playback backgroundSound_;
  bool backgroundSoundOpen_ = false;
  bool backgroundSoundLogged_ = false;   // "its sound plays" was logged
  bool backgroundSoundPlaying_ = false;
  double backgroundSoundOpenTime_ = 0;   // NowMilliseconds
  double backgroundSoundVolume_ = -1;    // last given to the sound
  int32_t backgroundDeviceChange_ = -1;  // the mix's output-device changes last applied
  std::string backgroundSoundPath_;
  int64_t uploadedGeneration_ = -1;  // the BackgroundFrame generation last taken; -1 after a change
};
