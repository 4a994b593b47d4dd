// The camera frame that the face benchmarks run on: the shared photograph at twice its size
// near the top of a black 1280 × 720 frame, as ffmpeg draws it.
#pragma once

#include <cstdint>
#include <vector>

#include "vision/vision.h"

constexpr int FacePhotoWidth = 1280, FacePhotoHeight = 720;

// The frame's BGRA bytes, made on first use; empty when the photograph or ffmpeg is missing.
const std::vector<uint8_t>& FacePicture();
// The frame as the vision code reads it.
CameraPicture Picture();
