// Application names from the installed desktop entries (GIO reads and indexes them).
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "platform/desktop/desktop.h"

namespace desktop {

namespace {

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::string DesktopEntryName(const std::string& executablePath, const std::string& windowClass) {
  const std::string exe = FileName(executablePath);
  std::string byCommand;
  GList* all = g_app_info_get_all();
  std::string byClass;
  for (GList* item = all; item; item = item->next) {
    GAppInfo* info = G_APP_INFO(item->data);
    const char* name = g_app_info_get_name(info);
    if (!name || !*name) continue;
    if (G_IS_DESKTOP_APP_INFO(info) && !windowClass.empty()) {
      const char* wmClass = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info));
      if (wmClass && windowClass == wmClass) {
        byClass = name;
        break;
      }
    }
    if (byCommand.empty() && !exe.empty()) {
      // The command may name the program by its path or by a name found in PATH.
      const char* command = g_app_info_get_executable(info);
      if (command && (executablePath == command || exe == FileName(command))) byCommand = name;
    }
  }
  g_list_free_full(all, g_object_unref);
  return byClass.empty() ? byCommand : byClass;
}

}  // namespace desktop

namespace desktop {

namespace {

// GNOME Settings' camera page (its privacy switches for camera use), which it installs as a
// desktop entry of its own.
constexpr char CameraPageEntry[] = "gnome-camera-panel.desktop";

struct AppInfoRelease {
  void operator()(GDesktopAppInfo* info) const { g_object_unref(info); }
};

std::unique_ptr<GDesktopAppInfo, AppInfoRelease> CameraPage() {
  std::unique_ptr<GDesktopAppInfo, AppInfoRelease> info(g_desktop_app_info_new(CameraPageEntry));
  // An entry for another desktop (OnlyShowIn) is not this desktop's page.
  if (info && !g_app_info_should_show(G_APP_INFO(info.get()))) info.reset();
  return info;
}

}  // namespace

bool HasCameraSettingsPage() { return CameraPage() != nullptr; }

bool OpenCameraSettingsPage() {
  const auto info = CameraPage();
  if (!info) return false;
  GError* error = nullptr;
  const bool launched = g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return launched;
}

}  // namespace desktop
