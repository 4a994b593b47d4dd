/*
 * Prepares a photo face once and then draws frames with it. Loading scales the photograph with
 * ffmpeg, runs the models over it and measures the wearer in the frame from Picture(); the face
 * counts as ready only if these steps succeed. BenchPhotoFrames uses that same frame as its camera
 * and varies the measured face from one drawing to the next.
 */
#include "bench/support/photo_face_load.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/face_photo.h"
#include "vision/cutout.h"
#include "vision/tracking.h"

namespace fs = std::filesystem;

// Only the first call's modelFolder has an effect; later calls return the face already made, ready
// or not.
BenchPhotoFace& LoadBenchPhotoFace(const char* modelFolder) {
  static const std::unique_ptr<BenchPhotoFace> loaded = [modelFolder] {
    auto made = std::make_unique<BenchPhotoFace>();
    BenchPhotoFace& l = *made;
    const fs::path folder = fs::temp_directory_path() / ("qv-bench-photo-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path photo = folder / "photo.png";
    const std::string command = std::string("ffmpeg -nostdin -y -loglevel error -i '") + QV_MEDIA_DIR + "/astronaut.png' -vf "
                                "scale=1024:1024 '" + photo.string() + "'";
    FaceModels models;
    if (std::system(command.c_str()) == 0 && Picture().Complete()) {
      models.LoadFaceModels({true, 1, -1}, modelFolder);
      FaceMeshRunner mesh(models);
      PersonCutOut cutOut(models);
      std::unique_ptr<figures::FacePicture> picture =
          figures::LoadFacePicture(photo, {folder / "cut.png", folder / "thumb.png"}, models, mesh, cutOut, {});
      FaceDetector detector(models);
      WearerTracker wearer(detector, mesh, NowMilliseconds, false);
      // The order matters: the picture is tested for null before its flag is read, and TrackWearer
      // fills the face that DrawNext later starts from.
      if (picture && picture->faceFound && wearer.TrackWearer(Picture(), l.face)) {
        l.figures.SetFacePicture(std::move(picture));
        l.figures.RemaskFacePicture(0.3f, 0.2f);
        l.ready = l.figures.PhotoFaceReady();
      }
    }
    // Removed last, because the load takes the photo from this folder and is given its cut and
    // thumbnail paths there.
    fs::remove_all(folder);
    return made;
  }();
  return *loaded;
}

BenchPhotoFrames::BenchPhotoFrames(BenchPhotoFace& photo) : photo_(photo) {
  const std::vector<uint8_t>& pixels = FacePicture();
  camera_ = gfx::Bitmap::FromMemory(pixels.data(), FacePhotoWidth * 4, FacePhotoWidth, FacePhotoHeight,
                                    gfx::AlphaMode::Ignore);
  target_ = gfx::Bitmap::Create(FacePhotoWidth, FacePhotoHeight, gfx::AlphaMode::Ignore);
  // The scene points at this object's own canvas and camera, so the object must stay where it was
  // built.
  scene_.canvas = &canvas_;
  scene_.camera = &camera_;
  scene_.frameWidth = FacePhotoWidth;
  scene_.frameHeight = FacePhotoHeight;
  // As the engine's scene says without a cut-out: the camera picture is drawn under the person.
  scene_.cameraUnderPerson = true;
  canvas_.SetTarget(target_);
}

HRESULT BenchPhotoFrames::DrawNext() {
  // Works on a copy, so the sway is always added to the measured pose and never builds up. The
  // mouth moves between 0 and 0.4; on frame 0 every sine is 0, which leaves it at 0.2.
  Face face = photo_.face;
  face.mouthOpen = 0.2f + 0.2f * std::sin(frame_ * 0.3f);
  face.centre.x += 10 * std::sin(frame_ * 0.1f);
  face.roll += 0.02f * std::sin(frame_ * 0.2f);
  scene_.frameNumber = frame_++;
  timeMs_ += 33.3;
  canvas_.BeginDraw();
  canvas_.DrawBitmap(camera_);
  photo_.figures.TrackWinks(&face, Photo, timeMs_, false);
  photo_.figures.DrawPerson(scene_, &face, Photo, timeMs_, false, gfx::Matrix::Identity(), false, false, false);
  // Kept before the flush, so the caller gets the result of EndDraw.
  const HRESULT hr = canvas_.EndDraw();
  canvas_.Flush();
  return hr;
}
