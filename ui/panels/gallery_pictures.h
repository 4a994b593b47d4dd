// The pictures the panels' galleries show, loaded from their files on the UI thread at the
// paint that first wants them and kept until the window's drawing resources are made again.
// A file that is missing or cannot be read is tried again at most once a second, so a
// picture that a worker or the engine writes later shows up by itself.
#pragma once

#include <filesystem>
#include <string>

#include "platform/gfx/gfx.h"

// The picture of the file, or null while there is none. The bitmap stays valid until the
// drawing resources are made again or the file's picture is forgotten.
const gfx::Bitmap* WatchedPicture(const std::filesystem::path& file);
// Drops the file's picture, so the next ask reads the file again.
void ForgetWatchedPicture(const std::filesystem::path& file);

struct PackEntry;
// A pack's thumbnail (Packs/"thumb_" + id + ".jpg"); the props gallery's own props use the
// same file pattern under the id "prop_" + name.
const gfx::Bitmap* PackThumbnail(const PackEntry& entry);
const gfx::Bitmap* PackThumbnailOf(const std::string& id);
void ForgetPackThumbnail(const std::string& id);
