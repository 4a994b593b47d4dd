// PDF scripts: each page's text lines, joined into paragraphs by the gaps between them. A page
// without a text layer (a scanned page) is rendered and read by text recognition.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/base.h"
#include "prompter/internal.h"
#include "prompter/prompter.h"

// The OpenMP runtime's switch for thread teams sized to the idle processors (from omp.h,
// which is the compiler's and not needed for one call).
extern "C" void omp_set_dynamic(int dynamic);

namespace prompter {

namespace {

constexpr int MaxPdfPages = 300;
constexpr double MaxRenderScale = 2.5;
// The recogniser's largest picture side, far below Tesseract's own limit of 32767.
constexpr double MaxRecognitionSide = 10000;

struct TextLine {
  std::string text;
  double top = 0;
  double bottom = 0;
};

// Lines in reading order: two line breaks where the gap to the line before is larger than
// 0.9 of the taller of the two (a new paragraph), else a space; two line breaks after a page.
void AppendPageLines(const std::vector<TextLine>& lines, std::string& out) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      const TextLine& previous = lines[i - 1];
      const double gap = lines[i].top - previous.bottom;
      const double height = std::max(previous.bottom - previous.top, lines[i].bottom - lines[i].top);
      out += gap > 0.9 * height ? "\n\n" : " ";
    }
    out += lines[i].text;
  }
  out += "\n\n";
}

std::string Utf8(const poppler::ustring& text) {
  const poppler::byte_array bytes = text.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

// The words of the page's text layer gathered into lines: a word whose middle lies outside
// the current line's height starts a new one.
std::vector<TextLine> TextLayerLines(const poppler::page& page) {
  std::vector<TextLine> lines;
  bool spaceAfter = false;
  for (const poppler::text_box& box : page.text_list()) {
    const poppler::rectf r = box.bbox();
    const double middle = r.y() + r.height() / 2;
    if (lines.empty() || middle < lines.back().top || middle > lines.back().bottom) {
      lines.push_back({"", r.y(), r.y() + r.height()});
    } else {
      if (spaceAfter) lines.back().text += ' ';
      lines.back().top = std::min(lines.back().top, r.y());
      lines.back().bottom = std::max(lines.back().bottom, r.y() + r.height());
    }
    lines.back().text += Utf8(box.text());
    spaceAfter = box.has_space_after();
  }
  std::erase_if(lines, [](const TextLine& l) { return l.text.find_first_not_of(" \t") == std::string::npos; });
  return lines;
}

class PageRecognizer {
 public:
  // False when the English data of the recogniser is missing.
  bool Start() {
    if (started_) return ready_;
    started_ = true;
    // Tesseract asks for a fixed team of threads that spin while they wait: on a busy
    // machine (the frame loop runs beside an import) a page then takes a minute. Teams sized
    // to the idle processors read it in seconds and leave the frame loop its cores. The
    // setting belongs to this thread, the one that recognises.
    omp_set_dynamic(1);
    ready_ = api_.Init(nullptr, "eng") == 0;
    if (ready_) api_.SetVariable("debug_file", "/dev/null");
    return ready_;
  }
  ~PageRecognizer() {
    if (ready_) api_.End();
  }

  std::vector<TextLine> Read(const poppler::page& page) {
    const poppler::rectf size = page.page_rect();
    const double side = std::max(size.width(), size.height());
    if (side <= 0) return {};
    const double scale = std::min(MaxRenderScale, MaxRecognitionSide / side);
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_argb32);
    const poppler::image picture = renderer.render_page(&page, 72 * scale, 72 * scale);
    if (!picture.is_valid() || picture.width() <= 0 || picture.height() <= 0) return {};
    // Grey levels for the recogniser: the page's colours carry no text of their own.
    const int width = picture.width(), height = picture.height();
    std::vector<uint8_t> grey(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = reinterpret_cast<const uint8_t*>(picture.const_data()) + static_cast<size_t>(y) * picture.bytes_per_row();
      uint8_t* out = grey.data() + static_cast<size_t>(y) * width;
      for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>((row[4 * x] * 29 + row[4 * x + 1] * 150 + row[4 * x + 2] * 77) >> 8);
    }
    api_.SetImage(grey.data(), width, height, 1, width);
    api_.SetSourceResolution(static_cast<int>(72 * scale));
    std::vector<TextLine> lines;
    if (api_.Recognize(nullptr) != 0) return lines;
    std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
    if (!it) return lines;
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      int left, top, right, bottom;
      if (!text || !it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
      std::string line(text.get());
      while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
      if (line.find_first_not_of(" \t\n") == std::string::npos) continue;
      lines.push_back({line, static_cast<double>(top), static_cast<double>(bottom)});
    } while (it->Next(tesseract::RIL_TEXTLINE));
    api_.Clear();
    return lines;
  }

 private:
  tesseract::TessBaseAPI api_;
  bool started_ = false;
  bool ready_ = false;
};

}  // namespace

std::string ReadPdfWithOcr(const std::filesystem::path& path, std::string& detail) {
  detail.clear();
  // poppler's own complaints about damaged files go to the log, not to the terminal.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    poppler::set_debug_error_function([](const std::string& message, void*) { Log("prompter: pdf: %s", message.c_str()); },
                                      nullptr);
  });
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.string()));
  if (!document) {
    detail = "It isn't a PDF that can be opened.";
    return {};
  }
  if (document->is_locked()) {
    detail = "It is password protected.";
    return {};
  }
  PageRecognizer recognizer;
  std::string out;
  const int pages = std::min(document->pages(), MaxPdfPages);
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    std::vector<TextLine> lines = TextLayerLines(*page);
    if (lines.empty()) {
      // Without the recogniser's language a scanned page is left out; a PDF of text pages
      // still reads.
      if (!recognizer.Start()) {
        detail = "This computer has no text recognition language installed.";
        continue;
      }
      lines = recognizer.Read(*page);
    }
    AppendPageLines(lines, out);
  }
  std::string text = TidyText(out);
  if (!text.empty()) detail.clear();
  return text;
}

}  // namespace prompter
