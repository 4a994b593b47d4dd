// The drawing set-up and the engine's picture loader.
#include <cairo.h>

#include "engine/engine_object.h"
#include "engine/output_stage.h"
#include "platform/picture/picture.h"

HRESULT Engine::InitDrawing() {
  // Frames are drawn by the processor into memory; there is no graphics device to choose.
  callTarget_ = output_->NewTarget(OutputPicture::Call);
  if (!callTarget_) return ReportFailure(E_OUTOFMEMORY, __FILE__, __LINE__, "cannot make the call picture");
  Log("drawing on: the processor (Cairo %s)%s", cairo_version_string(), " (software, no GPU device)");
  canvas_.SetTarget(callTarget_);
  // A missing character or kitten picture takes away only that face (its load logs why).
  figures_.LoadCharacters(ExeFolder());
  figures_.LoadKitten(ExeFolder());
  figures_.LoadWornItems(ExeFolder());
  return S_OK;
}

HRESULT Engine::MakeFrameTargets(uint32_t width, uint32_t height) {
  cameraBitmap_ = gfx::Bitmap();
  frameWidth_ = static_cast<int>(width);
  frameHeight_ = static_cast<int>(height);
  // The camera bitmap lies over the source's own frame, so a frame is never copied to be drawn.
  std::vector<uint8_t>& frame = source_->MutableFrame();
  cameraBitmap_ = gfx::Bitmap::Wrap(frame.data(), frameWidth_ * 4, frameWidth_, frameHeight_, gfx::AlphaMode::Ignore);
  if (!cameraBitmap_) return ReportFailure(E_OUTOFMEMORY, __FILE__, __LINE__, "cannot make the camera bitmap");
  return S_OK;
}

HRESULT Engine::LoadPicture(const std::filesystem::path& path, gfx::Bitmap& bitmap, std::vector<uint8_t>* pixels,
                            int& width, int& height) {
  bitmap = gfx::Bitmap();
  picture::BgraPicture decoded;
  const HRESULT hr = DecodePictureFile(path, decoded);
  if (Failed(hr)) return hr;
  bitmap = gfx::Bitmap::FromMemory(decoded.pixels.data(), decoded.stride, decoded.width, decoded.height,
                                   gfx::AlphaMode::Premultiplied);
  if (!bitmap) return ReportFailure(E_OUTOFMEMORY, __FILE__, __LINE__, "cannot make a bitmap for " + path.string());
  width = decoded.width;
  height = decoded.height;
  if (pixels) *pixels = std::move(decoded.pixels);
  return S_OK;
}
