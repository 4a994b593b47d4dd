// A main window on the desktop that asks twice for a text, writes what came back into the
// file it is given ("ok: text" or "cancelled: text" a line, then "end") and closes.
#include <fstream>

#include "tests/ui/window_program.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

gboolean AskTwice(gpointer) {
  std::ofstream out(WindowProgramOutput, std::ios::trunc);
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

int main(int argc, char** argv) { return RunWindowProgram(argc, argv, AskTwice); }
