/*
 * Builds word processor packages in memory and gives each test a folder to put them in.
 * DocxPackage and OdtPackage wrap a fragment of body XML in the surrounding document and pass it
 * to ZipPackage, which returns the archive as a string. WriteFile then puts such bytes on disk.
 */
#include "tests/prompter/document_fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace prompter_test {

std::string ZipPackage(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open_from_source failed");
  // zip_close gives up the archive's hold on the buffer; this extra reference keeps it alive for
  // reading and is released by zip_source_free below.
  zip_source_keep(buffer);
  for (const auto& [name, bytes] : entries) {
    // The final 0 leaves ownership with the caller. libzip reads the bytes only in zip_close, so
    // the entries must live until then.
    zip_source_t* data = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add");
  }
  if (zip_close(archive) < 0) throw std::runtime_error("zip_close");
  zip_source_open(buffer);
  // The finished size is the position at the end; the second seek goes back so that the read
  // starts at the first byte.
  zip_source_seek(buffer, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::string out(static_cast<size_t>(size), '\0');
  zip_source_read(buffer, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Needs a running test, whose name goes into the path. The process id keeps test processes running
// side by side apart, and clearing the folder first removes what an ended process with the same id
// left.
TestFolder::TestFolder(const std::string& kind, bool asUserData) {
  path_ = std::filesystem::temp_directory_path() /
          ("qv-" + kind + "-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
  if (asUserData) variables_.Set("XDG_DATA_HOME", path_.c_str());
}

TestFolder::~TestFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string DocxPackage(const std::string& bodyXml) {
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
      bodyXml + "</w:body></w:document>";
  return ZipPackage({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", document}});
}

// The paragraph in the styles part uses the same text:p tag as the body, so a reader that collects
// paragraphs from the whole file would return "Style words" as well.
std::string OdtPackage(const std::string& textXml) {
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
      "<office:automatic-styles><text:p>Style words</text:p></office:automatic-styles>"
      "<office:body><office:text>" +
      textXml + "</office:text></office:body></office:document-content>";
  return ZipPackage({{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", content}});
}

}  // namespace prompter_test
