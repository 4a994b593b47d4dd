// The output of each frame: the call picture into the shared frame section, the pictures
// themselves handed to the recording and the live stream, the window's preview, the frame's
// boxes and the dump. The call and window pictures are drawn into buffers of this stage's
// shelf, so that a finished picture goes to the movies as it is. Private to the engine
// module; engine thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/frame_output.h"
#include "media/recorder.h"
#include "platform/core/core.h"
#include "platform/gfx/gfx.h"

// The two pictures a frame draws: the one the call sees, and the window's own.
enum class OutputPicture { Call, Preview };

// What one frame sends: its pictures, drawn and flushed, and the frame's choices that say
// where they go.
struct OutputFrame {
  int frameIndex = 0;
  const gfx::Bitmap* call = nullptr;
  const gfx::Bitmap* preview = nullptr;  // the window's own picture; null: it shows the call's
  bool mirror = false;                   // the output is mirrored
  bool windowTakesFrames = false;
  float tallCutCentre = 0.5f;  // for a tall recording or stream
};

// The hand-over to the recording and the live stream within a send: its time and its
// processor time on the engine thread, ms.
struct OutputTimes {
  double recording = 0;
  double recordingProcessor = 0;
};

class OutputStage {
 public:
  // The dump of "--dump-at": the frame `dumpFrame` is written to `dumpPath`, none when the
  // path is empty.
  OutputStage(std::string dumpPath, int dumpFrame);

  // A 1280 × 720 target over a free buffer of the shelf's for that picture (empty when none
  // could be made).
  gfx::Bitmap NewTarget(OutputPicture which);
  // Before a frame is drawn: a target whose picture was handed over goes onto a free buffer
  // (every frame draws its targets whole, so what the buffer held does not matter), and the
  // canvas drawing on it goes with it.
  [[nodiscard]] HRESULT TakeFreeTargets(gfx::Canvas& canvas, gfx::Bitmap& callTarget, gfx::Bitmap& previewTarget);
  // Sends the frame: the section, the boxes for the window, the dump, the recording and the
  // live stream, the window's preview.
  [[nodiscard]] HRESULT Send(const OutputFrame& frame, const std::vector<ObjectBox>& boxes, OutputTimes& times)
      EXCLUDES(EngineStateMutex);

  FrameSection& Section() { return section_; }
  bool DumpWritten() const { return dumpWritten_; }
  // Why the dump is not there; empty when it was written or not tried yet.
  const std::string& DumpFault() const { return dumpFault_; }

 private:
  // Hands the output picture itself to the current recording and the live stream, when there
  // are; true when one took it, and from then on nothing draws into it again.
  bool FeedRecording(const std::shared_ptr<recorder::Picture>& picture, bool mirror, float tallCutCentre)
      EXCLUDES(EngineStateMutex);
  // Copies the window's picture into the engine's preview buffer, then swaps it in for the window.
  void PublishPreview(const uint8_t* picture, size_t stride) EXCLUDES(EngineStateMutex);
  void DumpFrame(const uint8_t* pixels, size_t stride, const std::filesystem::path& path);

  recorder::PictureShelf outputPictures_;
  std::shared_ptr<recorder::Picture> callPicture_, previewPicture_;
  bool callHandedOver_ = false, previewHandedOver_ = false;  // a movie may still read it
  FrameSection section_;
  std::vector<uint8_t> previewBuffer_;  // filled here, then swapped with the window's preview
  std::string dumpPath_;
  int dumpFrame_ = 0;
  bool dumpWritten_ = false;
  std::string dumpFault_;
};
