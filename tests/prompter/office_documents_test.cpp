/*
 * Checks the text taken from .docx, .odt and .doc files, from well-formed packages down to missing
 * files, broken XML and bytes that are no archive. Most cases write a small file into the folder
 * of the fixture and compare the converted text exactly. The .doc case also changes PATH to run
 * with and without catdoc, so it needs catdoc installed and must put PATH back each time.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "prompter/internal.h"
#include "prompter/prompter.h"
#include "tests/prompter/document_fixtures.h"

using namespace prompter;
using namespace prompter_test;
namespace fs = std::filesystem;

namespace {

// The false leaves the user's data folder unchanged. folder_ refers into testFolder_, so it has to
// be declared after it.
class OfficeDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
  }
  prompter_test::TestFolder testFolder_{"office", false};
  const fs::path& folder_ = testFolder_.Path();
};

}  // namespace

TEST_F(OfficeDocuments, DocxGivesRunsParagraphsTabsAndCells) {
  const fs::path file = folder_ / "talk.docx";
  WriteFile(file, DocxPackage(
                      "<w:p><w:r><w:t>Hello </w:t></w:r><w:r><w:t xml:space=\"preserve\">there</w:t></w:r></w:p>"
                      "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c &amp; d</w:t></w:r></w:p>"
                      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell one</w:t></w:r></w:p><w:p><w:r><w:t>cell two"
                      "</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:instrText>hidden</w:instrText>"
                      "<w:t>caf\xC3\xA9</w:t></w:r></w:p>"));
  // Runs join with nothing between them, while paragraphs, including those in cells, are parted by
  // an empty line. A tab becomes one space, a break one newline, and the field instruction is left
  // out.
  EXPECT_EQ(DocxToText(file), "Hello there\n\na b\nc & d\n\ncell one\n\ncell two\n\ncaf\xC3\xA9");
  EXPECT_EQ(DocxToText(folder_ / "missing.docx"), "");
  WriteFile(folder_ / "not.docx", "just text");
  EXPECT_EQ(DocxToText(folder_ / "not.docx"), "") << "a file that is no package";
  WriteFile(folder_ / "other.docx", ZipPackage({{"word/other.xml", "<x/>"}}));
  EXPECT_EQ(DocxToText(folder_ / "other.docx"), "") << "a package without the document";
}

TEST_F(OfficeDocuments, OdtGivesOnlyTheBodyText) {
  const fs::path file = folder_ / "talk.odt";
  WriteFile(file, OdtPackage("<text:h>Heading</text:h><text:p>one<text:tab/>two<text:s text:c=\"3\"/>three"
                             "<text:line-break/><text:span>four</text:span></text:p><text:p/>"
                             "<text:list><text:list-item><text:p>item</text:p></text:list-item></text:list>"));
  // A run of three spaces comes out as one, and the empty paragraph adds no extra blank lines.
  EXPECT_EQ(OdtToText(file), "Heading\n\none two three\nfour\n\nitem") << "no style text before the body";
  EXPECT_EQ(OdtXmlToText("<office:document-content><office:body/></office:document-content>"), "");
}

TEST_F(OfficeDocuments, BrokenXmlAndBadBytesGiveNoCrash) {
  // XML that ends early gives no text at all, not the part read so far.
  EXPECT_EQ(DocxXmlToText("<w:document><w:p><w:t>open"), "");
  // The literal is split because a following b would be read as another digit of the hex escape.
  // The bad byte becomes U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(DocxXmlToText("<w:t>a\xFF" "b</w:t>"), "a\xEF\xBF\xBD" "b") << "bad UTF-8 is replaced";
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<w:p>";
  deep += "<w:t>x</w:t>";
  for (int i = 0; i < 20000; ++i) deep += "</w:p>";
  EXPECT_EQ(DocxXmlToText(deep), "x") << "deep nesting is walked without recursion";
  std::string bytes;
  // The bytes begin like a zip entry but hold no archive, so the call must report failure.
  EXPECT_FALSE(ReadZipEntry("PK\x03\x04 truncated", "content.xml", bytes));
}

TEST_F(OfficeDocuments, OldWordFilesSayWhetherCatdocIsMissingOrTheFileIsDamaged) {
  WriteFile(folder_ / "old.doc", "An old file\n");
  WriteFile(folder_ / "damaged.doc", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 not the rest of it");
  const std::string noReader = "Old Word files (.doc) need catdoc on this computer.";
  const std::string damaged = "The old Word file (.doc) could not be read";
  struct Case {
    fs::path file;
    bool catdocFound;
    std::string text, detail;
  };
  const Case cases[] = {
      {folder_ / "old.doc", true, "An old file\n", ""},
      {folder_ / "damaged.doc", true, "", damaged},
      {folder_ / "missing.doc", true, "", damaged},
      {folder_ / "old.doc", false, "", noReader},
  };
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string() + (c.catdocFound ? "" : " without catdoc"));
    // No program can be found on a path of one empty folder.
    if (!c.catdocFound) setenv("PATH", folder_.c_str(), 1);
    std::string detail;
    const std::string text = ConvertScriptFile(c.file, "doc", detail);
    // Restored before the checks, so the next case can find programs again whatever this one gave.
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(text, c.text);
    // Compares only the start, so a message may go on with more detail. An empty expectation would
    // match anything this way, so the next line checks that case exactly.
    EXPECT_EQ(detail.substr(0, c.detail.size()), c.detail) << detail;
    if (c.detail.empty()) EXPECT_EQ(detail, "");
  }
}
