// The presenter's slides: backgrounds shown one after the other, their [presenter] section of
// settings.ini, stepping, reordering, adding and taking out, the video that advances to the
// next slide, and the deletion of background files. Private to the panels; UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gfx/gfx.h"

struct PanelServices;

// The slides whose files exist, as positions in BackgroundList, in show order. Slide
// numbers, keys and steps count these, never the stored list.
std::vector<int32_t> ListAvailableSlides();
// Reads [presenter] into PresenterSlides and gives the engine the arms switch.
void LoadPresenterSettings(const std::filesystem::path& settings);
void SavePresenterSettings();
// Once per user folder: window backgrounds in the slide list become slide-only. It deletes
// no file (a window background outside the list may be one the user shows).
void TidyPresenterSlidesOnce(const std::filesystem::path& settings);
// Shows available slide n (the same slide again restarts its video); the caller commits.
void ShowSlide(int32_t n);
// The slide before (-1) or after (1) the one showing, held at the ends; the first when the
// background is no slide. False, with nothing done, when no slide is available.
bool StepSlide(int32_t step);
// Every 66 ms: a slide's video plays once unless it loops, and advances when it ends.
void PresenterTick();
void MoveSlide(int32_t from, int32_t to);
// The name leaves the slides; a slide-only background's files are deleted with it.
void TakeSlideOut(const std::string& name);
// Deletes a background file with its thumbnail, wherever it is used.
void DeleteBackground(std::string name);
// A picture or video file from a dialog, as a slide of its own.
void AddFileSlide();
// The background showing now can join the slide list: a file, no web link, not a slide yet.
bool CanAddShowingBackground();
void AddShowingBackgroundAsSlide();
// The Add button's menu at the point (DIPs) and a slide tile's right-click menu.
void AddSlidesMenu(gfx::Point at);
void ShowSlideMenu(int32_t n, gfx::Point at);

// Loads the presenter settings, runs the tidy and plugs the slides into the services.
void InstallPresenterSlides(PanelServices& services);

// Copies a picture or video into the backgrounds folder under a name not yet taken there
// ("beach (2).jpg" when "beach.jpg" is); a file already in the folder is used as it is. The
// copy is made beside the target and moved into place, so a failure leaves nothing behind.
// Returns the file name in the folder, empty on failure.
std::string CopyIntoBackgrounds(const std::filesystem::path& source, const std::filesystem::path& folder);
// The dialog and the copy; on success the new file becomes the background.
void AddBackgroundFile();
