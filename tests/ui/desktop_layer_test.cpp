// The desktop layer without a display: text through Pango with the mapped fonts, the
// posting end of a window, the offscreen toolkit's timers, paints and synthetic input, and
// the file manager asked over a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <cstring>
#include <thread>

#include "platform/ui/ui.h"

namespace {

// The family Pango really loads for a family list, and whether every character of a text
// has a glyph in the fonts it picks.
std::string LoadedFamily(const std::string& families) {
  // The default font map belongs to Pango and is not released here, while the context and the
  // description made from it are ours to free.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* wanted = pango_font_description_from_string((families + " 14px").c_str());
  // Pango answers with the closest font it has, so a missing family shows up as another name in
  // the result. When nothing loads at all the result stays empty.
  PangoFont* font = pango_font_map_load_font(map, context, wanted);
  std::string family;
  if (font) {
    PangoFontDescription* got = pango_font_describe(font);
    // The name belongs to the description, so it is copied into the string before the description
    // is freed.
    family = pango_font_description_get_family(got);
    pango_font_description_free(got);
    g_object_unref(font);
  }
  pango_font_description_free(wanted);
  g_object_unref(context);
  return family;
}

// Lays the text out and counts the characters for which Pango found no glyph. A fallback font
// counts as a find, so 0 means the text can be drawn, not that the named family drew it.
int UnknownGlyphs(const std::string& families, const std::string& text) {
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = pango_font_description_from_string((families + " 14px").c_str());
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.c_str(), -1);
  const int unknown = pango_layout_get_unknown_glyphs_count(layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  g_object_unref(context);
  return unknown;
}

// Reads the four bytes of one pixel as they lie in memory, which is enough to compare pixels for
// equality. The stride is used because a row may be longer than its pixels, and x and y are not
// checked against the size.
uint32_t PixelAt(const gfx::Bitmap& bitmap, int x, int y) {
  uint32_t pixel;
  std::memcpy(&pixel, bitmap.Data() + y * bitmap.Stride() + x * 4, 4);
  return pixel;
}

// The bounds of the pixels that differ from the corner's.
gfx::PixelRect InkBounds(const gfx::Bitmap& bitmap) {
  // The corner must stay free of ink: if the drawing touched it, ink would count as background and
  // the bounds would be wrong.
  const uint32_t background = PixelAt(bitmap, 0, 0);
  // The bounds start inside out, so the first ink pixel sets all four sides, and a right side
  // still at -1 means that nothing was drawn.
  int left = bitmap.Width(), top = bitmap.Height(), right = -1, bottom = -1;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x)
      if (PixelAt(bitmap, x, y) != background) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  if (right < 0) return {};
  // Left and right are both inside the ink, hence the added 1: ink from column 52 to column 60 is
  // 9 pixels wide.
  return {left, top, right - left + 1, bottom - top + 1};
}

}  // namespace

TEST(DesktopText, WindowsFontNamesMapToFontsTheDesktopShips) {
  EXPECT_EQ(ui::MappedFontFamily("Segoe UI"), "Noto Sans,DejaVu Sans");
  EXPECT_EQ(ui::MappedFontFamily("Segoe Fluent Icons"), "Material Icons");
  // A name without a mapping comes back unchanged.
  EXPECT_EQ(ui::MappedFontFamily("Some Font"), "Some Font");
  // The families must be installed: a fallback font would measure and look otherwise.
  EXPECT_EQ(LoadedFamily(ui::MappedFontFamily("Segoe UI")), "Noto Sans");
  EXPECT_EQ(LoadedFamily(ui::MappedFontFamily("Segoe Fluent Icons")), "Material Icons");
}

TEST(DesktopText, IconCodePointsBecomeGlyphsOfTheIconFont) {
  EXPECT_EQ(ui::MapIconText("\uE72C"), "\uE5D5");           // refresh
  EXPECT_EQ(ui::MapIconText("\uE896"), "\uF090");           // download
  // The mapping works inside ordinary text: only the icon's character is replaced, and the letters
  // on both sides stay where they are.
  EXPECT_EQ(ui::MapIconText("a\uE713b"), "a\uE8B8b");       // settings between letters
  EXPECT_EQ(ui::MapIconText("\u25BE \u2026"), "\u25BE \u2026");  // other characters stay
  // Every icon the window code uses has a glyph once mapped.
  const char32_t used[] = {0xE706, 0xE70D, 0xE710, 0xE711, 0xE713, 0xE714, 0xE71A, 0xE71F, 0xE720, 0xE72C, 0xE73E,
                           0xE73F, 0xE740, 0xE74A, 0xE74F, 0xE767, 0xE768, 0xE769, 0xE76B, 0xE76C, 0xE76E, 0xE77B,
                           0xE7AD, 0xE7B3, 0xE7C2, 0xE7F4, 0xE805, 0xE823, 0xE892, 0xE895, 0xE896, 0xE8A3, 0xE8A5,
                           0xE8A9, 0xE8AB, 0xE8B2, 0xE8CB, 0xE8D6, 0xE8E4, 0xE8EA, 0xE91B, 0xE93E, 0xE9A6, 0xE9CA,
                           0xE9E9};
  // An icon without a mapping would come back unchanged, so the comparison with the input finds
  // it. The expectations do not stop the loop, so one run names every code that fails.
  for (const char32_t code : used) {
    std::string text;
    AppendUtf8(text, code);
    const std::string mapped = ui::MapIconText(text);
    EXPECT_NE(mapped, text) << std::hex << static_cast<uint32_t>(code) << " has no mapping";
    EXPECT_EQ(UnknownGlyphs("Material Icons", mapped), 0) << std::hex << static_cast<uint32_t>(code);
  }
}

TEST(DesktopText, MeasuresTheSameAtEveryScaleAndWrapsAtWords) {
  const ui::TextFormat body = ui::TextFormat::Create("Segoe UI", 14, 400);
  const ui::TextSize word = ui::MeasureText("Settings", body, false, 600);
  EXPECT_GT(word.width, 40);
  EXPECT_LT(word.width, 70);
  EXPECT_NEAR(word.height, 19, 3);  // Noto Sans at 14 px
  // Trailing white space counts.
  EXPECT_GT(ui::MeasureText("Settings  ", body, false, 600).width, word.width + 4);
  const std::string sentence = "Choose a camera or play a video to get started.";
  // The limit of 100 holds only for wrapped text: the same sentence measured without wrapping
  // reports its full width of more than 200.
  const ui::TextSize oneLine = ui::MeasureText(sentence, body, false, 100);
  const ui::TextSize wrapped = ui::MeasureText(sentence, body, true, 100);
  EXPECT_GT(oneLine.width, 200);
  EXPECT_LE(wrapped.width, 100.5f);
  // More than 200 units of text in lines of at most 100 cannot fit in two lines, so at least three
  // line heights are expected.
  EXPECT_GE(wrapped.height, 3 * word.height);
  EXPECT_EQ(ui::MeasureText("x", ui::TextFormat(), false, 100).width, 0) << "an empty format measures nothing";

  // Drawn at scale 2 the text covers twice the pixels of its drawing at scale 1.
  ui::TextFormat centred = ui::TextFormat::Create("Segoe UI", 14, 400);
  // Centred in both directions, the word keeps clear of the top left corner, which InkBounds takes
  // as the background.
  centred.paragraph = ui::ParagraphAlignment::Centre;
  gfx::Canvas canvas;
  gfx::Bitmap small = gfx::Bitmap::Create(200, 40), large = gfx::Bitmap::Create(400, 80);
  canvas.SetTarget(small);
  ui::DrawText(canvas, "Settings", centred, {0, 0, 200, 40}, {1, 1, 1, 1});
  // Each drawing is flushed before the canvas gets another target and before InkBounds reads the
  // raw pixels.
  canvas.Flush();
  canvas.SetTarget(large);
  // The rectangle below keeps its unscaled size: at scale 2 its 200 by 40 units fill the 400 by 80
  // pixels of the large bitmap.
  canvas.SetTransform(gfx::Matrix::Scale(2, 2));
  ui::DrawText(canvas, "Settings", centred, {0, 0, 200, 40}, {1, 1, 1, 1});
  canvas.Flush();
  const gfx::PixelRect a = InkBounds(small), b = InkBounds(large);
  // A few pixels of tolerance are left because smoothed edges and glyph positions round
  // differently at the two scales.
  EXPECT_NEAR(b.width, 2 * a.width, 3);
  EXPECT_NEAR(b.height, 2 * a.height, 3);
  EXPECT_NEAR(a.width, word.width, 3) << "the ink spans what the text measures";
}

// Draws one word with each alignment into a rectangle that lies well inside the bitmap, then finds
// the ink to see where the word landed.
TEST(DesktopText, AlignsInsideItsRectangleAndIsClippedToIt) {
  ui::TextFormat format = ui::TextFormat::Create("Segoe UI", 14, 400);
  format.paragraph = ui::ParagraphAlignment::Centre;
  const float width = ui::MeasureText("Record", format, false, 600).width;
  struct Case {
    ui::TextAlignment alignment;
    float expectedLeft;
  };
  // The rectangle runs from 50 to 250. For a word 46 wide the left edges would be 50 when leading,
  // 50 + 154 / 2 = 127 when centred and 250 - 46 = 204 when trailing.
  for (const Case& c : {Case{ui::TextAlignment::Leading, 50}, Case{ui::TextAlignment::Centre, 50 + (200 - width) / 2},
                        Case{ui::TextAlignment::Trailing, 250 - width}}) {
    gfx::Bitmap target = gfx::Bitmap::Create(300, 60);
    gfx::Canvas canvas;
    canvas.SetTarget(target);
    format.alignment = c.alignment;
    ui::DrawText(canvas, "Record", format, {50, 10, 250, 50}, {1, 1, 1, 1});
    canvas.Flush();
    const gfx::PixelRect ink = InkBounds(target);
    EXPECT_NEAR(ink.x, c.expectedLeft, 3) << static_cast<int>(c.alignment);
    // The rectangle runs from 10 to 50 vertically, so its middle is 30. The ink may be a little
    // off it, because the line is centred with its room for descenders, which this word does not
    // use.
    EXPECT_NEAR(ink.y + ink.height / 2.0, 30, 4) << "centred paragraph";
  }
  // A text longer than its rectangle stops at the rectangle's edge.
  gfx::Bitmap target = gfx::Bitmap::Create(300, 60);
  gfx::Canvas canvas;
  canvas.SetTarget(target);
  // The loop above leaves the format at its last alignment, so it is set back to leading before
  // the text that overflows on the right.
  format.alignment = ui::TextAlignment::Leading;
  // The bitmap goes on to 300, far past the rectangle's right edge at 80, so text that was not
  // clipped would leave ink there for InkBounds to find.
  ui::DrawText(canvas, "A long text that does not fit", format, {10, 10, 80, 50}, {1, 1, 1, 1});
  canvas.Flush();
  const gfx::PixelRect ink = InkBounds(target);
  EXPECT_GE(ink.x, 10);
  // The sum is the first column after the ink, so 80 is allowed: the last inked column is then 79.
  EXPECT_LE(ink.x + ink.width, 80);
}

// ---------------------------------------------------------------------------------------
// Posting to a window.

namespace {

// A block that counts its own destruction, so a leak shows as a count too low and a double free as
// one too high. It holds the counter by reference, so the counter must outlive every block.
struct CountedBlock : ui::PostedBlock {
  explicit CountedBlock(std::atomic<int>& freed) : freed_(freed) {}
  ~CountedBlock() override { ++freed_; }
  std::atomic<int>& freed_;
};

}  // namespace

TEST(DesktopMessages, BlocksAreFreedExactlyOnceWhoeverEndsUpWithThem) {
  // Declared before the port, so it is destroyed after it and is still there for blocks that the
  // port's queue frees.
  std::atomic<int> freed{0};
  auto port = std::make_shared<ui::MessagePort>();
  int wakes = 0;
  // The hook runs within the post itself, which is why the count can be checked straight after
  // posting.
  port->wake = [&] { ++wakes; };

  // Taken by the window: it frees the block once it has handled it.
  std::unique_ptr<ui::PostedBlock> block = std::make_unique<CountedBlock>(freed);
  // The block is passed by reference: a post that succeeds empties the caller's pointer, and one
  // that is refused leaves it alone, as the last case below shows.
  ASSERT_TRUE(ui::PostAppMessage(port, 0x8001, 2, 3, block));
  EXPECT_EQ(block, nullptr) << "the window owns a posted block";
  EXPECT_EQ(wakes, 1);
  {
    // The message taken from the port carries the block, so the block lives as long as this scope:
    // the count is still 0 inside and becomes 1 when the message goes.
    ui::AppMessage message;
    ASSERT_TRUE(port->Take(message));
    EXPECT_EQ(message.id, 0x8001u);
    EXPECT_EQ(message.wParam, 2u);
    EXPECT_EQ(message.lParam, 3);
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 1);

  // Left in the queue when the window goes: freed with the queue.
  block = std::make_unique<CountedBlock>(freed);
  ASSERT_TRUE(port->Post(0x8002, 0, 0, block));
  port->Close();
  EXPECT_EQ(freed, 2);

  // Refused: the sender keeps the block and frees it.
  block = std::make_unique<CountedBlock>(freed);
  // The port was closed above, and a closed port refuses posts.
  EXPECT_FALSE(port->Post(0x8003, 0, 0, block));
  ASSERT_NE(block, nullptr);
  block.reset();
  EXPECT_EQ(freed, 3);
  EXPECT_FALSE(ui::PostAppMessage(nullptr, 1)) << "no window, no post";
}

// Each message carries its thread in wParam and its place in that thread's sequence in lParam, so
// order can be checked per thread. How the threads' messages mix is left open.
TEST(DesktopMessages, PostsFromManyThreadsAllArriveInTheirOrderPerThread) {
  auto port = std::make_shared<ui::MessagePort>();
  constexpr int Threads = 4, Each = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < Threads; ++t)
    posters.emplace_back([&, t] {
      // No wake hook is set on this port, so posting has to work without one. The thread number is
      // captured by value because the loop variable changes while the threads run.
      for (int i = 0; i < Each; ++i) ASSERT_TRUE(port->Post(1, static_cast<uintptr_t>(t), i));
    });
  // All posts are done before the first take, so an empty port below means the end and not a pause
  // between posts.
  for (std::thread& poster : posters) poster.join();
  // Starting at -1 lets each thread's first message, number 0, pass the strict comparison. A
  // repeated message would fail it, and a lost one shows in the total of 4 * 500 = 2000.
  std::vector<intptr_t> last(Threads, -1);
  ui::AppMessage message;
  int count = 0;
  while (port->Take(message)) {
    EXPECT_GT(message.lParam, last[message.wParam]);
    last[message.wParam] = message.lParam;
    ++count;
  }
  EXPECT_EQ(count, Threads * Each);
}

// ---------------------------------------------------------------------------------------
// The offscreen toolkit.

namespace {

// Writes each callback as one line into a single list, so a test can compare both what happened
// and in which order.
struct RecordingEvents : ui::WindowEvents {
  std::vector<std::string> seen;
  ui::Window* window = nullptr;
  void Paint(gfx::Canvas& canvas, const ui::PaintInfo& info) override {
    canvas.Clear({0.2f, 0.4f, 0.6f, 1});
    seen.push_back("paint " + std::to_string(info.pixelWidth) + "x" + std::to_string(info.pixelHeight));
  }
  void Timer(int id) override { seen.push_back("timer " + std::to_string(id)); }
  void MessageArrived(ui::AppMessage& message) override { seen.push_back("message " + std::to_string(message.id)); }
  void PointerPressed(ui::MouseButton, gfx::Point at, ui::Modifiers) override {
    seen.push_back("press " + std::to_string(static_cast<int>(at.x)) + "," + std::to_string(static_cast<int>(at.y)));
  }
  bool KeyPressed(int32_t key, ui::Modifiers modifiers) override {
    // The key is written as a character, so the line is readable only for keys whose code is a
    // printable one, such as 'Z'.
    seen.push_back(std::string("key ") + (modifiers.ctrl ? "ctrl+" : "") + static_cast<char>(key));
    return true;
  }
  bool CloseRequested() override {
    // Answering true lets the close go ahead, so "destroyed" follows in the list.
    seen.push_back("close asked");
    return true;
  }
  void Destroyed() override { seen.push_back("destroyed"); }
  void TextChanged(ui::TextBox& box) override { seen.push_back("text " + box.Text()); }
};

}  // namespace

TEST(OffscreenToolkit, TimersMessagesAndPaintsRunWhenDue) {
  // At a scale of 1.5 the window of 200 by 100 dips is painted as 300 by 150 pixels.
  auto toolkit = ui::Toolkit::CreateOffscreen(1.5f);
  RecordingEvents events;
  ui::WindowOptions options;
  options.widthDips = 200, options.heightDips = 100;
  std::unique_ptr<ui::Window> window = toolkit->CreateWindow(options, events);
  auto* offscreen = toolkit->Windows().at(0);
  window->Show();
  window->SetTimer(1, 1000);
  window->SetTimer(2, 66);
  ASSERT_TRUE(ui::PostAppMessage(window->Handle(), 0x8001));
  toolkit->RunPending();
  // The posted message comes before the first paint, and 32769 is 0x8001 in decimal. Neither timer
  // is due, because the toolkit's clock has not moved yet.
  EXPECT_EQ(events.seen, (std::vector<std::string>{"message 32769", "paint 300x150"}));
  events.seen.clear();

  // Time passes only through AdvanceClock, so the test does not depend on the machine's speed. At
  // 70 ms the 66 ms timer is due and the 1000 ms one is not.
  toolkit->AdvanceClock(70);
  toolkit->RunPending();
  EXPECT_EQ(events.seen, (std::vector<std::string>{"timer 2"}));
  toolkit->AdvanceClock(1000);
  toolkit->RunPending();
  // The list was not cleared, so its first entry is from the pass before. In the second pass timer
  // 2 has missed many periods but ticks once.
  EXPECT_EQ(events.seen, (std::vector<std::string>{"timer 2", "timer 1", "timer 2"})) << "one tick a pass, late or not";
  window->KillTimer(2);
  EXPECT_FALSE(offscreen->TimerRunning(2));
  EXPECT_TRUE(offscreen->TimerRunning(1));

  events.seen.clear();
  offscreen->Click({10, 20});
  EXPECT_TRUE(offscreen->PressKey('Z', {true, false, false}));
  offscreen->RequestClose();
  // The synthetic input reaches the events at once, without a RunPending in between.
  EXPECT_EQ(events.seen, (std::vector<std::string>{"press 10,20", "key ctrl+Z", "close asked", "destroyed"}));
  EXPECT_TRUE(window->Destroyed());
  // The window object outlives the destroyed window, so its handle can still be asked for, but the
  // port behind it refuses.
  EXPECT_FALSE(ui::PostAppMessage(window->Handle(), 0x8001)) << "a destroyed window takes no posts";
}

TEST(OffscreenToolkit, ModalCallsTakeTheirCannedAnswersAndTextBoxesReportChanges) {
  auto toolkit = ui::Toolkit::CreateOffscreen();
  RecordingEvents events;
  std::unique_ptr<ui::Window> window = toolkit->CreateWindow({}, events);
  auto* offscreen = toolkit->Windows().at(0);

  std::string text = "old name";
  // The offscreen window does not block on a modal call: it takes the next queued answer or else
  // counts as cancelled, and a cancelled prompt leaves the text as it was.
  EXPECT_FALSE(window->AskForText("Rename script", "Rename", text)) << "no answer queued: cancelled";
  EXPECT_EQ(text, "old name");
  offscreen->QueuePromptAnswer({true, "new name"});
  EXPECT_TRUE(window->AskForText("Rename script", "Rename", text));
  EXPECT_EQ(text, "new name");
  // The cancelled prompt is recorded too, so the second one is at index 1. Its text is what was
  // offered to the user, not the answer that replaced it.
  ASSERT_EQ(offscreen->ShownPrompts().size(), 2u);
  EXPECT_EQ(offscreen->ShownPrompts()[1].okCaption, "Rename");
  EXPECT_EQ(offscreen->ShownPrompts()[1].text, "old name");

  offscreen->QueueMenuChoice(7);
  EXPECT_EQ(window->PopupMenu({{"Mini panel", 7}}, {5, 5}), 7);
  // The queued choice was used up by the call before. A dismissed menu answers 0, so 0 cannot
  // serve as the id of an entry.
  EXPECT_EQ(window->PopupMenu({{"Mini panel", 7}}, {5, 5}), 0) << "dismissed";

  ui::TextBoxStyle style;
  style.maxLength = 5;
  std::unique_ptr<ui::TextBox> box = window->CreateTextBox(style);
  box->SetText("abcdefgh");
  EXPECT_EQ(box->Text(), "abcde") << "the length limit holds";
  // A change made by the code is reported like any other, and the report comes after the text was
  // cut to the limit.
  EXPECT_EQ(events.seen.back(), "text abcde");
  // A new text box stays hidden until it is given a place.
  EXPECT_FALSE(box->Visible());
  box->Place(10, 20, 30, 40);
  EXPECT_TRUE(box->Visible());
}

TEST(OffscreenToolkit, RunEndsWithQuitAndTakesPostsFromOtherThreads) {
  auto toolkit = ui::Toolkit::CreateOffscreen();
  // Records the message like its base and then ends the loop from inside the handler once the last
  // of the posts, number 9, has arrived.
  struct QuitOnMessage : RecordingEvents {
    ui::Toolkit* toolkit = nullptr;
    void MessageArrived(ui::AppMessage& message) override {
      RecordingEvents::MessageArrived(message);
      if (message.wParam == 9) toolkit->Quit(4);
    }
  } events;
  events.toolkit = toolkit.get();
  std::unique_ptr<ui::Window> window = toolkit->CreateWindow({}, events);
  // The handle is fetched on this thread and copied into the poster, which does not touch the
  // window itself. Its posts may arrive before Run starts or while it is waiting, and both must
  // work.
  std::thread poster([handle = window->Handle()] {
    for (uintptr_t i = 0; i < 10; ++i) ui::PostAppMessage(handle, 0x8001, i);
  });
  // Run returns the code given to Quit. If the last post were lost, this call would not return.
  EXPECT_EQ(toolkit->Run(), 4);
  poster.join();
  EXPECT_TRUE(toolkit->QuitRequested());
}

// ---------------------------------------------------------------------------------------
// The file manager on a private session bus: a stand-in for it takes the file's link, and
// without one the caller hears that nobody took it (and opens the folder instead).

namespace {

// The argument types declared here, a list of strings and a string, must match the format with
// which ShowItemsCalled unpacks the parameters.
constexpr char FileManagerInterface[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "</interface></node>";

void ShowItemsCalled(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
  // The pointer given when the object was registered comes back here: it is the test's list of
  // received links.
  auto* received = static_cast<std::vector<std::string>*>(data);
  if (std::string(method) == "ShowItems") {
    GVariantIter* uris = nullptr;
    const char* startup = nullptr;
    // The startup id is only borrowed from the parameters, while the iterator is newly allocated
    // and has to be freed below. The links are borrowed as well, and the list keeps copies.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const char* uri = nullptr;
    while (g_variant_iter_loop(uris, "&s", &uri)) received->push_back(uri);
    g_variant_iter_free(uris);
  }
  // Each call gets an empty reply, because the caller takes the reply as the sign that the file
  // manager accepted the file.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Runs the default main loop until the request is answered (at most 15 s).
std::optional<bool> AskAndWait(const std::filesystem::path& file) {
  // Empty until the callback runs, so a request that was never answered differs from one answered
  // with false.
  std::optional<bool> answer;
  ui::AskFileManagerToShow(file, [&](bool shown) { answer = shown; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!answer && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return answer;
}

}  // namespace

TEST(DesktopFileManager, AFileIsShownSelectedByTheFileManagerOnTheBusOrNobodyTookIt) {
  gchar* daemon = g_find_program_in_path("dbus-daemon");
  const bool haveDaemon = daemon != nullptr;
  g_free(daemon);
  if (!haveDaemon) {
    // On a build server a missing daemon is a failure, so the test cannot be skipped there
    // unnoticed; elsewhere it is skipped.
    if (std::getenv("CI")) FAIL() << "dbus-daemon is missing";
    GTEST_SKIP() << "dbus-daemon is missing";
  }
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  // Starting the test bus also makes it the session bus of this process, so the request goes there
  // and not to the user's own desktop.
  g_test_dbus_up(bus);
  // The name has spaces so that the escaping in the link is tested. The test does not create the
  // file.
  const std::filesystem::path file = "/tmp/Quillvane 2026-12-17 at 10.00.00.mp4";

  EXPECT_EQ(AskAndWait(file), std::optional<bool>(false)) << "no file manager on the bus";

  GError* error = nullptr;
  GDBusConnection* service = g_dbus_connection_new_for_address_sync(
      g_test_dbus_get_bus_address(bus),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(FileManagerInterface, nullptr);
  std::vector<std::string> received;
  const GDBusInterfaceVTable table{ShowItemsCalled, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so whoever finds the name on the bus
  // also finds an object that answers.
  const guint object = g_dbus_connection_register_object(service, "/org/freedesktop/FileManager1",
                                                         node->interfaces[0], &table, &received, nullptr, nullptr);
  ASSERT_GT(object, 0u);
  // The call waits for the daemon's reply, so the request to own the name has been handled before
  // the file is offered again.
  GVariant* owned = g_dbus_connection_call_sync(service, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.FileManager1", 0u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE(owned, nullptr) << (error ? error->message : "");
  g_variant_unref(owned);

  EXPECT_EQ(AskAndWait(file), std::optional<bool>(true));
  // The link arrives exactly once, with each space written as %20.
  EXPECT_EQ(received, std::vector<std::string>{"file:///tmp/Quillvane%202026-12-17%20at%2010.00.00.mp4"});

  g_dbus_connection_unregister_object(service, object);
  g_dbus_node_info_unref(node);
  g_dbus_connection_close_sync(service, nullptr, nullptr);
  g_object_unref(service);
  g_test_dbus_down(bus);
  g_object_unref(bus);
}
