// The tall (9:16) cut of the output: where its centre stands, placed once on the person and,
// when asked to, following them. Private to the engine module; engine thread only.
#pragma once

// Half the width of a 9:16 strip of the 1280 × 720 picture (405 / 2560), as a fraction of
// the picture's width: the centre stays this far inside either edge.
inline constexpr float TallCutHalfWidth = 0.158203125f;

// The smoother's state; `follow` is copied from the engine's switch every frame.
struct CutCentreState {
  bool follow = false;
  bool started = false;
  float centre = 0.5f;  // 0..1 of the output width, unmirrored
  double lastTime = 0;  // seconds
};

// One frame of the smoother. found: a face was tracked this frame, at `target` (its centre,
// 0..1 of the output width) with `size` (its width, same unit). The first face places the
// cut; after that it moves only when following, easing towards the face with a dead band
// and catching up quickly when the face nears the cut's edge. The result, `half` inside
// either edge, is the cut's centre (0.5 until anything placed it).
float SmoothCutCentre(CutCentreState& state, bool found, float target, float size, float half, double nowSeconds);
