// The face of a still picture, found once: the photo worn as a face.
#include <algorithm>

#include "vision/internal.h"

namespace {

// The detector's find of the widest face in a window of the picture, its crop moved into the
// picture's pixels.
bool FindInWindow(FaceDetector& detector, const CameraPicture& picture, const gfx::PixelRect& window,
                  std::vector<uint8_t>& buffer, FaceCrop& crop) {
  CameraPicture view = picture;
  if (window.x != 0 || window.y != 0 || window.width != picture.width || window.height != picture.height) {
    buffer.resize(static_cast<size_t>(window.width) * window.height * 4);
    for (int y = 0; y < window.height; ++y)
      std::copy_n(picture.pixels + (static_cast<size_t>(y + window.y) * picture.width + window.x) * 4,
                  static_cast<size_t>(window.width) * 4, &buffer[static_cast<size_t>(y) * window.width * 4]);
    view = {buffer.data(), window.width, window.height, buffer.size()};
  }
  std::vector<FaceDetection> finds;
  if (!detector.RunFaceDetector(view, finds)) return false;
  const auto widest = std::max_element(finds.begin(), finds.end(),
                                       [](const FaceDetection& a, const FaceDetection& b) { return a.width < b.width; });
  crop = widest->crop;
  crop.centreX += static_cast<float>(window.x);
  crop.centreY += static_cast<float>(window.y);
  return true;
}

}  // namespace

bool FindStillFace(FaceModels& models, FaceMeshRunner& runner, const CameraPicture& picture,
                   const gfx::PixelRect& content, FaceMesh& mesh) {
  if (!picture.Complete()) return false;
  // A detector of its own: the live one's turned-down places and small faces belong to the
  // camera's pictures.
  FaceDetector detector(models);
  // The detector sees its picture at 128 pixels: a face that is small in the whole picture
  // is looked for again in squares of the photo, the photo's shorter side and then half of it.
  std::vector<gfx::PixelRect> windows = {{0, 0, picture.width, picture.height}};
  for (const int divisor : {1, 2}) {
    const int side = std::min(content.width, content.height) / divisor;
    if (side < 64) break;
    const int stepsX = content.width > side ? 2 * (content.width / side) : 0;
    const int stepsY = content.height > side ? 2 * (content.height / side) : 0;
    for (int j = 0; j <= stepsY; ++j)
      for (int i = 0; i <= stepsX; ++i)
        windows.push_back({content.x + (stepsX ? (content.width - side) * i / stepsX : 0),
                           content.y + (stepsY ? (content.height - side) * j / stepsY : 0), side, side});
  }
  std::vector<uint8_t> buffer;
  FaceCrop crop;
  for (const gfx::PixelRect& window : windows) {
    if (!FindInWindow(detector, picture, window, buffer, crop)) continue;
    if (runner.RunFaceMesh(picture, crop) < MeshAcceptPresence) continue;
    const FaceCrop refined = NextFaceCrop(runner.Mesh());
    if (runner.RunFaceMesh(picture, refined) < MeshAcceptPresence) continue;
    mesh = runner.Mesh();
    return true;
  }
  return false;
}
