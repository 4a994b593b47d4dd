// The cut editor's side of its model load (cut_load.cpp), for the editor and its tests.
#pragma once

#include <filesystem>
#include <memory>

#include "heads3d/cut_edit.h"

// A new load of the model, made the current one, with its reading thread started and detached.
// Throws std::system_error when the thread cannot be started.
std::shared_ptr<CutLoad> StartCutLoad(const std::filesystem::path& modelPath);
// The editor's end of the load: cancels it (a waiting reading thread wakes and ends) and drops
// it as the current load when it still is.
void DropCutLoad(const std::shared_ptr<CutLoad>& load);
