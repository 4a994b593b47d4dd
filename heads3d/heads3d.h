// 3D heads: glTF heads worn in place of the face. What the engine core and the start-up use.
#pragma once

#include <array>
#include <cstddef>

// Placement of a 3D head model: scale, then twelve values that belong to the 3D heads.
struct ModelFit {
  std::array<float, 13> values{1.0f};
  float& operator[](size_t i) { return values[i]; }
  float operator[](size_t i) const { return values[i]; }
  bool operator==(const ModelFit&) const = default;
};


// Test values of the head drawing and finding, set once from the command line before the
// engine starts and read by the engine thread afterwards. A hold of -1 means "not given".
struct HeadTestValues {
  float shapeHold = -1.0f;
  float lidHold = -1.0f;
  float stretchOpen = -1.0f;
  float jawHold = -1.0f;
  bool noFaceFind = false;
  bool autoFit = false;
};

HeadTestValues& GetHeadTestValues();
