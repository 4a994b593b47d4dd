// The smooth step the cut-out's masks share. Private to the vision module.
#pragma once

// 0 at 0, 1 at 1, flat at both ends: v² (3 − 2v) for v in 0..1.
inline float SmoothStep(float v) { return v * v * (3 - 2 * v); }
