// Own props made from a picture or a video by the prop import, on a worker thread that reports
// to the window with MsgPropImport (wParam 1: the percentage done; wParam 0: the result).
// UI thread, apart from the worker.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/ui/ui.h"
#include "sources/prop_import.h"

// The add-own-prop button: a file dialog, then StartOwnProp; nothing while an import runs.
void PickPropFile();
// Starts an import of the file (also the start-up's "--add-prop").
void StartOwnProp(const std::filesystem::path& file);
bool PropImportRunning();
// The whole percentage of a fraction of the work (cut, not rounded).
int PropImportPercent(double fraction);
void OnOwnPropMade(const propimport::Result& result);
// The window's handling of MsgPropImport; false for any other message.
bool HandleOwnPropMessage(ui::AppMessage& message);
