// The one-line text prompt over the main window.
#include "ui/ui.h"
#include "ui/window_state.h"

bool AskForText(const std::string& title, const std::string& okCaption, std::string& text) {
  // Without a window there is nobody to ask: the same as a cancel, the text unchanged.
  if (!MainWindow || MainWindow->Destroyed()) return false;
  std::string typed = text;
  if (!MainWindow->AskForText(title, okCaption, typed)) return false;
  // What comes back is read through a buffer of 200 characters.
  constexpr size_t MaxUnits = 199;
  text = std::string(Utf16Prefix(typed, MaxUnits));
  return true;
}
