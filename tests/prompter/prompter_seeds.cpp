// Writes the first inputs of the teleprompter's fuzz targets into the folder named by the
// argument: for "script_documents" packages and XML of both kinds, else the markup samples.
#include <filesystem>
#include <string>

#include "tests/prompter/document_fixtures.h"

using namespace prompter_test;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path folder = argv[1];
  const auto seed = [&](const char* name, char kind, const std::string& bytes) {
    WriteFile(folder / name, std::string(1, kind) + bytes);
  };
  if (folder.filename() == "script_documents") {
    const std::string docx = "<w:p><w:r><w:t>Hello</w:t><w:tab/><w:t>there &amp; all</w:t><w:br/></w:r></w:p>";
    const std::string odt = "<text:h>Title</text:h><text:p>one<text:s/>two<text:line-break/></text:p>";
    seed("docx.zip", 0, DocxPackage(docx));
    seed("odt.zip", 1, OdtPackage(odt));
    seed("docx.xml", 2, "<w:document><w:body>" + docx + "</w:body></w:document>");
    seed("odt.xml", 3, "<office:document-content><office:body><office:text>" + odt +
                           "</office:text></office:body></office:document-content>");
    return 0;
  }
  seed("rtf", 0, "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\uc1 caf\\'e9 \\u8212? {\\*\\x y}\\par end}");
  seed("html", 1, "<html><head><title>t</title></head><body><p>Fish &amp; chips&#x1F600;</p>a<br>b<!-- c --></body>");
  seed("md", 2, "# Head\n- [x] task **bold** [link](x) snake_case\n```\ncode\n```\n> quote\n***\n1. item\n");
  seed("text", 3, std::string("\xFF\xFEH\0i\0", 6));
  return 0;
}
