// .docx and .odt: the document's XML read from the zip package in memory and walked for its
// text. Nothing is unpacked to disk.
#include <zip.h>

#include <memory>
#include <pugixml.hpp>

#include "platform/core/core.h"
#include "prompter/internal.h"
#include "prompter/prompter.h"

namespace prompter {

namespace {

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The document walk: every node in document order, with a call when an element is left, so
// a paragraph's end is seen. Iterative, so deep nesting cannot exhaust the stack.
template <typename Enter, typename Leave>
void WalkXml(pugi::xml_node root, Enter&& enter, Leave&& leave) {
  pugi::xml_node node = root.first_child();
  while (node) {
    if (!enter(node)) return;
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node) {
      if (node.type() == pugi::node_element && !leave(node)) return;
      if (node.next_sibling()) {
        node = node.next_sibling();
        break;
      }
      node = node.parent();
      if (node == root) return;
    }
  }
}

bool ParseXml(std::string_view xml, pugi::xml_document& document) {
  // Text nodes of blanks alone ("<w:t> </w:t>") are words' separators: keep them.
  const std::string text = DecodeUtf8Bytes(xml);
  return document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                              pugi::encoding_utf8);
}

std::string PackageText(const std::filesystem::path& path, const char* entry,
                        std::string (*toText)(std::string_view)) {
  std::string package, xml;
  if (!ReadLargeFileBytes(path, package) || !ReadZipEntry(package, entry, xml)) return {};
  return toText(xml);
}

}  // namespace

bool ReadZipEntry(std::string_view package, const char* entry, std::string& bytes) {
  bytes.clear();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  zip_error_fini(&error);
  if (!source) return false;
  zip_error_init(&error);
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return false;
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(archive.get(), entry, 0));
  if (!file) return false;
  // The entry's stated size is only a hint: read in blocks and stop at the limit, so a
  // package that unpacks to more than it says cannot fill the memory.
  char block[65536];
  while (true) {
    const zip_int64_t got = zip_fread(file.get(), block, sizeof block);
    if (got < 0) return false;
    if (got == 0) break;
    if (bytes.size() + static_cast<uint64_t>(got) > MaxLargeScriptFileBytes) {
      bytes.clear();
      return false;
    }
    bytes.append(block, static_cast<size_t>(got));
  }
  return true;
}

std::string DocxXmlToText(std::string_view xml) {
  pugi::xml_document document;
  if (!ParseXml(xml, document)) return {};
  std::string out;
  int textDepth = 0;  // inside a w:t element
  WalkXml(
      document,
      [&](pugi::xml_node node) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
          if (textDepth > 0) out += node.value();
          return true;
        }
        const std::string_view name = node.name();
        if (name == "w:t") ++textDepth;
        else if (name == "w:tab") out += ' ';
        else if (name == "w:br" || name == "w:cr") out += '\n';
        return true;
      },
      [&](pugi::xml_node node) {
        const std::string_view name = node.name();
        if (name == "w:t") --textDepth;
        else if (name == "w:p") out += "\n\n";
        return true;
      });
  return TidyText(out);
}

std::string OdtXmlToText(std::string_view xml) {
  pugi::xml_document document;
  if (!ParseXml(xml, document)) return {};
  // Only the body's text: styles and settings come before it.
  const pugi::xml_node body =
      document.find_node([](pugi::xml_node node) { return std::string_view(node.name()) == "office:text"; });
  if (!body) return {};
  std::string out;
  WalkXml(
      body,
      [&](pugi::xml_node node) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
          out += node.value();
          return true;
        }
        const std::string_view name = node.name();
        if (name == "text:line-break") out += '\n';
        else if (name == "text:tab" || name == "text:s") out += ' ';
        return true;
      },
      [&](pugi::xml_node node) {
        const std::string_view name = node.name();
        if (name == "text:p" || name == "text:h") out += "\n\n";
        return true;
      });
  return TidyText(out);
}

std::string DocxToText(const std::filesystem::path& path) {
  return PackageText(path, "word/document.xml", DocxXmlToText);
}

std::string OdtToText(const std::filesystem::path& path) { return PackageText(path, "content.xml", OdtXmlToText); }

}  // namespace prompter
