// The .docx and .odt readers: the first byte picks a package (zip) or its XML alone, of a
// .docx or an .odt; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "prompter/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string xml;
  switch (data[0] % 4) {
    case 0:
      if (prompter::ReadZipEntry(bytes, "word/document.xml", xml)) prompter::DocxXmlToText(xml);
      break;
    case 1:
      if (prompter::ReadZipEntry(bytes, "content.xml", xml)) prompter::OdtXmlToText(xml);
      break;
    case 2: prompter::DocxXmlToText(bytes); break;
    default: prompter::OdtXmlToText(bytes); break;
  }
  return 0;
}
