// The "--script-test" run mode of the real program on documents of every kind, made here.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/prompter/document_fixtures.h"
#include "tests/support/program_runner.h"

using prompter_test::WriteFile;
using qvtest::ProgramRun;
namespace fs = std::filesystem;

namespace {

// A PDF with a text layer: two lines of one paragraph, then a second paragraph, then a
// second page.
void WriteTextPdf(const fs::path& path) {
  // Cairo measures PDF pages in points with y running down, so 612 by 792 is a US Letter page. The
  // baselines at 100 and 118 are 18 points apart, normal spacing for 14-point type, while 180
  // leaves a gap of 62. The expected text therefore joins the first two lines with a space and
  // sets the third off by an empty line.
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 612, 792);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 14);
  const std::pair<double, const char*> lines[] = {
      {100, "Good evening and welcome"}, {118, "to the show."}, {180, "Tonight we talk about rivers."}};
  for (const auto& [y, text] : lines) {
    cairo_move_to(cr, 72, y);
    cairo_show_text(cr, text);
  }
  // Ends the first page. Without it "Second page." would land at y 100, on top of the first line.
  cairo_show_page(cr);
  cairo_move_to(cr, 72, 100);
  cairo_show_text(cr, "Second page.");
  cairo_destroy(cr);
  // The PDF is complete only once its surface is finished, which dropping the last reference does,
  // so this has to happen before the program opens the path.
  cairo_surface_destroy(surface);
}

// A scanned page: the text drawn into a picture, and only the picture placed on the page.
void WriteScannedPdf(const fs::path& path) {
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1275, 1650);
  cairo_t* pc = cairo_create(picture);
  // A new RGB24 picture starts out black, so black text would not show without this white ground.
  cairo_set_source_rgb(pc, 1, 1, 1);
  cairo_paint(pc);
  cairo_set_source_rgb(pc, 0, 0, 0);
  cairo_select_font_face(pc, "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(pc, 44);
  cairo_move_to(pc, 120, 300);
  cairo_show_text(pc, "The quick brown fox jumps");
  cairo_move_to(pc, 120, 360);
  cairo_show_text(pc, "over the lazy dog.");
  cairo_destroy(pc);
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 612, 792);
  cairo_t* cr = cairo_create(surface);
  // Both factors are 0.48, so the picture fills the page exactly and the 44-pixel type comes out
  // at about 21 points. The ".0" matters: 612 / 1275 in integers would be 0. The scale is set
  // before the source because cairo fixes the picture's placement when the source is set.
  cairo_scale(cr, 612.0 / 1275, 792.0 / 1650);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  cairo_surface_destroy(picture);
}

// Exit code of one run and the text it left beside the input.
struct Converted {
  int code;
  std::string text;
};

// Text recognition of a scanned page takes seconds of one processor; the deadline leaves
// room for a machine shared by the whole suite.
Converted ScriptTest(ProgramRun& run, const fs::path& file) {
  // The output file is read only after the wait, since the program writes it while it runs.
  const int code = ProgramRun::WaitFor(run.Start({"--headless", "--script-test", file.string()}), 240);
  return {code, prompter_test::ReadFile(file.string() + ".out.txt")};
}

}  // namespace

TEST(ScriptTestMode, ConvertsEveryDocumentKindAsAnImportDoes) {
  ProgramRun run("ScriptTestMode");
  const fs::path folder = run.Folder();
  // Two runs inside one paragraph join without a break, and the second paragraph follows after an
  // empty line.
  WriteFile(folder / "talk.docx", prompter_test::DocxPackage("<w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:t> docx"
                                                             "</w:t></w:r></w:p><w:p><w:r><w:t>Two</w:t></w:r></w:p>"));
  WriteFile(folder / "talk.odt", prompter_test::OdtPackage("<text:p>Hello odt</text:p>"));
  // The escape 'e9 is one byte of the ANSI code page, and u8212 is the em dash U+2014, whose "?"
  // is a fallback that must not appear.
  WriteFile(folder / "talk.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Caf\\'e9\\par \\u8212? done}");
  // The capitals in the extension must not hide the kind.
  WriteFile(folder / "page.HTML", "<html><head><title>x</title></head><body><p>Fish &amp; chips</p></body></html>");
  WriteFile(folder / "notes.md", "# Notes\n- **first** point\n");
  WriteFile(folder / "ansi.txt", "caf\xE9 <b>not a tag</b>\n");
  WriteFile(folder / "old.doc", "An old document\n");
  // With no extension to go by, only the leading RTF header can tell the kind.
  WriteFile(folder / "README", "{\\rtf1 rich without its name}");
  WriteTextPdf(folder / "text.pdf");
  WriteScannedPdf(folder / "scan.pdf");

  struct Case {
    const char* file;
    const char* text;
  };
  const Case cases[] = {
      {"talk.docx", "Hello docx\n\nTwo"},
      {"talk.odt", "Hello odt"},
      {"talk.rtf", "Caf\xC3\xA9\r\n\xE2\x80\x94 done"},
      {"page.HTML", "Fish & chips"},
      {"notes.md", "Notes\nfirst point"},
      {"ansi.txt", "caf\xC3\xA9 <b>not a tag</b>\n"},
      {"old.doc", "An old document\n"},
      {"README", "rich without its name"},
      {"text.pdf", "Good evening and welcome to the show.\n\nTonight we talk about rivers.\n\nSecond page."},
  };
  for (const Case& c : cases) {
    const Converted converted = ScriptTest(run, folder / c.file);
    EXPECT_EQ(converted.code, 0) << c.file << "\n" << run.LogText();
    EXPECT_EQ(converted.text, c.text) << c.file;
  }

  const Converted scan = ScriptTest(run, folder / "scan.pdf");
  EXPECT_EQ(scan.code, 0) << run.LogText();
  // Fragments are compared, not the whole text, so a different line break or a misread letter
  // elsewhere does not fail the test.
  EXPECT_NE(scan.text.find("quick brown fox"), std::string::npos) << scan.text;
  EXPECT_NE(scan.text.find("lazy dog"), std::string::npos) << scan.text;
  EXPECT_NE(run.LogText().find("script test: " + (folder / "scan.pdf").string() + " -> "), std::string::npos);

  WriteFile(folder / "empty.txt", "\r\n\r\n");
  EXPECT_EQ(ScriptTest(run, folder / "empty.txt").code, 0) << "blank lines are text to the test";
  // It has a PDF header but no objects or pages, so opening it has to fail with code 1.
  WriteFile(folder / "broken.pdf", "%PDF-1.4 nothing else");
  EXPECT_EQ(ScriptTest(run, folder / "broken.pdf").code, 1);
  EXPECT_EQ(ScriptTest(run, folder / "missing.docx").code, 1);
  EXPECT_EQ(ScriptTest(run, folder / "missing.doc").code, 1);
  EXPECT_NE(run.LogText().find("The old Word file (.doc) could not be read"), std::string::npos) << run.LogText();
}
