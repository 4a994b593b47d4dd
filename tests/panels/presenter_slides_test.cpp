// The presenter's slides over a private user folder: numbering over the files that exist,
// stepping and reordering, the video that advances, the [presenter] section, the one-time
// tidy, taking slides out, and adding a background file.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/engine.h"
#include "tests/engine/engine_stand_in.h"
#include "library/library.h"
#include "platform/ini/ini.h"
#include "tests/support/private_home.h"
#include "ui/choices.h"
#include "ui/panels/presenter_slides.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

// The choices, the slides and the presenter mode are globals of the process, so each test starts
// by setting them back, over a fresh folder of five files.
class PresenterSlidesTest : public PrivateHomeTest {
 protected:
  void SetUp() override {
    PrivateHomeTest::SetUp();
    UiChoices = UiChoicesRecord{};
    PresenterSlides = PresenterSlidesRecord{};
    UiPresenterMode = false;
    qvtest::PublishBackgroundVideoEnded(false);
    // Taking the request clears it. A restart asked for by an earlier test, or an ended flag left
    // up, would otherwise show in this one.
    qvtest::TakeBackgroundRestartRequest();
    for (const char* name : {"A.jpg", "B.mp4", "C.png", "D.mp4", "E.jpg"}) AddFile(name);
    RefreshBackgroundList();
  }
  fs::path Folder() const { return home_ / ".local/share/Quillvane/backgrounds"; }
  fs::path Settings() const { return home_ / ".local/share/Quillvane/settings.ini"; }
  // The thumbnail keeps the whole file name: B.mp4 has thumbs/B.mp4.bmp. BackgroundList does not
  // know the new file until RefreshBackgroundList runs.
  void AddFile(const std::string& name, const std::string& text = "picture") {
    fs::create_directories(Folder() / "thumbs");
    std::ofstream(Folder() / name, std::ios::binary) << text;
    std::ofstream(Folder() / "thumbs" / (name + ".bmp"), std::ios::binary) << "thumb";
  }
  // The fallback tells a key that was never written from one stored with an empty value.
  std::string Stored(const char* key) { return ini::ReadString(Settings(), "presenter", key, "(missing)"); }
};

}  // namespace

TEST_F(PresenterSlidesTest, SlidesAreNumberedOverTheFilesThatExist) {
  PresenterSlides.slides = {"D.mp4", "gone.jpg", "A.jpg", "C.png"};
  // BackgroundList is sorted: A.jpg 0, B.mp4 1, C.png 2, D.mp4 3, E.jpg 4.
  EXPECT_EQ(ListAvailableSlides(), (std::vector<int32_t>{3, 0, 2}));
  // Slide numbers count in the filtered list {3, 0, 2}: number 1 is background 0, A.jpg, although
  // gone.jpg has place 1 in the stored list.
  ShowSlide(1);
  EXPECT_EQ(UiChoices.backgroundId, "A.jpg");
  ShowSlide(3);  // there are three: nothing
  ShowSlide(-1);
  EXPECT_EQ(UiChoices.backgroundId, "A.jpg");
}

TEST_F(PresenterSlidesTest, MovingASlideTakesTheTargetsPlace) {
  // The slide is taken out and put in at the target's old index: 0 onto 2 turns A B C D into B C A
  // D. The same place, a negative number, or 4 with four slides leaves the list alone.
  struct Case {
    int32_t from, to;
    std::vector<std::string> want;
  } cases[] = {
      {0, 2, {"B.mp4", "C.png", "A.jpg", "D.mp4"}},
      {3, 1, {"A.jpg", "D.mp4", "B.mp4", "C.png"}},
      {1, 1, {"A.jpg", "B.mp4", "C.png", "D.mp4"}},
      {-1, 2, {"A.jpg", "B.mp4", "C.png", "D.mp4"}},
      {0, 4, {"A.jpg", "B.mp4", "C.png", "D.mp4"}},
  };
  for (const Case& c : cases) {
    PresenterSlides.slides = {"A.jpg", "B.mp4", "C.png", "D.mp4"};
    MoveSlide(c.from, c.to);
    EXPECT_EQ(PresenterSlides.slides, c.want) << c.from << " onto " << c.to;
  }
  // Numbers count the slides that exist; a missing one keeps its stored place.
  PresenterSlides.slides = {"A.jpg", "gone.jpg", "B.mp4", "C.png"};
  // The existing slides are A.jpg, B.mp4 and C.png, so number 2 is C.png at stored index 3. A.jpg
  // goes to that index, and gone.jpg moves up to the front.
  MoveSlide(0, 2);
  EXPECT_EQ(PresenterSlides.slides, (std::vector<std::string>{"gone.jpg", "B.mp4", "C.png", "A.jpg"}));
  // MoveSlide saves the new order itself, the missing file included.
  EXPECT_EQ(Stored("slides"), "gone.jpg|B.mp4|C.png|A.jpg");
}

TEST_F(PresenterSlidesTest, StepsStopAtTheEndsAndTheSameSlideAgainRestartsItsVideo) {
  EXPECT_FALSE(StepSlide(1)) << "no slides";
  PresenterSlides.slides = {"B.mp4", "D.mp4"};
  // A step back from no slide also lands on the first one, not on the last.
  UiChoices.backgroundId = "blur";
  ASSERT_TRUE(StepSlide(-1));
  EXPECT_EQ(UiChoices.backgroundId, "B.mp4") << "a background that is no slide steps to the first";
  ASSERT_TRUE(StepSlide(1));
  EXPECT_EQ(UiChoices.backgroundId, "D.mp4");
  EXPECT_FALSE(EngineReadChoices().backgroundRestartAsked);
  // Paused beforehand, to show that restarting the last slide's video also sets it playing.
  EngineSetBackgroundVideoPaused(true);
  ASSERT_TRUE(StepSlide(1));
  EXPECT_EQ(UiChoices.backgroundId, "D.mp4");
  EXPECT_TRUE(qvtest::TakeBackgroundRestartRequest()) << "next on the last restarts it";
  EXPECT_FALSE(EngineBackgroundVideoPaused());
}

TEST_F(PresenterSlidesTest, TheTickPlaysSlideVideosOnceAndAdvancesFromTheirEnd) {
  PresenterSlides.slides = {"B.mp4", "D.mp4"};
  // A video plays once in presenter mode or when it is a slide, unless loop is on. Advance
  // overrides loop where a slide follows: with both on, B.mp4 plays once and hands over to D.mp4,
  // while D.mp4, the last, loops.
  struct Case {
    const char* background;
    bool presenter, loop, advance;
    bool playOnce;
  } cases[] = {
      {"E.jpg", false, false, false, false},  // no slide, no presenter: backgrounds loop
      {"E.jpg", true, false, false, true},
      {"B.mp4", false, false, false, true},
      {"B.mp4", false, true, false, false},  // loop on: again and again
      {"B.mp4", false, true, true, true},    // unless the next slide follows
      {"D.mp4", false, true, true, false},   // the last has none to follow
  };
  for (const Case& c : cases) {
    UiChoices.backgroundId = c.background;
    UiPresenterMode = c.presenter;
    PresenterSlides.loop = c.loop;
    PresenterSlides.advance = c.advance;
    PresenterTick();
    EXPECT_EQ(EngineReadChoices().backgroundPlayOnce, c.playOnce) << c.background << c.presenter << c.loop << c.advance;
  }

  UiChoices.backgroundId = "B.mp4";
  // UiPresenterMode is still false from the last case: advancing does not depend on it.
  PresenterSlides.loop = false;
  PresenterSlides.advance = true;
  PresenterTick();
  EXPECT_EQ(UiChoices.backgroundId, "B.mp4") << "not before the video ended";
  qvtest::PublishBackgroundVideoEnded(true);
  PresenterTick();
  EXPECT_EQ(UiChoices.backgroundId, "D.mp4");
  EXPECT_EQ(ini::ReadString(Settings(), "background", "selected", ""), "D.mp4") << "committed and saved";
  // The ended flag is still up from the step before, as it may be for several ticks in a row.
  PresenterTick();  // still ended: the last slide stays, no wrap to the first
  EXPECT_EQ(UiChoices.backgroundId, "D.mp4");
  qvtest::PublishBackgroundVideoEnded(false);
}

TEST_F(PresenterSlidesTest, TheSettingsSectionRoundTripsWithItsDefaults) {
  // No settings have been written yet, so these are the defaults; arms is the one that starts on.
  LoadPresenterSettings(Settings());
  EXPECT_TRUE(PresenterSlides.slides.empty());
  EXPECT_FALSE(PresenterSlides.loop);
  EXPECT_FALSE(PresenterSlides.advance);
  EXPECT_TRUE(PresenterSlides.arms);

  // Empty names and the second C.png are dropped and the order stays, since it is the order of the
  // slides. The slideonly names below come back sorted instead, as a set would.
  ASSERT_TRUE(Succeeded(ini::WriteString(Settings(), "presenter", "slides", "|C.png||A.jpg|C.png|")));
  ASSERT_TRUE(Succeeded(ini::WriteString(Settings(), "presenter", "slideonly", "z.window|C.png|")));
  // A 2 reads as on and is saved back as 1.
  ASSERT_TRUE(Succeeded(ini::WriteString(Settings(), "presenter", "loop", "2")));
  ASSERT_TRUE(Succeeded(ini::WriteString(Settings(), "presenter", "arms", "0")));
  LoadPresenterSettings(Settings());
  EXPECT_EQ(PresenterSlides.slides, (std::vector<std::string>{"C.png", "A.jpg"}));
  EXPECT_EQ(PresenterSlides.slideOnly, (std::vector<std::string>{"C.png", "z.window"}));
  EXPECT_TRUE(PresenterSlides.loop);
  EXPECT_FALSE(PresenterSlides.arms);

  SavePresenterSettings();
  EXPECT_EQ(Stored("slides"), "C.png|A.jpg");
  EXPECT_EQ(Stored("slideonly"), "C.png|z.window");
  EXPECT_EQ(Stored("loop"), "1");
  EXPECT_EQ(Stored("advance"), "0");
  EXPECT_EQ(Stored("arms"), "0");

  // A list longer than a reader takes back loses whole names at its end.
  PresenterSlides.slides.clear();
  // Joined with bars, these names make 12889 characters, more than is read back.
  for (int i = 0; i < 1000; ++i) PresenterSlides.slides.push_back("slide" + std::to_string(i) + ".jpg");
  SavePresenterSettings();
  LoadPresenterSettings(Settings());
  ASSERT_GT(PresenterSlides.slides.size(), 500u);
  ASSERT_LT(PresenterSlides.slides.size(), 1000u);
  // With n names read back, the last has to be number n - 1 in full. A cut in the middle of a name
  // would leave a stump here, such as "slide7".
  EXPECT_EQ(PresenterSlides.slides.back(), "slide" + std::to_string(PresenterSlides.slides.size() - 1) + ".jpg");
}

TEST_F(PresenterSlidesTest, TheTidyMarksWindowSlidesAndDeletesNoBackground) {
  AddFile("window_1.window");
  AddFile("window_2.window");
  RefreshBackgroundList();
  UiChoices.backgroundId = "window_2.window";

  // Without a stored slide list nothing is changed but the mark that the tidy ran.
  TidyPresenterSlidesOnce(Settings());
  EXPECT_EQ(Stored("tidied1"), "1");
  EXPECT_TRUE(PresenterSlides.slideOnly.empty());
  EXPECT_TRUE(fs::exists(Folder() / "window_1.window"));
  EXPECT_TRUE(fs::exists(Folder() / "window_2.window"));

  // The mark stops later runs, so it has to go before the tidy can be tried with slides in the
  // list.
  ASSERT_TRUE(Succeeded(ini::DeleteKey(Settings(), "presenter", "tidied1")));
  PresenterSlides.slides = {"window_1.window", "A.jpg"};
  TidyPresenterSlidesOnce(Settings());
  // A.jpg is a slide too but not a window background, so it is not marked and its file would stay
  // when it is taken out.
  EXPECT_EQ(PresenterSlides.slideOnly, (std::vector<std::string>{"window_1.window"}));
  EXPECT_EQ(Stored("slideonly"), "window_1.window");
  // The window background outside the list is one the Background tab shows: it stays, and
  // so does the choice of it.
  EXPECT_TRUE(fs::exists(Folder() / "window_2.window"));
  EXPECT_TRUE(fs::exists(Folder() / "thumbs" / "window_2.window.bmp"));
  EXPECT_EQ(UiChoices.backgroundId, "window_2.window");

  // A second start leaves everything alone.
  PresenterSlides.slides = {"window_2.window"};
  // The run before has set the mark again, so window_2.window is not marked although it is a slide
  // now.
  TidyPresenterSlidesOnce(Settings());
  EXPECT_EQ(PresenterSlides.slideOnly, (std::vector<std::string>{"window_1.window"}));
}

TEST_F(PresenterSlidesTest, TakingOutDeletesOnlyTheFilesOfSlideOnlyBackgrounds) {
  PresenterSlides.slides = {"A.jpg", "B.mp4", "C.png"};
  PresenterSlides.slideOnly = {"B.mp4"};
  // C.png is showing while the other two are taken out, which leaves the choice free for the
  // deletion below.
  UiChoices.backgroundId = "C.png";
  TakeSlideOut("A.jpg");
  EXPECT_TRUE(fs::exists(Folder() / "A.jpg"));
  // A slide-only background has no use outside the list, so its file, its thumbnail and its
  // slideOnly entry go with it, while A.jpg above lost just its place.
  TakeSlideOut("B.mp4");
  EXPECT_FALSE(fs::exists(Folder() / "B.mp4"));
  EXPECT_FALSE(fs::exists(Folder() / "thumbs" / "B.mp4.bmp"));
  EXPECT_EQ(PresenterSlides.slides, (std::vector<std::string>{"C.png"}));
  EXPECT_TRUE(PresenterSlides.slideOnly.empty());
  EXPECT_EQ(Stored("slides"), "C.png");

  // Deleting the background showing leaves none, and takes it out of the slides.
  DeleteBackground("C.png");
  EXPECT_EQ(UiChoices.backgroundId, "none");
  EXPECT_TRUE(PresenterSlides.slides.empty());
  EXPECT_FALSE(fs::exists(Folder() / "C.png"));
  // The test does not refresh the list after the deletions, so they have to bring it up to date
  // themselves.
  EXPECT_EQ(BackgroundList(), (std::vector<std::string>{"A.jpg", "D.mp4", "E.jpg"}));
  EXPECT_EQ(ini::ReadString(Settings(), "background", "selected", ""), "none");
}

TEST_F(PresenterSlidesTest, TheShowingBackgroundJoinsTheListOnlyWhenItIsAFileAndNoSlideYet) {
  // None of these ids names a picture or video file in the folder, so there is nothing to make a
  // slide of.
  for (const char* id : {"none", "blur", "studio.grey", "clip.link"}) {
    UiChoices.backgroundId = id;
    EXPECT_FALSE(CanAddShowingBackground()) << id;
  }
  UiChoices.backgroundId = "E.jpg";
  ASSERT_TRUE(CanAddShowingBackground());
  AddShowingBackgroundAsSlide();
  EXPECT_EQ(PresenterSlides.slides, (std::vector<std::string>{"E.jpg"}));
  EXPECT_TRUE(PresenterSlides.slideOnly.empty()) << "its file stays when it is taken out";
  // E.jpg is still showing but is a slide by now, so it cannot be added twice.
  EXPECT_FALSE(CanAddShowingBackground());
}

TEST_F(PresenterSlidesTest, AddedFilesTakeAFreeNameAndAFileOfTheFolderIsNeverCopiedOntoItself) {
  const fs::path outside = home_ / "Pictures";
  fs::create_directories(outside);
  // The same name as a file in the folder but other contents, so the reads below can tell the copy
  // from the original.
  std::ofstream(outside / "A.jpg", std::ios::binary) << "another picture";
  EXPECT_EQ(CopyIntoBackgrounds(outside / "A.jpg", Folder()), "A (2).jpg");
  // Copying the same source again makes another copy: the name decides, not the contents, and "A
  // (2).jpg" is taken by now.
  EXPECT_EQ(CopyIntoBackgrounds(outside / "A.jpg", Folder()), "A (3).jpg");
  std::ifstream copied(Folder() / "A (2).jpg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "another picture");

  // A source that already lies in the folder gives back its own name. Opening it for writing as
  // its own copy would empty it, which the read below would show.
  EXPECT_EQ(CopyIntoBackgrounds(Folder() / "A.jpg", Folder()), "A.jpg");
  std::ifstream original(Folder() / "A.jpg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(original), {}), "picture");

  // An empty name reports failure, here for a source that does not exist and then for a folder.
  EXPECT_EQ(CopyIntoBackgrounds(outside / "missing.jpg", Folder()), "");
  EXPECT_EQ(CopyIntoBackgrounds(outside, Folder()), "") << "a folder";
  // Checked last, so that it covers the finished copies and the failed ones alike: neither may
  // leave a partial file behind.
  for (const auto& entry : fs::directory_iterator(Folder()))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}
