// The one-line text prompt over the main window.
#include "ui/ui.h"
#include "ui/window_state.h"

bool AskForText(const std::string& title, const std::string& okCaption, std::string& text) {
  // Without a window there is nobody to ask: the same as a cancel, the text unchanged.
  if (!MainWindow || MainWindow->Destroyed()) return false;
  return MainWindow->AskForText(title, okCaption, text);
}
