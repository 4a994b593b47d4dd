// The window background's rules without a desktop: which windows are offered, their app
// names and order, finding a window again, ".window" files, the picture's frame and the
// thumbnails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sources/window_internal.h"

namespace fs = std::filesystem;
using namespace winbg;

namespace {

// The baseline window that passes the listing rules as it stands, so a test changes one property
// and knows what caused a refusal. The process id 4242 must differ from the two that Context
// treats specially, 1000 and 77.
desktop::ClientWindow Normal(desktop::WindowId id, const std::string& title, int32_t width = 800, int32_t height = 600) {
  desktop::ClientWindow window;
  window.id = id;
  window.title = title;
  window.className = "Notes";
  window.pid = 4242;
  window.viewable = true;
  window.width = width;
  window.height = height;
  return window;
}

// Replaces the lookups a real listing makes with fixed answers, so the rules run without any
// process behind the ids. Process 1000 counts as this program, and 77 is one whose executable path
// comes back empty.
CollectContext Context(int32_t dpi = 96) {
  CollectContext context;
  context.ownProcess = 1000;
  context.dpi = dpi;
  context.executablePath = [](int32_t pid) { return pid == 77 ? std::string() : "/usr/bin/notes"; };
  context.appName = [](const std::string&, const std::string&) { return std::string("Notes"); };
  return context;
}

// Puts a single window through the rules with a fresh context; an accepted window is appended to
// context.windows, so a size of 1 means it was offered.
bool Listed(const desktop::ClientWindow& window, int32_t dpi = 96) {
  CollectContext context = Context(dpi);
  CollectWindow(window, context);
  return context.windows.size() == 1;
}

// Builds a finished listing entry directly, without CollectWindow, so that sorting and finding can
// be tested with app names and sizes of the test's choosing.
WindowInfo Info(desktop::WindowId id, const std::string& exe, const std::string& app, const std::string& title,
                int32_t width = 800, int32_t height = 600) {
  WindowInfo info;
  info.window = id;
  info.exe = exe;
  info.app = app;
  info.title = title;
  info.width = width;
  info.height = height;
  return info;
}

// Only forms a path and creates nothing. The process id keeps test runs that go on at the same
// time from sharing a file.
fs::path TempFile(const std::string& name) {
  return fs::temp_directory_path() / ("qv-window-rules-" + std::to_string(getpid()) + "-" + name);
}

// Read in binary so that the comparison sees the exact bytes written.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of the statement, so the text is on file before
// the next line reads it.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(WindowList, OffersOnlyShowableWindowsOfOtherPrograms) {
  // The unchanged window has to be accepted first, or the refusals below would prove nothing.
  EXPECT_TRUE(Listed(Normal(1, "Draft")));
  struct Case {
    const char* what;
    std::function<void(desktop::ClientWindow&)> change;
  };
  // Each case spoils one thing about an accepted window. The width case also sets a height of 400,
  // well above the least height, so only the 239 can be the reason.
  const std::vector<Case> refused = {
      {"not mapped", [](auto& w) { w.viewable = false; }},
      {"minimised", [](auto& w) { w.minimised = true; }},
      {"a helper window", [](auto& w) { w.tool = true; }},
      {"on another desktop", [](auto& w) { w.otherDesktop = true; }},
      {"untitled", [](auto& w) { w.title.clear(); }},
      {"this program's own", [](auto& w) { w.pid = 1000; }},
      {"the desktop or a panel", [](auto& w) { w.desktopOrDock = true; }},
      {"a desktop class", [](auto& w) { w.className = "Shell_TrayWnd"; }},
      {"an owner whose program cannot be read", [](auto& w) { w.pid = 77; }},
      {"239 wide", [](auto& w) { w.width = 239; w.height = 400; }},
      {"159 high", [](auto& w) { w.height = 159; }},
  };
  for (const Case& c : refused) {
    // A new window for each case, so that no change carries over into the next one.
    desktop::ClientWindow window = Normal(1, "Draft");
    c.change(window);
    EXPECT_FALSE(Listed(window)) << c.what;
  }
  EXPECT_TRUE(Listed(Normal(1, "Draft", 240, 160)));
  // At 144 DPI the same least size takes 360 × 240 pixels; below 96 DPI counts as 96.
  EXPECT_FALSE(Listed(Normal(1, "Draft", 359, 240), 144));
  EXPECT_FALSE(Listed(Normal(1, "Draft", 360, 239), 144));
  EXPECT_TRUE(Listed(Normal(1, "Draft", 360, 240), 144));
  EXPECT_TRUE(Listed(Normal(1, "Draft", 240, 160), 72));
}

TEST(WindowList, EntryCarriesTheExecutableFileNameAndACutTitle) {
  CollectContext context = Context();
  // 602 bytes in all: 600 letters and one two-byte UTF-8 character. The entry keeps the first 511
  // bytes.
  desktop::ClientWindow window = Normal(9, std::string(600, 'a') + "\xC3\xA9");
  CollectWindow(window, context);
  ASSERT_EQ(context.windows.size(), 1u);
  // Only the last part of "/usr/bin/notes", the path the context gives for this process.
  EXPECT_EQ(context.windows[0].exe, "notes");
  EXPECT_EQ(context.windows[0].app, "Notes");
  EXPECT_EQ(context.windows[0].title, std::string(511, 'a'));
  EXPECT_EQ(context.windows[0].window, 9u);
  EXPECT_EQ(context.windows[0].width, 800);
}

TEST(WindowList, AppNamesComeFromTheDesktopEntryOrTheFileName) {
  EXPECT_EQ(AppNameFrom("", "tool.exe"), "Tool");
  EXPECT_EQ(AppNameFrom("", "notepad"), "Notepad");
  // Only the last extension goes; earlier dots stay in the name.
  EXPECT_EQ(AppNameFrom("", "my.tool.bin"), "My.tool");
  EXPECT_EQ(AppNameFrom("Notes App  ", "notes"), "Notes App");
  // White space is trimmed at the end only, tabs and line breaks included; the leading space
  // stays.
  EXPECT_EQ(AppNameFrom(" Spaced\t\n", "x"), " Spaced");
  // An entry name of nothing but spaces counts as no name, so the file name is used.
  EXPECT_EQ(AppNameFrom("   ", "editor"), "Editor");
}

TEST(WindowList, SortsByAppThenTitleWithoutRegardToCase) {
  // The lower-case "beta" shows that case is ignored: in plain byte order it would come after
  // "Notes", since ASCII puts capitals first.
  std::vector<WindowInfo> windows = {Info(1, "b", "beta", "one"), Info(2, "n", "Notes", "zebra"),
                                     Info(3, "a", "Alpha", "x"), Info(4, "n", "Notes", "Apple")};
  std::sort(windows.begin(), windows.end(), CompareWindows);
  EXPECT_EQ(windows[0].window, 3u);
  EXPECT_EQ(windows[1].window, 1u);
  EXPECT_EQ(windows[2].window, 4u);
  EXPECT_EQ(windows[3].window, 2u);
}

TEST(WindowList, FindsTheTargetByIdThenTitleThenLargestArea) {
  const std::vector<WindowInfo> windows = {Info(10, "other", "Other", "Draft"),
                                           Info(11, "notes", "Notes", "Small", 400, 300),
                                           Info(12, "notes", "Notes", "Big", 1000, 800),
                                           Info(13, "notes", "Notes", "Also big", 800, 1000)};
  WindowTarget target;
  // Written with a capital while the listing has "notes": executables are compared without regard
  // to case.
  target.exe = "Notes";
  target.title = "draft";  // differs only in case: not the same title
  target.window = 10;      // now another program's window: not taken by id
  ASSERT_TRUE(FindTargetWindow(target, windows));
  // Windows 12 and 13 both cover 800,000 pixels, so the order of the list decides between them.
  EXPECT_EQ(FindTargetWindow(target, windows)->window, 12u) << "the largest, the first of equal areas";
  // Window 11 is the smallest of the three, so only its id can have picked it.
  target.window = 11;
  EXPECT_EQ(FindTargetWindow(target, windows)->window, 11u) << "by id within the same executable";
  // With id 0 the title decides. Window 13 would lose to 12 on area, being the later of two
  // equals, so this result can only come from the title.
  target.window = 0;
  target.title = "Also big";
  EXPECT_EQ(FindTargetWindow(target, windows)->window, 13u) << "by exact title";
  // The title still fits window 13, but a window of another executable is never taken, however
  // well the rest matches.
  target.exe = "missing";
  EXPECT_FALSE(FindTargetWindow(target, windows));
}

TEST(WindowList, LabelsAndBrowsers) {
  WindowTarget target;
  target.app = "Notes";
  EXPECT_EQ(WindowLabel(target), "Notes");
  target.title = "Draft";
  EXPECT_EQ(WindowLabel(target), "Notes: Draft");
  // Neither case nor an ".exe" ending matters to the lookup, and -1 is the answer for a program
  // that is not on its list.
  EXPECT_EQ(IsBrowserProcess("Chrome.EXE"), 87);
  EXPECT_EQ(IsBrowserProcess("msedge"), 87);
  EXPECT_EQ(IsBrowserProcess("firefox-esr"), 82);
  EXPECT_EQ(IsBrowserProcess("chromium.exe"), -1);
  EXPECT_EQ(IsBrowserProcess("notes"), -1);
}

TEST(WindowFiles, WritesOneLineInItsOrderAndReadsItBack) {
  WindowTarget target;
  target.exe = "notes";
  target.app = "Notes";
  // A tab and quotation marks, which JSON does not allow bare inside a string: the file must hold
  // them escaped and reading must bring them back.
  target.title = "Tab\there \"quoted\"";
  // Larger than 4,294,967,295, so the id survives the round trip only if it is kept in 64 bits
  // throughout.
  target.window = 12345678901ull;
  const fs::path path = TempFile("plain.window");
  ASSERT_TRUE(WriteWindowFile(path, target));
  // Compares the whole file, which fixes the order of the members and the absence of spaces and of
  // a final line break. Without a crop there is no "crop" member at all.
  EXPECT_EQ(ReadText(path),
            "{\"exe\":\"notes\",\"app\":\"Notes\",\"title\":\"Tab\\u0009here \\\"quoted\\\"\",\"hwnd\":12345678901}");
  target.crop = true;
  // More digits than the file keeps: with five decimals 0.123456 is written as 0.12346, so the
  // value read back is compared with the rounded one.
  target.cropX = 0.123456f;
  target.cropY = 0.25f;
  target.cropW = 0.5f;
  target.cropH = 1;
  ASSERT_TRUE(WriteWindowFile(path, target));
  EXPECT_NE(ReadText(path).find(",\"crop\":[0.12346,0.25000,0.50000,1.00000],\"hwnd\":"), std::string::npos);
  WindowTarget read;
  ASSERT_TRUE(ReadWindowFile(path, read));
  EXPECT_EQ(read.exe, "notes");
  EXPECT_EQ(read.title, target.title);
  EXPECT_EQ(read.window, target.window);
  EXPECT_TRUE(read.crop);
  EXPECT_NEAR(read.cropX, 0.12346f, 1e-6);
  EXPECT_EQ(read.cropH, 1.0f);
  fs::remove(path);
  // The folder is never created, and writing reports failure instead of making it.
  EXPECT_FALSE(WriteWindowFile(TempFile("no-folder") / "x.window", target));
}

TEST(WindowFiles, ReadsUntrustedFilesSafely) {
  const fs::path path = TempFile("read.window");
  struct Case {
    const char* text;
    bool result;
    std::function<void(const WindowTarget&)> check;
  };
  // Damage to an optional member costs only that member: a crop without four entries is dropped,
  // and an id that is text, negative or out of range becomes 0. A missing or empty "exe" refuses
  // the whole file, since a window can't be found without it.
  const std::vector<Case> cases = {
      {"{\"exe\":\"a\",\"crop\":[0.1,0.2,0.3]}", true, [](const WindowTarget& t) { EXPECT_FALSE(t.crop); }},
      {"{\"exe\":\"a\",\"hwnd\":\"12\"}", true, [](const WindowTarget& t) { EXPECT_EQ(t.window, 0u); }},
      {"{\"exe\":\"a\",\"hwnd\":-5}", true, [](const WindowTarget& t) { EXPECT_EQ(t.window, 0u); }},
      {"{\"exe\":\"a\",\"hwnd\":1e300}", true, [](const WindowTarget& t) { EXPECT_EQ(t.window, 0u); }},
      {"{\"exe\":\"a\",\"exe\":\"b\",\"title\":7}", true,
       [](const WindowTarget& t) {
         EXPECT_EQ(t.exe, "a") << "the first member decides";
         EXPECT_EQ(t.title, "");
       }},
      {"{\"exe\":\"a\",\"crop\":[\"x\",1e30,-3,0.5]}", true,
       [](const WindowTarget& t) {
         EXPECT_TRUE(t.crop);
         EXPECT_EQ(t.cropX, 0.0f) << "not a number counts as 0";
         EXPECT_EQ(t.cropY, 1.0f) << "kept within the picture";
         EXPECT_EQ(t.cropW, 0.0f) << "kept within the picture";
         EXPECT_EQ(t.cropH, 0.5f);
       }},
      {"{\"app\":\"Notes\"}", false, nullptr},
      {"{\"exe\":\"\"}", false, nullptr},
  };
  for (const Case& c : cases) {
    WriteText(path, c.text);
    // A fresh target for each case, so a value left at its default is not mistaken for one read
    // earlier.
    WindowTarget target;
    EXPECT_EQ(ReadWindowFile(path, target), c.result) << c.text;
    if (c.check) c.check(target);
  }
  // A long title is cut as a listing cuts it.
  WriteText(path, "{\"exe\":\"a\",\"title\":\"" + std::string(5000, 'x') + "\"}");
  WindowTarget target;
  ASSERT_TRUE(ReadWindowFile(path, target));
  EXPECT_EQ(target.title.size(), 511u);

  // Not JSON, or far too large for a window file: the caller's target stays as it was.
  target = WindowTarget();
  target.exe = "kept";
  // The second text is valid JSON but an array, and a window file has to be an object. The third
  // is refused for its size, although its shape is right.
  for (const std::string& text : {std::string("not json"), std::string("[1,2]"),
                                  "{\"exe\":\"a\",\"title\":\"" + std::string(70000, 'x') + "\"}"}) {
    WriteText(path, text);
    EXPECT_FALSE(ReadWindowFile(path, target));
    EXPECT_EQ(target.exe, "kept");
  }
  fs::remove(path);
  // The file has just been removed: a missing file is an ordinary false.
  EXPECT_FALSE(ReadWindowFile(path, target));
}

TEST(WindowPicture, CropsLimitsAndSetsTheWindowOnA16By9Frame) {
  struct Case {
    int32_t width, height;
    int32_t frameW, frameH, left, top;
  };
  // 1920 × 1080 fills its frame; 1000 × 1000 gets 389 dark columns on the left; 3000 × 1000
  // is cut to 2560 wide and set 293 rows down.
  for (const Case& c : {Case {1920, 1080, 1920, 1080, 0, 0}, Case {1000, 1000, 1778, 1000, 389, 0},
                        Case {3000, 1000, 2560, 1440, 0, 293}}) {
    // The source has alpha 0 on purpose; the framed picture must come out opaque.
    std::vector<uint32_t> source(static_cast<size_t>(c.width) * c.height, 0x00336699);
    // One white pixel marks the picture's origin, so finding it at left, top proves both the
    // offset and that the picture is not flipped. It must stay pure white even in the case that is
    // scaled down.
    source[0] = 0x00FFFFFF;
    FramedPicture out;
    ASSERT_TRUE(FrameWindowPicture(reinterpret_cast<uint8_t*>(source.data()), c.width, c.height,
                                   static_cast<size_t>(c.width) * 4, WindowTarget(), out));
    EXPECT_EQ(out.width, c.frameW) << c.width << "x" << c.height;
    EXPECT_EQ(out.height, c.frameH) << c.width << "x" << c.height;
    EXPECT_EQ(out.pixels[static_cast<size_t>(c.top) * out.width + c.left], 0xFFFFFFFFu) << "the corner, alpha set";
    EXPECT_EQ(out.pixels[static_cast<size_t>(c.top) * out.width + c.left + 1], 0xFF336699u);
    // With no dark columns, left - 1 would fall outside the picture, so the ground is checked only
    // where there is some. The same holds for the rows above.
    if (c.left > 0) {
      EXPECT_EQ(out.pixels[static_cast<size_t>(c.left) - 1], 0xFF1C1C1Fu);
    }
    if (c.top > 0) {
      EXPECT_EQ(out.pixels[static_cast<size_t>(c.top - 1) * out.width], 0xFF1C1C1Fu);
    }
  }
}

TEST(WindowPicture, CropBoxIsClampedAndTinyOnesAreIgnored) {
  // Columns numbered in their blue byte.
  const int32_t width = 200, height = 100;
  std::vector<uint32_t> source(static_cast<size_t>(width) * height);
  // The highest column number is 199, which fits in one byte, so a pixel of the result tells which
  // source column it came from.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) source[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(x);
  // Takes the crop as fractions of the picture, from 0 to 1, and expects a framed picture even
  // from a box that has to be clamped or ignored.
  const auto frame = [&](float x, float y, float w, float h) {
    WindowTarget target;
    target.crop = true;
    target.cropX = x;
    target.cropY = y;
    target.cropW = w;
    target.cropH = h;
    FramedPicture out;
    EXPECT_TRUE(FrameWindowPicture(reinterpret_cast<uint8_t*>(source.data()), width, height, width * 4, target, out));
    return out;
  };
  // 0.01 of 200 columns is 2 columns. The whole picture is framed instead, hence the full width of
  // 200.
  FramedPicture tiny = frame(0.5f, 0.5f, 0.01f, 0.5f);
  EXPECT_EQ(tiny.width, 200) << "a crop 1 % wide is ignored";
  // From x 150, half the width asked: clamped to the 50 columns left, 50 × 50 on a 89 × 50 frame.
  FramedPicture past = frame(0.75f, 0.5f, 0.5f, 0.5f);
  EXPECT_EQ(past.width, 89);
  EXPECT_EQ(past.height, 50);
  EXPECT_EQ(past.pixels[19] & 0xFF, 150u) << "the crop's first column after the 19 dark ones";
  // The last of the crop's 50 columns is the last of the source, so nothing was read past the
  // edge.
  EXPECT_EQ(past.pixels[19 + 49] & 0xFF, 199u);
  FramedPicture small = frame(0, 0, 1, 1);
  // A picture of 1 × 5 pixels is refused with false instead of being framed.
  EXPECT_FALSE(FrameWindowPicture(reinterpret_cast<uint8_t*>(source.data()), 1, 5, 4, WindowTarget(), small));
}

TEST(WindowPicture, ThumbnailsAverageTheirBoxesAndNeverEnlarge) {
  // A 720 × 400 picture of 2 × 2 checks of black and white averages to grey.
  const int32_t width = 720, height = 400;
  std::vector<uint8_t> source(static_cast<size_t>(width) * height * 4);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t level = ((x + y) % 2) ? 200 : 0;
      uint8_t* p = &source[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = p[1] = p[2] = level;
      p[3] = 0;
    }
  std::vector<uint8_t> out;
  int32_t outWidth = 0, outHeight = 0;
  // 720 columns into 360 makes each box 2 × 2 pixels: (0 + 200 + 200 + 0) / 4 = 100. The height
  // follows by the same factor, 400 to 200, and alpha becomes 255 although the source has 0.
  ShrinkWindowPicture(source.data(), width, height, 360, out, outWidth, outHeight);
  EXPECT_EQ(outWidth, 360);
  EXPECT_EQ(outHeight, 200);
  EXPECT_EQ(out[0], 100) << "the four pixels of its box, two of each level";
  EXPECT_EQ(out[3], 255);
  // Reads the same buffer as a 300 × 400 picture. The 360 limits the width alone: a height of 400
  // is above it and still stays as it is.
  ShrinkWindowPicture(source.data(), 300, 400, 360, out, outWidth, outHeight);
  EXPECT_EQ(outWidth, 300) << "never enlarged";
  EXPECT_EQ(outHeight, 400);
}

TEST(WindowCaptureSupport, AWaylandDesktopWithoutX11SaysWindowsCannotBeShown) {
  const char* display = std::getenv("DISPLAY");
  // Copied before the variable is removed, since the pointer from getenv may no longer be valid
  // after that. The environment belongs to the whole process, so later tests need DISPLAY put
  // back.
  const std::string kept = display ? display : "";
  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_EQ(desktop::WindowSupport(), desktop::Support::WaylandWithoutX11);
  EXPECT_TRUE(ListWindows().empty());
  Capture capture;
  WindowTarget target;
  target.exe = "notes";
  target.app = "Notes";
  capture.Start(target, {});
  std::string status;
  uint32_t generation = 0;
  // The status may appear only after Start has returned, so it is polled every 10 ms, for about 5
  // seconds at most. If it never comes, the comparison below fails on an empty text instead of the
  // test hanging.
  for (int i = 0; i < 500 && status.empty(); ++i) {
    usleep(10'000);
    capture.ReadStatus(status, generation);
  }
  EXPECT_EQ(status, "Couldn't show a window: this desktop can't share other windows (Wayland without X11).");
  capture.Stop();
  unsetenv("WAYLAND_DISPLAY");
  if (!kept.empty()) setenv("DISPLAY", kept.c_str(), 1);
}
