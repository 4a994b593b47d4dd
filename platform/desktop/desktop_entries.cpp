// Application names from the installed desktop entries (GIO reads and indexes them).
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>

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
