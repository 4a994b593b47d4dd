// Inner steps of the 3D heads' file readers, for the module itself, its tests and its fuzz
// targets. Same threading rules as heads3d.h: no state, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "heads3d/heads3d.h"

// ---------------------------------------------------------------------------------------
// The ".glb" reader's own JSON reader. Unlike ParseJson it reads a text bounded by `end`, turns
// a \u escape into one "?", \r into the letter r, and its member lookup never fails.

// Reads one value into the fresh `value`; `cursor` moves past what was read. The text must be
// followed by a NUL byte in memory. False for malformed text or nesting deeper than 64; the
// cursor and value are then to be discarded. Bytes after the value are not looked at.
bool ParseModelJson(const char*& cursor, const char* end, JsonValue& value, int depth);
// The first member of that exact name, or ModelJsonNull() when there is none (also when
// `value` is not an object), so lookups chain without tests.
const JsonValue& ModelJsonGet(const JsonValue& value, const char* name);
const JsonValue& ModelJsonNull();

// LoadModel on the bytes of a file already in memory, refusing more than `triangleLimit`
// triangles.
std::unique_ptr<HeadModel3D> LoadModelFromBytes(std::span<const uint8_t> file, int32_t triangleLimit = TriangleLimit());

// The picture scaled to width × height (each at least 1, neither larger than the picture's) by
// area averaging: every output texel is the mean of the source area it covers, partial texels
// weighted by their coverage. BGRA in, BGRA out, rows of width × 4.
std::vector<uint8_t> AreaScale(const uint8_t* pixels, int width, int height, int newWidth, int newHeight);

// ---------------------------------------------------------------------------------------
// The head cache file's bytes: "QVHZ", the payload size (uint64) and one zstd frame of the
// payload with its checksum. The payload starts "QVHEAD" and version 9.

std::vector<uint8_t> EncodeHeadCache(const HeadModel3D& model);
// Fills the fresh `model` from the file's bytes; false for anything damaged, short, of another
// version or inconsistent (a count or index that does not fit the arrays).
bool DecodeHeadCache(std::span<const uint8_t> file, HeadModel3D& model);
// The payload alone (no compression), as EncodeHeadCache compresses it and DecodeHeadCache
// reads it back.
std::vector<uint8_t> HeadCachePayload(const HeadModel3D& model);
bool ReadHeadCachePayload(std::span<const uint8_t> payload, HeadModel3D& model);

// Writes the bytes to path + ".part" (locked, so a second writer of the same file fails while
// the first writes) and renames it over path. True when the rename succeeded; after a failed
// write nothing is renamed and the old file stays.
bool WriteThroughPartFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// ---------------------------------------------------------------------------------------
// The scanners of the ".cut" and ".face" files (not general JSON readers: keys are found as
// their quoted text, values as the text after the next colon).

// The member `key` inside [from, to) of the text: 1 for true, 0 for false, else the number
// there (0 when none starts there); NaN when the key or its colon is not inside the stretch.
float JsonNumberField(std::string_view text, std::string_view key, size_t from, size_t to);
// The member `key` whose value is an array of three numbers; `out` is left as it was on false.
bool JsonVec3Field(std::string_view text, std::string_view key, V3& out);

// ---------------------------------------------------------------------------------------
// The similarity fit behind FitFacePose, over any set of point indices: the scale, rotation and
// offset that carry reference[i] best onto points[i] for i in `indices` (Horn's closed form with
// unit quaternions, in double precision).
std::optional<FacePose> FitSimilarity(const V3* reference, const V3* points, std::span<const uint16_t> indices);

// ---------------------------------------------------------------------------------------
// Inner steps of the rig, the tie and the reduction, for the module and its tests.

// The height of the jaw rig's cut at (x, z) of the fitted model (its face points, or the
// reference face when it has none): along the line between the lips, and beyond the mouth
// corners down toward the jaw pivot; −1e30 where nothing there belongs to the jaw.
float MouthLineHeight(const HeadModel3D& model, float x, float z);

// Moves entry i of a per-point array to remap[i] (−1 dropped) and shrinks it to `kept`; an
// array that does not hold one entry per remap entry is left as it is.
void CompactPointArray(std::span<const int32_t> remap, size_t kept, std::vector<V3>& values);

// Whether p lies inside the closed outline by the even-odd rule, in x and y: a ray toward +x,
// an edge counting where p.y lies strictly on different sides of its ends.
template <size_t N>
bool InsideOutline(const std::array<V3, N>& outline, V3 p) {
  bool inside = false;
  for (size_t a = 0, b = N - 1; a < N; b = a++) {
    const V3 qa = outline[a], qb = outline[b];
    if ((p.y < qa.y) != (p.y < qb.y) && p.x < qa.x + (p.y - qa.y) * (qb.x - qa.x) / (qb.y - qa.y)) inside = !inside;
  }
  return inside;
}
