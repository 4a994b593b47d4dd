// The model thumbnail run mode: the gallery's picture of a model, saved as a BMP file.
#include "app/startup.h"
#include "engine/engine.h"
#include "platform/picture/picture.h"

int RunModelThumbnailMode(const std::string& model, const std::string& file) {
  std::vector<uint8_t> pixels;
  if (!EngineModelThumbnail(model, pixels)) {
    Log("model thumbnail: %s could not be read", model.c_str());
    return 1;
  }
  constexpr int side = 160;
  const HRESULT hr = picture::WriteBmp(file, pixels.data(), side, side, side * 4, picture::BmpKind::TopDown32);
  if (Failed(hr)) {
    Log("model thumbnail: %s not written: %s", file.c_str(), HresultText(hr).c_str());
    return 1;
  }
  Log("model thumbnail: %s written", file.c_str());
  return 0;
}
