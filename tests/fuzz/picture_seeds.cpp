// Writes the first inputs of the picture fuzz target into a folder: small files of every
// format and variant that the picture tests make. picture_seeds FOLDER
#include <cstdio>
#include <fstream>

#include "tests/picture/fixtures.h"

using namespace picture_test;

namespace {

// Writes the bytes under the given name, replacing a file already there. The stream is a
// temporary, so the file is flushed and closed by the end of the statement.
void Save(const std::filesystem::path& folder, const char* name, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;  // a format whose encoder this machine lacks
  std::ofstream(folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: picture_seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // Makes missing parent folders too and accepts one that exists, so a second run rewrites the
  // same names.
  std::filesystem::create_directories(folder);
  const picture::BgraPicture opaque = QuadrantPicture(16, 12);
  const picture::BgraPicture alpha = AlphaPicture(8, 8);
  Save(folder, "quadrants.png", PngFile(alpha));
  Save(folder, "quadrants.jpg", JpegFile(opaque));
  // Orientations 6 and 8 are both quarter turns, so a reader that applies them shows 16 × 12 as 12
  // × 16. The two flags are swapped between the files, so each is tried both ways.
  Save(folder, "exif-6.jpg", WithExifOrientation(JpegFile(opaque), 6, true, false));
  Save(folder, "exif-8-long.jpg", WithExifOrientation(JpegFile(opaque), 8, false, true));
  Save(folder, "lossless.webp", WebPLosslessFile(alpha));
  Save(folder, "lossy.webp", WebPLossyFile(opaque));
  Save(folder, "animation.webp", WebPAnimationFile({alpha, alpha}));
  // One index for each of the 4 × 4 pixels. Disposal 1 leaves the frame on the canvas for the next
  // one to be drawn over.
  GifFrame frame{.left = 0, .top = 0, .width = 4, .height = 4, .interlaced = false, .disposal = 1, .transparent = 2,
                 .indices = std::vector<uint8_t>(16, 1)};
  // Moved 2 pixels right, it covers columns 2 to 5 and so overlaps the first frame in columns 2
  // and 3.
  GifFrame interlaced = frame;
  interlaced.interlaced = true;
  interlaced.left = 2;
  Save(folder, "two-frames.gif", GifFile(8, 8, {frame, interlaced}));
  {
    // The block removes the scratch folder's object as soon as the TIFF is saved.
    TempFolder temp;
    Save(folder, "pages.tiff", TiffFile({alpha, alpha}, temp.path()));
  }
  Save(folder, "picture.heic", HeifFile(opaque, false, 1));
  Save(folder, "picture.avif", HeifFile(opaque, true, 1));
  std::vector<uint8_t> bmp;
  if (Succeeded(picture::EncodeBmp(opaque.pixels.data(), opaque.width, opaque.height, opaque.stride,
                                   picture::BmpKind::TopDown32, bmp)))
    Save(folder, "top-down.bmp", bmp);
  Save(folder, "header-only.bmp", BmpHeaderOnly(4, 4, 24));
  Save(folder, "header-only.png", PngHeaderOnly(4, 4));
  return 0;
}
