// A main window on the desktop that asks twice for a text, writes what came back into the
// file it is given ("ok: text" or "cancelled: text" a line, then "end") and closes.
#include <glib.h>

#include <fstream>

#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

std::string outputPath;

gboolean AskTwice(gpointer) {
  std::ofstream out(outputPath, std::ios::trunc);
  for (int i = 0; i < 2; ++i) {
    std::string text = "old name";
    const bool ok = AskForText("Rename script", "Rename", text);
    out << (ok ? "ok: " : "cancelled: ") << text << "\n";
  }
  out << "end\n";
  out.close();
  if (MainWindow) MainWindow->Destroy();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  outputPath = argv[1];
  std::string error;
  std::unique_ptr<ui::Toolkit> toolkit = ui::Toolkit::OpenDesktop(error);
  if (!toolkit || !OpenMainWindow(*toolkit)) return 3;
  constexpr guint AfterShownMilliseconds = 300;
  g_timeout_add(AfterShownMilliseconds, AskTwice, nullptr);
  const int code = toolkit->Run();
  CloseMainWindow();
  return code;
}
