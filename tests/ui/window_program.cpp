/*
 * Opens the main window on the desktop toolkit, leaves the caller's step with a GLib timer that
 * fires inside the toolkit's loop, and closes the window once that loop returns.
 */
#include "tests/ui/window_program.h"

#include <memory>

#include "ui/ui.h"
#include "ui/window_state.h"

std::string WindowProgramOutput;

int RunWindowProgram(int argc, char** argv, GSourceFunc step) {
  if (argc != 2) return 2;
  WindowProgramOutput = argv[1];
  std::string error;
  std::unique_ptr<ui::Toolkit> toolkit = ui::Toolkit::OpenDesktop(error);
  if (!toolkit || !OpenMainWindow(*toolkit)) return 3;
  constexpr guint AfterShownMilliseconds = 300;
  g_timeout_add(AfterShownMilliseconds, step, nullptr);
  const int code = toolkit->Run();
  CloseMainWindow();
  return code;
}
