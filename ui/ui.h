// The UI shell. What the start-up calls; both run on the process's first thread.
#pragma once

#include <string>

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

// ---------------------------------------------------------------------------------------
// The live form's remembered values. The key calls wait for the desktop's secret service, so
// they run on the UI thread or a worker, never the engine thread.

// The live services 0 "TikTok", 1 "YouTube", 2 "Twitch", 3 "Custom" (index clamped to 0..3),
// and each one's default server address (empty for TikTok and Custom).
std::string LiveServiceName(int index);
std::string LiveDefaultServer(int index);
// The stream key stored for the service; empty when none or when it cannot be read.
std::string LoadLiveKey(int service);
// Stores the key (an empty key removes it). With no secret service running the key is kept
// for this run only; the result is then the notice for the user, else empty (or the text of
// a failure).
std::string SaveLiveKey(int service, const std::string& key);
// A stream key typed as the last part of the server address (with the key field left empty)
// moves from the address into the key.
void SplitKeyFromServer(std::string& server, std::string& key);
