// The window background's pieces that its tests reach: the listing rule on one window, the
// app names, and the picture arithmetic. Private to sources/.
#pragma once

#include <functional>

#include "sources/sources.h"

namespace winbg {

// The listing's state while it looks at each window of the window manager's list.
struct CollectContext {
  std::vector<WindowInfo> windows;
  int32_t ownProcess = 0;  // this program's process id: its own windows are never offered
  int32_t dpi = 96;
  // Where the owner's executable lives, and the application name for it; the system's by
  // default (tests put their own).
  std::function<std::string(int32_t pid)> executablePath;
  std::function<std::string(const std::string& path, const std::string& windowClass)> appName;
};
// Appends the window to the context's list when it may be shown.
void CollectWindow(const desktop::ClientWindow& window, CollectContext& context);
// The listing with the system's executables and app names; false when no X server answers.
bool CollectWindows(CollectContext& context);

// The app name of an executable: its desktop entry's name with trailing blanks removed,
// else the file name before its last "." with a capital first letter. Cached per full path
// for the life of the process.
std::string AppName(const std::string& executablePath, const std::string& windowClass);
// The rule without the lookup: a found name (trailing blanks removed) or the file name's.
std::string AppNameFrom(std::string foundName, std::string_view exeFileName);

// The background picture of a captured window: the crop box (when on and larger than 2 %
// each way) of the width × height BGRA source (rows `stride` bytes), at most 2560 wide by
// nearest sampling, centred on a 16:9 frame of colour 0xFF1C1C1F; alpha 255 throughout.
struct FramedPicture {
  std::vector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
};
// False when the source is smaller than 2 × 2.
bool FrameWindowPicture(const uint8_t* source, int32_t width, int32_t height, size_t stride,
                        const WindowTarget& target, FramedPicture& out);
// The size of the frame that FrameWindowPicture makes for an output of outW × outH.
void SixteenByNineFrame(int32_t outW, int32_t outH, int32_t& frameW, int32_t& frameH);

// A thumbnail of a width × height BGRA picture at most maxWidth wide (never enlarged): each
// pixel averages every step-th row and column of its box (step = span / 3), alpha 255.
void ShrinkWindowPicture(const uint8_t* source, int32_t width, int32_t height, int32_t maxWidth,
                         std::vector<uint8_t>& pixels, int32_t& outWidth, int32_t& outHeight);

}  // namespace winbg
