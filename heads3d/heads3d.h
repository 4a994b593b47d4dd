// 3D heads: glTF heads worn in place of the face. What the engine core and the start-up use.
#pragma once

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
