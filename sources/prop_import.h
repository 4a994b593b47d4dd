// Prop import: a picture or a short video of one object in front of a flat green or blue
// background (or a picture that is already transparent) becomes one of the user's own props:
// "prop_<name>.mp4" (a stacked clip, colour over opacity) or "prop_<name>.png" with its
// "prop_<name>.json" in the props folder, and "thumb_prop_<name>.jpg" in the thumbnails folder.
// The engine reads them back like any other prop.
//
// Threads: Make runs whole on the thread that calls it (the import's worker, or the headless
// prop test) and shares nothing with other threads; the progress function is called on that
// thread. OwnPropThread is the worker's body; it reaches the window only by posting to it.
// Failures: every failure of reading, keying or writing comes back as one text a user can
// read, in Result::error; nothing here throws for a bad file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace propimport {

// One picture: BGRA with straight alpha, rows of width × 4 bytes, top row first. Frames read
// from a video carry alpha 255; a picture keeps the alpha it was decoded with.
struct Frame {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};

// What one import made. The prop's files are "prop_" + name + ".*" and its thumbnail
// "thumb_prop_" + name + ".jpg". On failure `error` holds the user's text; name and title are
// filled then too.
struct Result {
  std::string name;   // "yours_" + the name made from the file
  std::string title;  // shown to the user and written into the description
  std::string note;   // empty, or a warning for a prop that touches the picture's edge
  std::string error;  // empty on success
};

// A fraction 0..1 of the work done.
using Progress = std::function<void(double)>;

// One whole import of `file` into propsFolder (created with its parents when missing) with the
// thumbnail in thumbsFolder. Every file is written under a temporary name and renamed once
// whole, so an import that fails leaves no half-written file behind.
Result Make(const std::filesystem::path& file, const std::filesystem::path& propsFolder,
            const std::filesystem::path& thumbsFolder, const Progress& progress);

// ---------------------------------------------------------------------------------------
// The writers, also used on their own.

enum class Container { Png, Jpeg };
enum class PixelFormat {
  Bgra32,  // rows of width × 4 bytes, straight alpha
  Bgr24,   // rows of width × 3 bytes, opaque
};
// Writes a picture file atomically; false on any failure (nothing is left then).
bool WritePicture(const std::filesystem::path& path, Container container, PixelFormat format, const uint8_t* pixels,
                  int32_t width, int32_t height);

// Writes the stacked clip of the frames (each frameW × frameH × 4 bytes, straight alpha) at fps
// frames a second: H.264 (Baseline) in MP4, each picture frameW rounded up to even wide and
// twice frameH rounded up to a multiple of 8 high, the colour in the top half and the opacity
// as grey from the middle row on, black elsewhere. Written under a temporary name and renamed
// over the path; false on any failure, with nothing left.
bool WriteStackedClip(const std::vector<std::vector<uint8_t>>& frames, int32_t frameW, int32_t frameH,
                      const std::filesystem::path& path, double fps);

// ---------------------------------------------------------------------------------------
// The import worker of the window.

// The result as it travels to the window: the block of the message's wParam 0.
struct ResultBlock : ui::PostedBlock {
  Result result;
};

// What the window hands the worker. The window's handler of `message` gets, in this order:
// any number of posts with wParam 1 and lParam the percent done (0..100, each value once), then
// one post with wParam 0 and a ResultBlock (the window owns it once the post succeeded).
struct OwnPropJob {
  std::filesystem::path file;
  ui::WindowHandle window;
  uint32_t message = 0;
  std::filesystem::path propsFolder;   // the Packs folder's "props"
  std::filesystem::path thumbsFolder;  // the Packs folder
};

// The worker thread's body: runs Make on the job and posts its progress and result. The
// thread is started detached and lives for one import; it owns the job. When the window is
// gone, the result is freed here.
void OwnPropThread(std::unique_ptr<OwnPropJob> job);

}  // namespace propimport
