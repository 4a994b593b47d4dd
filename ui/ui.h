// The UI shell. What the start-up calls; both run on the process's first thread.
#pragma once

#include "engine/engine.h"

// With a window: reads settings.ini into the UI's choices and into the start options; a
// field it sets takes the settings value over the command line's.
void LoadSettings(EngineOptions& options);

// Creates the main window and runs its loop until the window is closed. The result is not
// used by the start-up.
int RunMainWindow();

// Brings the main window to the front; called when a second start asks for it (from the
// single-instance listener's thread).
void RaiseMainWindow();
