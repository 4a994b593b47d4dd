// The pictures the panels' galleries show, loaded from their files on the UI thread at the
// paint that first wants them and kept until the window's drawing resources are made again.
// A file that is missing or cannot be read is tried again at most once a second, so a
// picture that a worker or the engine writes later shows up by itself; a file that does not
// decode is read again only once it changed.
#pragma once

#include <filesystem>
#include <string>

#include "platform/gfx/gfx.h"

// The picture of the file; an empty bitmap while there is none. The reference stays valid
// until the drawing resources are made again or the file's pictures are forgotten.
const gfx::Bitmap& GalleryPicture(const std::filesystem::path& file);
// A video file's thumbnail (the desktop's, else its first picture), within 320 × 180, kept
// the same way (a video without one is not tried again until the resources are made again).
const gfx::Bitmap& GalleryVideoFrame(const std::filesystem::path& file);
// Drops every gallery picture of one file (it changed on disk): the next ask reads it again.
void ForgetGalleryPicture(const std::filesystem::path& file);

struct PackEntry;
// A pack's thumbnail (Packs/"thumb_" + id + ".jpg"); the props gallery's own props use the
// same file pattern under the id "prop_" + name.
const gfx::Bitmap& PackThumbnail(const PackEntry& entry);
void ForgetPackThumbnail(const std::string& id);
