// A main window on the desktop with its mini window open over a bright preview picture. It
// writes its session bus address and its name there into the file it is given ("bus: …",
// "name: …", then "shown") and runs until its main window is closed.
#include <gio/gio.h>

#include <cstdlib>
#include <fstream>

#include "engine/engine.h"
#include "tests/engine/engine_stand_in.h"
#include "tests/ui/window_program.h"
#include "ui/ui.h"
#include "ui/unattended_switch.h"
#include "ui/window_state.h"

namespace {

gboolean ShowMini(gpointer) {
  // A bright green picture (BGRA) stands for the engine's latest frame.
  PreviewBuffer.assign(1280u * 720 * 4, 0);
  for (size_t i = 0; i < PreviewBuffer.size(); i += 4) PreviewBuffer[i + 1] = 230, PreviewBuffer[i + 3] = 255;
  UiState.previewHasPicture = true;
  qvtest::PublishSourceState(SourceRunning);
  ShowMiniWindow(true);
  std::ofstream out(WindowProgramOutput, std::ios::trunc);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  out << "bus: " << (bus ? bus : "") << "\n";
  if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    out << "name: " << g_dbus_connection_get_unique_name(connection) << "\n";
    g_object_unref(connection);
  }
  out << "shown\n";
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) { return RunWindowProgram(argc, argv, ShowMini); }
