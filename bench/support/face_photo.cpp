/*
 * Has ffmpeg compose one raw frame, reads it back into memory and keeps it for the rest of the
 * process. Picture hands out a view of those same bytes.
 */
#include "bench/support/face_photo.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

const std::vector<uint8_t>& FacePicture() {
  // The lambda runs once, so a failed attempt is kept too: later calls get the same empty vector.
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> frame;
    const std::filesystem::path raw =
        std::filesystem::temp_directory_path() / ("qv-bench-face-" + std::to_string(getpid()) + ".raw");
    // The 1024-wide photograph starts at x = (1280 - 1024) / 2 = 128, and its top 100 rows fall
    // outside the frame.
    const std::string command = std::string("ffmpeg -nostdin -y -loglevel error -i '") + QV_MEDIA_DIR + "/astronaut.png' -f lavfi -i "
                                "color=black:size=1280x720 -filter_complex '[0]scale=1024:1024[p];[1][p]overlay=128:-100' "
                                "-frames:v 1 -f rawvideo -pix_fmt bgra '" + raw.string() + "'";
    if (std::system(command.c_str()) == 0) {
      frame.resize(static_cast<size_t>(FacePhotoWidth) * FacePhotoHeight * 4);
      std::ifstream(raw, std::ios::binary).read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    std::filesystem::remove(raw);
    return frame;
  }();
  return pixels;
}

CameraPicture Picture() {
  const std::vector<uint8_t>& pixels = FacePicture();
  return {pixels.data(), FacePhotoWidth, FacePhotoHeight, pixels.size()};
}
