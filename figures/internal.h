// What the figures module's files share with one another, and with its tests and
// benchmarks: the winks' step, the character layouts, the picture measurements and the
// loading of a character picture. Threads as in figures/figures.h.
#pragma once

#include "figures/figures.h"

namespace figures {

// One frame's step for one person; `face` may be null (nothing changes). `nowMs` is the
// frame's time; with `eyeLog` each learned frame logs one "eyes:" line.
void TrackWinks(WinkState& state, const Face* face, double nowMs, bool eyeLog);

extern const FaceLayout MurrelLayout;
extern const FaceLayout OrangeLayout;
extern const FaceLayout BananaLayout;
extern const FaceLayout BroccoliLayout;

// Premultiplied BGRA pixels, rows of width × 4 bytes. Without a head height (in face widths
// above the eye line) the head top is searched.
HeadMeasure MeasureHead(const uint8_t* pixels, int width, int height, const FaceLayout& layout,
                        const float* headHeight = nullptr);
NeckMeasure MeasureNeck(const uint8_t* pixels, int width, int height, float mouthY, float displayWidth,
                        float displayHeight);
// The skin colour (R, G, B in 0..1) of a face from its two eye centres: the mean of two
// cheek patches. False when neither patch lies inside the picture or has a usable pixel.
bool SampleSkinColour(const uint8_t* pixels, int width, int height, bool premultiplied, gfx::Point eyeA, gfx::Point eyeB,
                      bool preferBrighter, std::array<float, 3>& colour);

// Fills `picture` from a picture file and the constant layout. `murrel` is the already
// loaded Murrel picture for layouts that borrow its head height (may be null). On failure
// the picture is left empty and the failure reported.
[[nodiscard]] HRESULT LoadCharacterPicture(const std::filesystem::path& path, const FaceLayout& layout,
                             const CharacterPicture* murrel, CharacterPicture& picture);

// (x cos a − y sin a, x sin a + y cos a), a in radians.
gfx::Point RotateVector(gfx::Point v, float angle);

// Pushes a layer whose opacity is the soft round brush stretched to the radii, turned by
// `angle` (radians) and moved to `centre`, in the current user space; bounded by the
// brush's reach.
void PushSoftEllipseLayer(gfx::Canvas& canvas, gfx::Brush& brush, gfx::Point centre, float radiusX, float radiusY,
                          float angle, float opacity);

}  // namespace figures
