// Which windows may be shown as a background, their app names, their order, and how a
// chosen window is found again after it was closed and reopened.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "sources/window_internal.h"

namespace winbg {

namespace {

constexpr size_t MaxTitleUnits = 511;
// A window smaller than this at 96 DPI is a helper, not something to show.
constexpr int32_t LeastWidth = 240, LeastHeight = 160;

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

bool LessNoCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names that stand for the desktop and the panels on systems that give them classes.
bool IsShellClass(const std::string& name) {
  return name == "Progman" || name == "WorkerW" || name == "Shell_TrayWnd" || name == "Shell_SecondaryTrayWnd";
}

struct AppNameCache {
  std::mutex mutex;
  std::map<std::string, std::string> names;  // full executable path → app name; never emptied
};

AppNameCache& AppNames() {
  static AppNameCache cache;
  return cache;
}

}  // namespace

std::string AppNameFrom(std::string foundName, std::string_view exeFileName) {
  while (!foundName.empty() && std::isspace(static_cast<unsigned char>(foundName.back()))) foundName.pop_back();
  if (!foundName.empty()) return foundName;
  std::string name(exeFileName);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

std::string AppName(const std::string& executablePath, const std::string& windowClass) {
  AppNameCache& cache = AppNames();
  // Held for the whole lookup: reading the desktop entries is the slow part, done once a path.
  std::lock_guard lock(cache.mutex);
  if (auto found = cache.names.find(executablePath); found != cache.names.end()) return found->second;
  std::string name =
      AppNameFrom(desktop::DesktopEntryName(executablePath, windowClass), FileNameOf(executablePath));
  cache.names.emplace(executablePath, name);
  return name;
}

void CollectWindow(const desktop::ClientWindow& window, CollectContext& context) {
  if (!window.viewable || window.minimised || window.tool) return;
  if (window.otherDesktop) return;
  if (window.title.empty()) return;
  if (window.pid == context.ownProcess) return;
  if (window.desktopOrDock || IsShellClass(window.className)) return;
  const int32_t dpi = context.dpi >= 96 ? context.dpi : 96;
  if (int64_t{window.width} * 96 / dpi < LeastWidth || int64_t{window.height} * 96 / dpi < LeastHeight) return;
  const std::string path = context.executablePath ? context.executablePath(window.pid) : std::string();
  if (path.empty()) return;  // an owner we cannot name cannot be found again
  WindowInfo info;
  info.window = window.id;
  info.exe = FileNameOf(path);
  info.app = context.appName ? context.appName(path, window.className) : AppNameFrom({}, info.exe);
  info.title = std::string(Utf16Prefix(window.title, MaxTitleUnits));
  info.width = window.width;
  info.height = window.height;
  context.windows.push_back(std::move(info));
}

bool CollectWindows(CollectContext& context) {
  desktop::WindowList list;
  if (!desktop::ListClientWindows(list).Ok()) return false;
  context.dpi = list.dpi;
  if (!context.executablePath) context.executablePath = desktop::ExecutablePath;
  if (!context.appName) context.appName = AppName;
  for (const desktop::ClientWindow& window : list.windows) CollectWindow(window, context);
  return true;
}

std::vector<WindowInfo> ListWindows() {
  CollectContext context;
  context.ownProcess = static_cast<int32_t>(getpid());
  CollectWindows(context);
  std::sort(context.windows.begin(), context.windows.end(), CompareWindows);
  return std::move(context.windows);
}

bool CompareWindows(const WindowInfo& a, const WindowInfo& b) {
  if (a.app == b.app) return LessNoCase(a.title, b.title);
  return LessNoCase(a.app, b.app);
}

std::optional<WindowInfo> FindTargetWindow(const WindowTarget& target, const std::vector<WindowInfo>& windows) {
  if (target.window != 0) {
    // A reused id that now belongs to another program is passed over.
    for (const WindowInfo& info : windows)
      if (info.window == target.window && EqualNoCase(info.exe, target.exe)) return info;
  }
  const WindowInfo* largest = nullptr;
  int64_t largestArea = -1;
  for (const WindowInfo& info : windows) {
    if (!EqualNoCase(info.exe, target.exe)) continue;
    if (info.title == target.title) return info;
    const int64_t area = int64_t{info.width} * info.height;
    if (area > largestArea) {
      largest = &info;
      largestArea = area;
    }
  }
  if (largest) return *largest;
  return std::nullopt;
}

std::string WindowLabel(const WindowTarget& target) {
  return target.title.empty() ? target.app : target.app + ": " + target.title;
}

float IsBrowserProcess(std::string_view exe) {
  std::string name(exe);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  // The same browsers by the names their programs have here and elsewhere.
  for (const char* chromeLike : {"chrome.exe", "msedge.exe", "brave.exe", "vivaldi.exe", "opera.exe", "chrome",
                                 "msedge", "brave", "vivaldi-bin", "opera"})
    if (name == chromeLike) return 87;
  for (const char* firefox : {"firefox.exe", "firefox", "firefox-esr", "firefox-bin"})
    if (name == firefox) return 82;
  return -1;
}

}  // namespace winbg
