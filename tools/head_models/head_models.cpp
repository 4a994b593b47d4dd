// Makes the built-in head models beside the program: a textured human head from the face mesh
// of a real photograph, a metal mask with eye holes, and a bearded head.
//   qv-head-models OUTPUT_FOLDER PHOTOGRAPH MODEL_FOLDER COUNTS_FILE
// COUNTS_FILE gets one line a model: its file name, its points and its triangles, for the tests.
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "base/base.h"
#include "platform/picture/picture.h"
#include "tools/tools.h"
#include "tools/head_models/head_builder.h"

namespace {

heads::Picture ReadPhotograph(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  std::unique_ptr<picture::Decoder> decoder;
  picture::BgraPicture bitmap;
  if (Failed(ReadWholeFile(path, bytes)) || Failed(picture::Decoder::Open(std::move(bytes), decoder)) ||
      Failed(decoder->DecodeFrame(0, bitmap))) {
    throw std::runtime_error("cannot read the photograph " + path.string());
  }
  // The photograph is opaque, so its premultiplied pixels are its straight ones.
  return heads::Picture{bitmap.width, bitmap.height, std::move(bitmap.pixels)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: qv-head-models OUTPUT_FOLDER PHOTOGRAPH MODEL_FOLDER COUNTS_FILE\n");
    return 2;
  }
  try {
    const std::filesystem::path output = argv[1];
    const heads::Picture photo = ReadPhotograph(argv[2]);
    const heads::CapturedFace face = heads::CaptureFace(photo, argv[3]);
    const std::pair<const char*, heads::Model> models[] = {
        {"model_human.glb", heads::HumanHead(photo, face, false)},
        {"model_mask.glb", heads::Mask(face)},
        {"model_bearded.glb", heads::HumanHead(photo, face, true)},
    };
    std::ofstream counts(argv[4], std::ios::trunc);
    for (const auto& [name, model] : models) {
      if (!glb::WriteFile(output / name, heads::ModelFile(model))) throw std::runtime_error(std::string("cannot write ") + name);
      size_t points = 0, triangles = 0;
      for (const heads::Part& part : model.parts) points += part.points.size(), triangles += part.indices.size() / 3;
      counts << name << " " << points << " " << triangles << "\n";
    }
    if (!counts) throw std::runtime_error("cannot write the counts file");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qv-head-models: %s\n", e.what());
    return 1;
  }
  return 0;
}
