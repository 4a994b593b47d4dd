// GIF through giflib, record by record: every frame's size is known before its pixels are
// read, and frames are composed onto the logical screen with their disposal modes.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/picture/reader.h"

namespace picture {
namespace {

struct MemoryInput {
  Bytes bytes;
  size_t position = 0;
};

// Hands giflib the next bytes and moves on. A negative length counts as 0, and near the end the
// count is cut to what remains, so `position` never passes the size and the subtraction cannot
// wrap.
int ReadFromMemory(GifFileType* gif, GifByteType* target, int length) {
  auto* input = static_cast<MemoryInput*>(gif->UserData);
  const size_t count = std::min<size_t>(static_cast<size_t>(std::max(length, 0)),
                                        input->bytes.size() - input->position);
  std::memcpy(target, input->bytes.data() + input->position, count);
  input->position += count;
  return static_cast<int>(count);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// A GIF opened over the bytes; `input` must outlive `gif`.
struct OpenGif {
  // Declared before `gif` so that it is destroyed after it. giflib keeps the address of this
  // member, so an OpenGif must stay where it is once opened.
  MemoryInput input;
  std::unique_ptr<GifFileType, GifClose> gif;
};

std::string GifText(int error) {
  const char* text = GifErrorString(error);
  return std::string("GIF: ") + (text ? text : "decoding failed");
}

HRESULT Open(Bytes bytes, OpenGif& open, std::string& message) {
  open.input = {bytes, 0};
  int error = 0;
  open.gif.reset(DGifOpen(&open.input, ReadFromMemory, &error));
  if (!open.gif) {
    message = GifText(error);
    return error == D_GIF_ERR_NOT_ENOUGH_MEM ? E_OUTOFMEMORY : E_PICTURE_CORRUPT;
  }
  return S_OK;
}

// Right and bottom are exclusive; equal edges mean an empty area.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;  // clipped to the canvas
};

// Both methods open the GIF afresh and read from the start. As a frame is drawn over what earlier
// ones left, DecodeFrame replays frames 0 to `index`, and later frames cost more. ReadHeader must
// succeed first: it sets the canvas size, and with the initial zeros DecodeFrame would fail its
// size check.
class GifReader final : public Decoder::Reader {
 public:
  explicit GifReader(Bytes bytes) : bytes_(bytes) {}

  HRESULT ReadHeader(Header& header, std::string& message) override {
    OpenGif open;
    HRESULT hr = Open(bytes_, open, message);
    if (Failed(hr)) return hr;
    GifFileType* gif = open.gif.get();
    // Count the frames, skipping their compressed pixels. A file that ends where the next
    // record would start, after a whole frame, lacks only its trailer: it keeps its frames.
    int frames = 0;
    int firstRight = 0, firstBottom = 0;
    for (;;) {
      GifRecordType type;
      if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
        if (frames > 0 && open.input.position == bytes_.size()) break;
        message = GifText(gif->Error);
        return E_PICTURE_CORRUPT;
      }
      if (type == TERMINATE_RECORD_TYPE) break;
      if (type == IMAGE_DESC_RECORD_TYPE) {
        // The compressed data has to be consumed even when only counting, as the next record
        // starts behind it.
        if (DGifGetImageDesc(gif) == GIF_ERROR || !SkipPixels(gif)) {
          message = GifText(gif->Error);
          return E_PICTURE_CORRUPT;
        }
        if (frames == 0) {
          // A first frame at left 10 and 50 wide makes a zero-width screen 60 wide.
          firstRight = gif->Image.Left + gif->Image.Width;
          firstBottom = gif->Image.Top + gif->Image.Height;
        }
        ++frames;
      } else if (type == EXTENSION_RECORD_TYPE) {
        if (!ReadExtension(gif, nullptr)) {
          message = GifText(gif->Error);
          return E_PICTURE_CORRUPT;
        }
      }
    }
    if (frames == 0) {
      message = "GIF: the file has no picture";
      return E_PICTURE_CORRUPT;
    }
    // A logical screen of 0 is taken from the first frame.
    header.width = gif->SWidth > 0 ? gif->SWidth : firstRight;
    header.height = gif->SHeight > 0 ? gif->SHeight : firstBottom;
    header.frameCount = frames;
    width_ = header.width;
    height_ = header.height;
    return S_OK;
  }

  HRESULT DecodeFrame(int index, BgraPicture& out, std::string& message) override {
    HRESULT hr = CheckPictureSize(width_, height_, message);
    if (Failed(hr)) return hr;
    OpenGif open;
    hr = Open(bytes_, open, message);
    if (Failed(hr)) return hr;
    GifFileType* gif = open.gif.get();

    AllocatePicture(out, width_, height_);  // starts transparent
    std::vector<uint8_t> saved;            // the canvas before a "restore previous" frame
    // Holds for the next image only, so it is reset after each frame; otherwise a frame without a
    // control block would inherit the transparent colour of the one before.
    GraphicsControlBlock control = NoControl();
    int previousDisposal = DISPOSE_DO_NOT;
    Rect previousRect;
    int frame = 0;
    for (;;) {
      GifRecordType type;
      if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
      if (type == TERMINATE_RECORD_TYPE) break;
      if (type == EXTENSION_RECORD_TYPE) {
        if (!ReadExtension(gif, &control)) break;
        continue;
      }
      if (type != IMAGE_DESC_RECORD_TYPE) continue;
      if (DGifGetImageDesc(gif) == GIF_ERROR) break;

      // The frame before this one leaves the canvas as its disposal says.
      if (previousDisposal == DISPOSE_BACKGROUND) Clear(out, previousRect);
      else if (previousDisposal == DISPOSE_PREVIOUS && !saved.empty()) out.pixels = saved;

      const Rect rect = Clip(gif->Image);
      // Taken after the previous disposal and before drawing, which is the state to go back to.
      // The requested frame needs no copy, because the method returns before its disposal.
      if (control.DisposalMode == DISPOSE_PREVIOUS && frame < index) saved = out.pixels;
      // Damage in an earlier frame fails the call too, since the later canvas would be built on
      // it.
      if (!DrawFrame(gif, control, rect, out)) break;
      if (frame == index) return S_OK;

      previousDisposal = control.DisposalMode;
      previousRect = rect;
      control = NoControl();
      ++frame;
    }
    // No giflib error means the records ran out before the requested frame.
    message = gif->Error != 0 ? GifText(gif->Error) : "GIF: frame " + std::to_string(index) + " is missing";
    out = BgraPicture{};
    return E_PICTURE_CORRUPT;
  }

 private:
  static GraphicsControlBlock NoControl() {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    return control;
  }

  // Reads the data blocks up to the null block that marks their end, which leaves the input at the
  // next record.
  static bool SkipPixels(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
    while (block) {
      if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
  }

  // Reads one extension record whole; a graphic control block fills `control`.
  static bool ReadExtension(GifFileType* gif, GraphicsControlBlock* control) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    // The first byte of a block is its length, so the data starts one byte on; a control block
    // must hold 4 bytes.
    if (control && code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4) {
      DGifExtensionToGCB(block[0], block + 1, control);
    }
    while (block) {
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
  }

  // Clamps both edges: on a canvas 100 wide, left 90 and width 30 give 90 to 100. A frame wholly
  // outside becomes empty, so Clear and DrawFrame touch nothing beyond the canvas.
  Rect Clip(const GifImageDesc& image) const {
    Rect rect;
    rect.left = std::clamp(image.Left, 0, width_);
    rect.top = std::clamp(image.Top, 0, height_);
    rect.right = std::clamp(image.Left + image.Width, 0, width_);
    rect.bottom = std::clamp(image.Top + image.Height, 0, height_);
    return rect;
  }

  // Clears to transparent, not to the background colour that the file names.
  static void Clear(BgraPicture& canvas, const Rect& rect) {
    for (int y = rect.top; y < rect.bottom; ++y) {
      std::memset(canvas.pixels.data() + static_cast<size_t>(y) * canvas.stride + rect.left * 4, 0,
                  static_cast<size_t>(rect.right - rect.left) * 4);
    }
  }

  // Decodes the current image's rows (in interlaced order when it is interlaced) and draws
  // its opaque pixels onto the canvas.
  static bool DrawFrame(GifFileType* gif, const GraphicsControlBlock& control, const Rect& rect, BgraPicture& canvas) {
    const GifImageDesc& image = gif->Image;
    // An image without area draws nothing, but its data must still be read past.
    if (image.Width <= 0 || image.Height <= 0) return SkipPixels(gif);
    const ColorMapObject* map = image.ColorMap ? image.ColorMap : gif->SColorMap;
    if (!map) {
      // Set here so that DecodeFrame's message names this cause.
      gif->Error = D_GIF_ERR_NO_COLOR_MAP;
      return false;
    }
    // Indices past the colour table draw black, as if the table were filled up.
    uint8_t palette[256][4] = {};
    for (int i = 0; i < 256; ++i) {
      palette[i][3] = 255;
      if (i < map->ColorCount) {
        palette[i][0] = map->Colors[i].Blue;
        palette[i][1] = map->Colors[i].Green;
        palette[i][2] = map->Colors[i].Red;
      }
    }
    std::vector<GifPixelType> line(static_cast<size_t>(image.Width));
    // Interlaced rows arrive in four passes. With a height of 10 they are 0, 8, then 4, then 2, 6,
    // then 1, 3, 5, 7, 9.
    static constexpr int passStart[] = {0, 4, 2, 1};
    static constexpr int passStep[] = {8, 8, 4, 2};
    const int passes = image.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = image.Interlace ? passStart[pass] : 0;
      const int step = image.Interlace ? passStep[pass] : 1;
      for (int row = start; row < image.Height; row += step) {
        // Reads the full image width even where it is clipped, and comes before the row test
        // below: giflib delivers rows in sequence, so one outside the canvas must be decoded too.
        if (DGifGetLine(gif, line.data(), image.Width) == GIF_ERROR) return false;
        const int y = image.Top + row;
        if (y < rect.top || y >= rect.bottom) continue;
        uint8_t* target = canvas.pixels.data() + static_cast<size_t>(y) * canvas.stride;
        for (int x = rect.left; x < rect.right; ++x) {
          const GifPixelType index = line[x - image.Left];
          // Leaves the canvas pixel as it was. NO_TRANSPARENT_COLOR is negative and so matches no
          // index.
          if (index == control.TransparentColor) continue;
          std::memcpy(target + x * 4, palette[index], 4);
        }
      }
    }
    return true;
  }

  Bytes bytes_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace

std::unique_ptr<Decoder::Reader> MakeGifReader(Bytes bytes) { return std::make_unique<GifReader>(bytes); }

}  // namespace picture
