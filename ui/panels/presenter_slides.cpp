// The presenter's slides. The stored list names files of the backgrounds folder; what counts
// for the user (numbers, keys, steps) is the part of it whose files exist, so a slide whose
// file went away keeps its place for when it comes back but gets no number.
#include "ui/panels/presenter_slides.h"

#include <algorithm>
#include <system_error>

#include "base/base.h"
#include "library/library.h"
#include "platform/ini/ini.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/toolkit.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* Section = "presenter";
// What a reader of the list takes back: 8191 characters.
constexpr size_t ListChars = 8192;

bool Contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Keeps the names sorted and free of duplicates. lower_bound needs that order, so names must not
// be appended to such a list directly.
void InsertSorted(std::vector<std::string>& set, const std::string& name) {
  const auto at = std::lower_bound(set.begin(), set.end(), name);
  if (at == set.end() || *at != name) set.insert(at, name);
}

// The name must not be a view into the list itself: remove shifts the strings while it is still
// comparing with it.
void EraseAll(std::vector<std::string>& list, std::string_view name) {
  list.erase(std::remove(list.begin(), list.end(), name), list.end());
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    // The last name has no bar after it; the size then stands in for the position not found.
    const size_t end = std::min(text.find('|'), text.size());
    // Empty names are dropped: "a||b" gives "a" and "b".
    if (end > 0) names.emplace_back(text.substr(0, end));
    // Steps over the bar as well; the minimum keeps the last step within the text.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return names;
}

// Joined by '|', as many whole names as a reader takes back, so a long list loses its last
// names rather than ending in half of one.
std::string JoinList(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    const size_t grown = text.size() + (text.empty() ? 0 : 1) + name.size();
    // The bar counts too: 8185 characters plus a name of 6 would make 8192, over the 8191 allowed.
    // It stops here rather than trying shorter names, so what is kept is an unbroken beginning of
    // the list.
    if (grown > ListChars - 1) break;
    if (!text.empty()) text += '|';
    text += name;
  }
  return text;
}

// The available slide showing now, or -1.
int32_t ShowingSlide(const std::vector<int32_t>& available) {
  const std::vector<std::string>& backgrounds = BackgroundList();
  for (size_t i = 0; i < available.size(); ++i)
    if (backgrounds[static_cast<size_t>(available[i])] == UiChoices.backgroundId) return static_cast<int32_t>(i);
  return -1;
}

// Here n counts the available slides from 0, not the stored ones. An empty name means there is no
// such slide.
std::string SlideName(int32_t n) {
  const std::vector<int32_t> available = ListAvailableSlides();
  if (n < 0 || static_cast<size_t>(n) >= available.size()) return {};
  return BackgroundList()[static_cast<size_t>(available[static_cast<size_t>(n)])];
}

void Repaint() {
  if (ui::Window* window = PanelWindow()) window->Invalidate();
}

}  // namespace

// Gives indexes into BackgroundList in the order of the slides: stored c, a, x with backgrounds a,
// b, c gives 2, 0. They hold until that list is refreshed.
std::vector<int32_t> ListAvailableSlides() {
  const std::vector<std::string>& backgrounds = BackgroundList();
  std::vector<int32_t> available;
  for (const std::string& name : PresenterSlides.slides) {
    const auto found = std::find(backgrounds.begin(), backgrounds.end(), name);
    if (found != backgrounds.end()) available.push_back(static_cast<int32_t>(found - backgrounds.begin()));
  }
  return available;
}

void LoadPresenterSettings(const fs::path& settings) {
  PresenterSlidesRecord& p = PresenterSlides;
  // The lists are emptied even without a settings file, while the three switches then keep their
  // values.
  p.slides.clear();
  p.slideOnly.clear();
  if (!settings.empty()) {
    // A hand-edited list may name a slide twice; it is shown once, at its first place.
    for (std::string& name : SplitList(ini::ReadString(settings, Section, "slides", "", ListChars)))
      if (!Contains(p.slides, name)) p.slides.push_back(std::move(name));
    for (const std::string& name : SplitList(ini::ReadString(settings, Section, "slideonly", "", ListChars)))
      InsertSorted(p.slideOnly, name);
    p.loop = ini::ReadInt(settings, Section, "loop", 0) != 0;
    p.advance = ini::ReadInt(settings, Section, "advance", 0) != 0;
    p.arms = ini::ReadInt(settings, Section, "arms", 1) != 0;
  }
  EngineSetPointingArms(p.arms);
}

void SavePresenterSettings() {
  const fs::path settings = SettingsFilePath();
  // While saving is suppressed, changes stay in memory alone.
  if (settings.empty() || SaveSuppressed) return;
  const PresenterSlidesRecord& p = PresenterSlides;
  WriteSetting(settings, Section, "slides", JoinList(p.slides));
  WriteSetting(settings, Section, "loop", p.loop ? "1" : "0");
  WriteSetting(settings, Section, "advance", p.advance ? "1" : "0");
  WriteSetting(settings, Section, "arms", p.arms ? "1" : "0");
  WriteSetting(settings, Section, "slideonly", JoinList(p.slideOnly));
}

void TidyPresenterSlidesOnce(const fs::path& settings) {
  if (settings.empty() || ini::ReadInt(settings, Section, "tidied1", 0) != 0) return;
  // Written before the work, so that later starts return at the test above.
  WriteSetting(settings, Section, "tidied1", "1");
  // Window slides made before they could be slide-only are marked so now. A window
  // background outside the list stays: it may be one the user shows from the Background tab.
  for (const std::string& name : BackgroundList())
    if (IsWindowBackground(name) && Contains(PresenterSlides.slides, name)) InsertSorted(PresenterSlides.slideOnly, name);
  SavePresenterSettings();
}

void ShowSlide(int32_t n) {
  const std::string name = SlideName(n);
  if (name.empty()) return;
  // Choosing the slide already showing plays its video again from the start, even if it was
  // paused.
  if (name == UiChoices.backgroundId) {
    EngineRestartBackgroundVideo();
    EngineSetBackgroundVideoPaused(false);
    return;
  }
  // Sets the choice without committing it; PresenterTick, for one, calls CommitChoices afterwards.
  UiChoices.backgroundId = name;
}

bool StepSlide(int32_t step) {
  const std::vector<int32_t> available = ListAvailableSlides();
  if (available.empty()) return false;
  const int32_t showing = ShowingSlide(available);
  const int32_t last = static_cast<int32_t>(available.size()) - 1;
  // With no slide showing, a step in either direction goes to the first. At the ends the number is
  // held: a step forward on the last of five gives 4 again, so ShowSlide restarts its video.
  ShowSlide(showing < 0 ? 0 : std::clamp(showing + step, 0, last));
  return true;
}

void PresenterTick() {
  const PresenterSlidesRecord& p = PresenterSlides;
  const std::vector<int32_t> available = ListAvailableSlides();
  const int32_t showing = ShowingSlide(available);
  const bool presenting = showing >= 0 || UiPresenterMode;
  // True only when Advance is on and a slide follows the one showing.
  const bool next = p.advance && showing >= 0 && showing + 1 < static_cast<int32_t>(available.size());
  // Advance overrules Loop while a slide follows, since the video must end for the next to come.
  // On the last slide Loop counts again. With Presenter off and no slide showing, play-once is
  // off.
  EngineSetBackgroundPlayOnce(presenting && (!p.loop || next));
  if (next && EngineBackgroundVideoEnded()) {
    ShowSlide(showing + 1);
    CommitChoices(true);
  }
}

void MoveSlide(int32_t from, int32_t to) {
  const std::vector<int32_t> available = ListAvailableSlides();
  const int32_t count = static_cast<int32_t>(available.size());
  if (from == to || from < 0 || to < 0 || from >= count || to >= count) return;
  std::vector<std::string>& slides = PresenterSlides.slides;
  const std::vector<std::string>& backgrounds = BackgroundList();
  // The numbers count available slides, but the move happens in the stored list, so both places
  // are looked up by name and slides without a file stay in it.
  const auto p = std::find(slides.begin(), slides.end(), backgrounds[static_cast<size_t>(available[from])]);
  const auto q = std::find(slides.begin(), slides.end(), backgrounds[static_cast<size_t>(available[to])]);
  if (p == slides.end() || q == slides.end()) return;
  // Worked out before the erase, which makes q invalid. Moving 0 to 2 in a, b, c, d takes a out
  // and inserts it at 2: b, c, a, d. Moving 3 to 1 gives a, d, b, c.
  const size_t target = static_cast<size_t>(q - slides.begin());
  std::string moved = std::move(*p);
  slides.erase(p);
  slides.insert(slides.begin() + static_cast<std::ptrdiff_t>(std::min(target, slides.size())), std::move(moved));
  SavePresenterSettings();
}

void TakeSlideOut(const std::string& name) {
  PresenterSlidesRecord& p = PresenterSlides;
  EraseAll(p.slides, name);
  // A slide-only background exists just for the list, so its files go with it; others stay among
  // the backgrounds.
  if (Contains(p.slideOnly, name)) {
    EraseAll(p.slideOnly, name);
    DeleteBackground(name);
  }
  SavePresenterSettings();
  Repaint();
}

// The name is taken by value because a caller's reference could point into the choice or the lists
// changed below, and the files are removed after that.
void DeleteBackground(std::string name) {
  if (UiChoices.backgroundId == name) UiChoices.backgroundId = "none";
  EraseAll(PresenterSlides.slides, name);
  EraseAll(PresenterSlides.slideOnly, name);
  // Applied while the files still exist, so the change to "none" comes before their removal.
  ApplyChoices();
  const fs::path folder = BackgroundsFolder();
  // A name that is not plain could lead out of the folder, so nothing is removed for it.
  if (!folder.empty() && IsPlainFileName(name)) {
    // Failures are ignored: a background may have no thumbnail or may already be gone.
    std::error_code ignored;
    fs::remove(folder / name, ignored);
    fs::remove(folder / "thumbs" / (name + ".bmp"), ignored);
  }
  // Read again after the removal, so the deleted file drops out of the list.
  RefreshBackgroundList();
  SavePresenterSettings();
  DiscardDeviceResources();
  CommitChoices(true);
}

void AddFileSlide() {
  const std::string before = UiChoices.backgroundId;
  AddBackgroundFile();
  // AddBackgroundFile returns nothing, so a changed background id is the sign that a file was
  // added. A cancelled dialog leaves the id as it was and ends here.
  const std::string& now = UiChoices.backgroundId;
  if (now == before || now == "none" || Contains(PresenterSlides.slides, now)) return;
  PresenterSlides.slides.push_back(now);
  InsertSorted(PresenterSlides.slideOnly, now);
  SavePresenterSettings();
}

bool CanAddShowingBackground() {
  const std::string& id = UiChoices.backgroundId;
  return id != "none" && id != "blur" && !IsStudioBackground(id) && !IsLinkBackground(id) &&
         !Contains(PresenterSlides.slides, id);
}

void AddShowingBackgroundAsSlide() {
  if (!CanAddShowingBackground()) return;
  // Not marked slide-only, unlike a file added by AddFileSlide: taking this slide out later leaves
  // the background in place.
  PresenterSlides.slides.push_back(UiChoices.backgroundId);
  SavePresenterSettings();
}

void AddSlidesMenu(gfx::Point at) {
  ui::Window* window = PanelWindow();
  if (!window) return;
  std::vector<ui::MenuEntry> entries = {{"A picture or video file…", 1}, {"A window on this computer…", 2}};
  // The third entry is offered under the same test that AddShowingBackgroundAsSlide makes again.
  if (CanAddShowingBackground()) entries.push_back({"The background showing now", 3});
  switch (window->PopupMenu(entries, gfx::Point{at.x, at.y + 4})) {
    case 1: AddFileSlide(); break;
    case 2: CallPanel(Panels().openWindowPicker, "OpenWindowPicker", 1); break;
    case 3: AddShowingBackgroundAsSlide(); break;
    default: break;
  }
}

void ShowSlideMenu(int32_t n, gfx::Point at) {
  ui::Window* window = PanelWindow();
  const std::string name = SlideName(n);
  if (!window || name.empty()) return;
  // The slide showing cannot be taken out from here; its menu holds just a line saying so.
  if (name == UiChoices.backgroundId) {
    window->PopupMenu({{"Showing now. Pick another number first.", 0, false, true}}, at);
    return;
  }
  if (window->PopupMenu({{"Take out of the list", 1}}, at) == 1) TakeSlideOut(name);
}

void InstallPresenterSlides(PanelServices& services) {
  // The settings were read before the panels were plugged in; the slides follow them.
  const fs::path settings = SettingsFilePath();
  // Loading must come first: tidying looks through the loaded slides and saves them, so the other
  // way round it would write the lists before they were read.
  LoadPresenterSettings(settings);
  TidyPresenterSlidesOnce(settings);
  services.showSlide = ShowSlide;
  services.stepSlide = StepSlide;
  services.moveSlide = MoveSlide;
  services.availableSlideCount = [] { return static_cast<int32_t>(ListAvailableSlides().size()); };
  services.availableSlides = [] {
    std::vector<std::string> names;
    for (const int32_t n : ListAvailableSlides()) names.push_back(BackgroundList()[static_cast<size_t>(n)]);
    return names;
  };
  services.showSlideMenu = ShowSlideMenu;
  services.addSlidesMenu = AddSlidesMenu;
  services.savePresenterSettings = SavePresenterSettings;
  services.presenterTick = PresenterTick;
  services.deleteBackground = [](const std::string& name) { DeleteBackground(name); };
  services.addShowingBackgroundAsSlide = AddShowingBackgroundAsSlide;
  services.addBackgroundFile = AddBackgroundFile;
}
