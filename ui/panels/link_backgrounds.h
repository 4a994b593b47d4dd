// YouTube link backgrounds: ".link" files of the backgrounds folder hold a pasted link; the
// web player plays the chosen one while the Filters switch is on. Private to the panels; UI
// thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct PanelServices;

// The link text of a ".link" file: its first 399 bytes; empty when it cannot be opened.
std::string ReadLinkFile(const std::filesystem::path& path);
// Writes the link as typed (no line end) into "youtube_<seconds>.link" of the folder, or
// "youtube_<seconds>-<n>.link" when that name is taken; the file name, empty on failure.
std::string SaveLinkFile(const std::filesystem::path& folder, const std::string& link, uint64_t seconds);

// The action "Add a YouTube link…": the prompt, the file, and the link as the background.
void AddYouTubeLink();
// Starts, stops or keeps the player after the choices were applied.
void WebBgSync();
// Once a second: the player's state in the status line, and a new thumbnail shown.
void UpdateWebBackgroundStatus();
// The ".link" file the player was last started for; empty when none is wanted.
const std::string& ServedLinkBackground();

void InstallLinkBackgrounds(PanelServices& services);
