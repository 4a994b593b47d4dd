// The shapes of the built-in head models.
#include "tools/head_models/head_builder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>

#include "platform/picture/picture.h"
#include "tools/head_models/shape_math.h"

namespace heads {

namespace {


// Face-mesh points the shapes are placed by.
constexpr int NoseTip = 1;
constexpr int UpperLip = 0;
constexpr int LowerLip = 17;
constexpr int MouthLeft = 61;
constexpr int MouthRight = 291;
constexpr int LeftEyeCorner = 33;
constexpr int RightEyeCorner = 263;
constexpr int Chin = 152;
constexpr int LeftSide = 234;
constexpr int RightSide = 454;

// Points of all parts in one list, so that parts meeting at a seam share their points there and
// get one normal; each part is written with its own copy.
struct Builder {
  std::vector<V3> points;
  std::vector<V3> colours;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::vector<uint32_t>> partTriangles;
  std::vector<int> partMaterial;
  std::vector<bool> partTextured;

  uint32_t Add(V3 p, V3 colour = {1, 1, 1}, std::array<float, 2> uv = {0, 0}) {
    points.push_back(p);
    colours.push_back(colour);
    uvs.push_back(uv);
    return static_cast<uint32_t>(points.size() - 1);
  }
  int NewPart(int material, bool textured) {
    partTriangles.emplace_back();
    partMaterial.push_back(material);
    partTextured.push_back(textured);
    return static_cast<int>(partTriangles.size() - 1);
  }
  void Triangle(int part, uint32_t a, uint32_t b, uint32_t c) {
    partTriangles[static_cast<size_t>(part)].insert(partTriangles[static_cast<size_t>(part)].end(), {a, b, c});
  }
  // A triangle turned so that it faces away from `inside`.
  void OutwardTriangle(int part, uint32_t a, uint32_t b, uint32_t c, V3 inside) {
    const V3 n = Cross(points[b] - points[a], points[c] - points[a]);
    const V3 centroid = (points[a] + points[b] + points[c]) * (1.0f / 3);
    if (Dot(n, centroid - inside) < 0) std::swap(b, c);
    Triangle(part, a, b, c);
  }

  std::vector<Part> Parts() const {
    std::vector<V3> normals(points.size(), V3{0, 0, 0});
    for (const auto& triangles : partTriangles) {
      for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const V3 n = Cross(points[triangles[t + 1]] - points[triangles[t]], points[triangles[t + 2]] - points[triangles[t]]);
        for (int k = 0; k < 3; ++k) normals[triangles[t + k]] = normals[triangles[t + k]] + n;
      }
    }
    std::vector<Part> parts;
    for (size_t p = 0; p < partTriangles.size(); ++p) {
      Part part;
      part.material = partMaterial[p];
      std::map<uint32_t, uint32_t> local;
      for (const uint32_t g : partTriangles[p]) {
        auto [it, added] = local.emplace(g, static_cast<uint32_t>(part.points.size()));
        if (added) {
          part.points.push_back(points[g]);
          part.normals.push_back(Normalised(normals[g]));
          if (partTextured[p]) {
            part.texCoords.push_back(uvs[g][0]);
            part.texCoords.push_back(uvs[g][1]);
          } else {
            part.colours.push_back(colours[g]);
          }
        }
        part.indices.push_back(it->second);
      }
      parts.push_back(std::move(part));
    }
    return parts;
  }
};

// The boundary loops of a triangle list (each a closed list of points, in the direction of
// the triangles' edges), the longest first.
std::vector<std::vector<uint32_t>> BoundaryLoops(const std::vector<std::array<uint32_t, 3>>& triangles) {
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  for (const auto& t : triangles) {
    for (int k = 0; k < 3; ++k) edges[{t[k], t[(k + 1) % 3]}]++;
  }
  std::map<uint32_t, uint32_t> next;
  for (const auto& [edge, count] : edges) {
    if (!edges.count({edge.second, edge.first})) next[edge.first] = edge.second;
  }
  std::vector<std::vector<uint32_t>> loops;
  while (!next.empty()) {
    std::vector<uint32_t> loop;
    uint32_t at = next.begin()->first;
    while (next.count(at)) {
      loop.push_back(at);
      const uint32_t to = next[at];
      next.erase(at);
      at = to;
    }
    if (loop.size() >= 3) loops.push_back(std::move(loop));
  }
  std::sort(loops.begin(), loops.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return loops;
}

V3 Mean(const std::vector<V3>& points, const std::vector<uint32_t>& which) {
  V3 sum{0, 0, 0};
  for (const uint32_t i : which) sum = sum + points[i];
  return sum * (1.0f / static_cast<float>(which.size()));
}

std::vector<uint8_t> Png(const Picture& picture) {
  std::vector<uint8_t> png;
  if (Failed(picture::EncodePng(picture.pixels.data(), picture.width, picture.height, picture.width * 4,
                                picture::Layout::Bgra, png))) {
    throw std::runtime_error("cannot encode a model picture");
  }
  return png;
}

void SetPixel(Picture& picture, int x, int y, V3 rgb) {
  uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 4];
  p[0] = static_cast<uint8_t>(std::clamp(rgb.z, 0.0f, 1.0f) * 255 + 0.5f);
  p[1] = static_cast<uint8_t>(std::clamp(rgb.y, 0.0f, 1.0f) * 255 + 0.5f);
  p[2] = static_cast<uint8_t>(std::clamp(rgb.x, 0.0f, 1.0f) * 255 + 0.5f);
  p[3] = 255;
}

// The face texture: the photograph around the face.
struct FaceTexture {
  Picture picture;
  float left = 0, top = 0;  // photograph pixel of the picture's corner

  std::array<float, 2> Uv(const std::array<float, 2>& pixel) const {
    return {(pixel[0] - left) / picture.width, (pixel[1] - top) / picture.height};
  }
  V3 At(const std::array<float, 2>& pixel) const { return picture.Sample(pixel[0] - left, pixel[1] - top); }
};

FaceTexture CropFace(const Picture& photo, const CapturedFace& face) {
  const float side = 1.8f * face.pixelsPerUnit;
  const int left = std::clamp(static_cast<int>(face.origin[0] - side / 2), 0, photo.width - 1);
  const int top = std::clamp(static_cast<int>(face.origin[1] - side * 0.55f), 0, photo.height - 1);
  const int right = std::clamp(static_cast<int>(face.origin[0] + side / 2), left + 1, photo.width);
  const int bottom = std::clamp(static_cast<int>(face.origin[1] + side * 0.45f), top + 1, photo.height);
  FaceTexture texture;
  texture.left = static_cast<float>(left);
  texture.top = static_cast<float>(top);
  texture.picture.width = right - left;
  texture.picture.height = bottom - top;
  for (int y = top; y < bottom; ++y) {
    const uint8_t* row = &photo.pixels[(static_cast<size_t>(y) * photo.width + left) * 4];
    texture.picture.pixels.insert(texture.picture.pixels.end(), row, row + static_cast<size_t>(right - left) * 4);
  }
  return texture;
}

// The mean colour of the photograph in a small square around a face point.
V3 MeanColour(const FaceTexture& texture, std::array<float, 2> pixel, float radius) {
  V3 sum{0, 0, 0};
  int count = 0;
  for (float dy = -radius; dy <= radius; dy += 1) {
    for (float dx = -radius; dx <= radius; dx += 1) {
      sum = sum + texture.At({pixel[0] + dx, pixel[1] + dy});
      ++count;
    }
  }
  return sum * (1.0f / count);
}

// A full beard painted over the jaw, chin and upper lip, the lips left bare.
struct BeardArea {
  V3 mouth;           // centre of the lips
  float mouthHalfWidth;
  float lipTop, lipBottom;
  float eyeLevel;
  float noseBottom;

  explicit BeardArea(const CapturedFace& face) {
    const auto& p = face.points;
    mouth = (p[MouthLeft] + p[MouthRight] + p[UpperLip] + p[LowerLip]) * 0.25f;
    mouthHalfWidth = std::abs(p[MouthRight].x - p[MouthLeft].x) / 2;
    lipTop = p[UpperLip].y;
    lipBottom = p[LowerLip].y;
    eyeLevel = (p[LeftEyeCorner].y + p[RightEyeCorner].y) / 2;
    noseBottom = p[NoseTip].y - 0.07f;
  }
  // How much beard covers a point of the face plane (0..1).
  float Cover(float x, float y) const {
    const float ax = std::abs(x - mouth.x);
    // The beard line: level with the mouth corners below the mouth, rising to the sideburns.
    const float rise = SmoothStep(mouthHalfWidth, 0.5f, ax);
    const float line = mouth.y + 0.03f + rise * (eyeLevel - 0.06f - mouth.y - 0.03f);
    float cover = SmoothStep(line + 0.02f, line - 0.02f, y);
    // The moustache over the upper lip, under the nose.
    const float moustache = SmoothStep(mouthHalfWidth + 0.05f, mouthHalfWidth, ax) *
                            SmoothStep(lipTop - 0.01f, lipTop + 0.01f, y) * SmoothStep(noseBottom + 0.01f, noseBottom - 0.01f, y);
    cover = std::max(cover, moustache);
    // The lips stay bare.
    const float ex = (x - mouth.x) / (mouthHalfWidth + 0.015f);
    const float ey = (y - (lipTop + lipBottom) / 2) / ((lipTop - lipBottom) / 2 + 0.012f);
    cover *= SmoothStep(0.85f, 1.1f, std::sqrt(ex * ex + ey * ey));
    return cover;
  }
};

const V3 BeardColour{0.24f, 0.15f, 0.09f};

V3 BeardShade(V3 base, float x, float y) {
  // Strands: fine along the hair's fall (vertical), coarse across.
  const float strand = 0.5f + 0.5f * Noise(x * 90.0f, y * 14.0f, x * 30.0f);
  return base * (0.65f + 0.6f * strand);
}

void PaintBeard(FaceTexture& texture, const CapturedFace& face, const BeardArea& area) {
  Picture& t = texture.picture;
  for (int y = 0; y < t.height; ++y) {
    for (int x = 0; x < t.width; ++x) {
      const float fx = (x + texture.left - face.origin[0]) / face.pixelsPerUnit;
      const float fy = -(y + texture.top - face.origin[1]) / face.pixelsPerUnit;
      const float cover = area.Cover(fx, fy);
      if (cover <= 0) continue;
      const V3 photo = t.Sample(static_cast<float>(x), static_cast<float>(y));
      // The photograph's light stays in the beard a little, so it keeps the face's shading.
      const float light = std::clamp((photo.x + photo.y + photo.z) / 3 / 0.6f, 0.6f, 1.2f);
      SetPixel(t, x, y, Mix(photo, BeardShade(BeardColour, fx, fy) * light, cover * 0.95f));
    }
  }
}

// The face's sides in the photograph run out into the room behind it; where the mesh wraps
// round there, the picture is blended into the cheeks' own skin.
void SoftenEdges(FaceTexture& texture, const CapturedFace& face, V3 skin) {
  const std::vector<std::vector<uint32_t>> loops = BoundaryLoops(face.triangles);
  if (loops.empty()) return;
  const std::vector<uint32_t>& outline = loops.front();
  const auto& p = face.points;
  const V3 nose = p[NoseTip];
  Picture& t = texture.picture;
  const Picture original = t;
  const auto toFace = [&](float x, float y) {
    return V3{(x + texture.left - face.origin[0]) / face.pixelsPerUnit, -(y + texture.top - face.origin[1]) / face.pixelsPerUnit, 0};
  };
  const auto pixelOf = [&](V3 q) {
    return std::array<float, 2>{face.origin[0] + q.x * face.pixelsPerUnit - texture.left,
                                face.origin[1] - q.y * face.pixelsPerUnit - texture.top};
  };
  for (int y = 0; y < t.height; ++y) {
    for (int x = 0; x < t.width; ++x) {
      const V3 q = toFace(static_cast<float>(x), static_cast<float>(y));
      // Distance to the outline, in face units.
      float distance = 1e9f;
      for (size_t k = 0; k < outline.size(); ++k) {
        const V3 a = p[outline[k]], b = p[outline[(k + 1) % outline.size()]];
        const V3 ab{b.x - a.x, b.y - a.y, 0}, aq{q.x - a.x, q.y - a.y, 0};
        const float along = std::clamp(Dot(aq, ab) / std::max(Dot(ab, ab), 1e-9f), 0.0f, 1.0f);
        distance = std::min(distance, Length(aq - ab * along));
      }
      // Along the temples, cheeks and jaw; the top of the outline is the hairline.
      const float eyeLevel = (p[LeftEyeCorner].y + p[RightEyeCorner].y) / 2;
      const float side = SmoothStep(eyeLevel + 0.3f, eyeLevel + 0.12f, q.y) * SmoothStep(0.1f, 0.3f, std::abs(q.x - nose.x));
      const float blend = side * SmoothStep(0.09f, 0.0f, distance);
      if (blend <= 0) continue;
      // The cheeks' skin, with a little of the skin further in for its light.
      const std::array<float, 2> at = pixelOf(Mix(q, V3{nose.x, q.y, 0}, 0.25f));
      const V3 target = Mix(skin, original.Sample(at[0], at[1]), 0.3f);
      SetPixel(t, x, y, Mix(original.Sample(static_cast<float>(x), static_cast<float>(y)), target, blend));
    }
  }
}

// Closes every loop but the outline with a fan about its centre, a little behind the surface.
void FillOpenings(Builder& b, int part, const std::vector<std::vector<uint32_t>>& loops, bool textured) {
  for (size_t l = 1; l < loops.size(); ++l) {
    const std::vector<uint32_t>& loop = loops[l];
    V3 centre = Mean(b.points, loop);
    centre.z -= 0.01f;
    std::array<float, 2> uv{0, 0};
    for (const uint32_t i : loop) uv = {uv[0] + b.uvs[i][0] / loop.size(), uv[1] + b.uvs[i][1] / loop.size()};
    const uint32_t c = b.Add(centre, {1, 1, 1}, textured ? uv : std::array<float, 2>{0, 0});
    // The loop runs along the surrounding triangles' edges; the fill takes them the other way.
    for (size_t k = 0; k < loop.size(); ++k) b.Triangle(part, loop[(k + 1) % loop.size()], loop[k], c);
  }
}

// An ellipsoid of rings × segments, centred at `centre` with radii `radius`, shaped by `shape`.
template <typename Shape>
void AddEllipsoid(Builder& b, int part, V3 centre, V3 radius, int rings, int segments, V3 colour, Shape shape) {
  std::vector<uint32_t> grid;
  for (int r = 0; r <= rings; ++r) {
    const float polar = std::numbers::pi_v<float> * r / rings;
    for (int s = 0; s < segments; ++s) {
      const float around = 2 * std::numbers::pi_v<float> * s / segments;
      V3 unit{std::sin(polar) * std::cos(around), std::cos(polar), std::sin(polar) * std::sin(around)};
      const V3 p = centre + shape(Times(unit, radius), unit);
      grid.push_back(b.Add(p, colour * (0.94f + 0.06f * Noise(p.x * 9, p.y * 9, p.z * 9))));
    }
  }
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      const uint32_t a = grid[r * segments + s], c = grid[r * segments + (s + 1) % segments];
      const uint32_t d = grid[(r + 1) * segments + s], e = grid[(r + 1) * segments + (s + 1) % segments];
      b.OutwardTriangle(part, a, d, c, centre);
      b.OutwardTriangle(part, c, d, e, centre);
    }
  }
}

}  // namespace

Model HumanHead(const Picture& photo, const CapturedFace& face, bool beard) {
  FaceTexture texture = CropFace(photo, face);
  const BeardArea beardArea(face);
  // Colours of the photograph: the cheeks' skin, the hair above the forehead.
  const auto& p = face.points;
  const auto pixelOf = [&](V3 q) {
    return std::array<float, 2>{face.origin[0] + q.x * face.pixelsPerUnit, face.origin[1] - q.y * face.pixelsPerUnit};
  };
  const float sampleRadius = face.pixelsPerUnit * 0.03f;
  const V3 skin = (MeanColour(texture, pixelOf((p[NoseTip] + p[LeftSide]) * 0.5f), sampleRadius) +
                   MeanColour(texture, pixelOf((p[NoseTip] + p[RightSide]) * 0.5f), sampleRadius)) *
                  0.5f;
  SoftenEdges(texture, face, skin);
  if (beard) PaintBeard(texture, face, beardArea);

  Builder b;
  const int facePart = b.NewPart(0, true);
  for (size_t i = 0; i < face.points.size(); ++i) b.Add(face.points[i], {1, 1, 1}, texture.Uv(face.pixels[i]));
  for (const auto& t : face.triangles) b.Triangle(facePart, t[0], t[1], t[2]);
  const std::vector<std::vector<uint32_t>> loops = BoundaryLoops(face.triangles);
  if (loops.size() < 4) throw std::runtime_error("the face surface has no outline, eyes and mouth");
  FillOpenings(b, facePart, loops, true);
  const std::vector<uint32_t>& outline = loops.front();

  // The hair: the photograph along the top of the outline, where the face meets the hair.
  float top = -1e9f, bottom = 1e9f;
  for (const uint32_t i : outline) top = std::max(top, p[i].y), bottom = std::min(bottom, p[i].y);
  V3 hair{0, 0, 0};
  int hairSamples = 0;
  for (const uint32_t i : outline) {
    if (p[i].y < top - (top - bottom) * 0.12f) continue;
    hair = hair + MeanColour(texture, pixelOf(Mix(p[i], V3{0, top, p[i].z}, 0.1f)), sampleRadius);
    ++hairSamples;
  }
  hair = hair * (1.0f / std::max(1, hairSamples)) * 0.85f;
  // A sample that is the room behind thin hair, or the skin itself, is no hair colour.
  if ((hair.x + hair.y + hair.z) / 3 > 0.5f || Length(hair - skin) < 0.12f) hair = V3{0.2f, 0.13f, 0.08f};

  const float eyeLevel = (p[LeftEyeCorner].y + p[RightEyeCorner].y) / 2;
  const float sideDepth = (p[LeftSide].z + p[RightSide].z) / 2;
  const V3 centre{0, eyeLevel + 0.06f, sideDepth - 0.18f};
  const V3 up{0.56f, 0.68f, 0.74f}, down{0.54f, 0.56f, 0.74f};
  const auto skullRadius = [&](V3 d) {
    const V3 r = d.y > 0 ? up : down;
    return 1 / std::sqrt((d.x / r.x) * (d.x / r.x) + (d.y / r.y) * (d.y / r.y) + (d.z / r.z) * (d.z / r.z));
  };
  const auto hairLine = [&](V3 q) {
    // Over the ears at the front, down to the nape at the back.
    return eyeLevel + 0.1f + (-0.36f - 0.1f) * SmoothStep(centre.z + 0.15f, centre.z - 0.5f, q.z);
  };
  const auto skullColour = [&](V3 q) {
    const float h = SmoothStep(hairLine(q) - 0.04f, hairLine(q) + 0.05f, q.y);
    const V3 shadedHair = hair * (0.8f + 0.35f * Noise(q.x * 14, q.y * 22, q.z * 14));
    return Mix(skin, shadedHair, h);
  };

  // The skull: rings from the face's outline around to the back of the head.
  const int skullPart = b.NewPart(1, false);
  const int rings = 18;
  const V3 back{0, 0, -1};
  std::vector<uint32_t> previous(outline.begin(), outline.end());
  std::vector<V3> seamColour;
  for (const uint32_t i : outline) {
    // A little inside the outline, where the photograph surely shows the head, not the room.
    seamColour.push_back(texture.At(pixelOf(Mix(p[i], V3{0, eyeLevel - 0.2f, p[i].z}, 0.06f))));
    b.colours[i] = seamColour.back();
  }
  for (int r = 1; r < rings; ++r) {
    const float t = static_cast<float>(r) / rings;
    std::vector<uint32_t> ring;
    for (size_t k = 0; k < outline.size(); ++k) {
      const V3 from = p[outline[k]] - centre;
      const V3 d0 = Normalised(from);
      const float angle = std::acos(std::clamp(Dot(d0, back), -1.0f, 1.0f));
      const float a = angle * t;
      // The great circle from the outline's direction to the back of the head.
      const V3 d = Normalised(d0 * (std::sin(angle - a) / std::sin(angle)) + back * (std::sin(a) / std::sin(angle)));
      const float radius = Length(from) + (skullRadius(d) - Length(from)) * SmoothStep(0, 0.35f, t);
      const V3 q = centre + d * radius;
      ring.push_back(b.Add(q, Mix(seamColour[k], skullColour(q), SmoothStep(0, 0.2f, t))));
    }
    for (size_t k = 0; k < ring.size(); ++k) {
      const size_t n = (k + 1) % ring.size();
      b.OutwardTriangle(skullPart, previous[k], ring[k], previous[n], centre);
      b.OutwardTriangle(skullPart, previous[n], ring[k], ring[n], centre);
    }
    previous = std::move(ring);
  }
  const V3 pole = centre + back * skullRadius(back);
  const uint32_t poleIndex = b.Add(pole, skullColour(pole));
  for (size_t k = 0; k < previous.size(); ++k) b.OutwardTriangle(skullPart, previous[k], poleIndex, previous[(k + 1) % previous.size()], centre);

  // Ears: flattened shells on either side, cupped on their outer face.
  const V3 earColour = Times(skin, V3{1.0f, 0.9f, 0.88f});
  for (const float side : {-1.0f, 1.0f}) {
    const V3 earCentre{side * up.x * 0.97f, eyeLevel - 0.12f, centre.z + 0.06f};
    AddEllipsoid(b, skullPart, earCentre, V3{0.07f, 0.17f, 0.11f}, 10, 18, earColour, [&](V3 offset, V3 unit) {
      // The bowl of the ear: its outer face pressed in around the middle.
      if (unit.x * side > 0) offset.x *= 1 - 0.7f * std::exp(-(unit.y * unit.y + unit.z * unit.z) * 3);
      // Leaning back a little at the top.
      offset.z -= offset.y * 0.25f;
      return offset;
    });
  }

  // The neck, from inside the head down to the shoulders' start, and its cut.
  const float chinLevel = p[Chin].y;
  const int neckSegments = 28, neckRows = 8;
  std::vector<uint32_t> neck;
  for (int r = 0; r <= neckRows; ++r) {
    const float t = static_cast<float>(r) / neckRows;
    const float y = chinLevel + 0.2f - t * 0.8f;
    const float widen = 1 + 0.25f * SmoothStep(0.6f, 1.0f, t);
    for (int s = 0; s < neckSegments; ++s) {
      const float a = 2 * std::numbers::pi_v<float> * s / neckSegments;
      const V3 q{std::cos(a) * 0.31f * widen, y, centre.z + 0.02f + std::sin(a) * 0.3f * widen};
      // Shade under the jaw.
      const float shade = 0.78f + 0.17f * SmoothStep(0.1f, 0.5f, t);
      neck.push_back(b.Add(q, skin * shade));
    }
  }
  for (int r = 0; r < neckRows; ++r) {
    const V3 axis{0, chinLevel + 0.2f - (r + 0.5f) / neckRows * 0.8f, centre.z + 0.02f};
    for (int s = 0; s < neckSegments; ++s) {
      const uint32_t a = neck[r * neckSegments + s], c = neck[r * neckSegments + (s + 1) % neckSegments];
      const uint32_t d = neck[(r + 1) * neckSegments + s], e = neck[(r + 1) * neckSegments + (s + 1) % neckSegments];
      b.OutwardTriangle(skullPart, a, d, c, axis);
      b.OutwardTriangle(skullPart, c, d, e, axis);
    }
  }
  const V3 cutCentre{0, chinLevel - 0.6f, centre.z + 0.02f};
  const uint32_t cut = b.Add(cutCentre, skin * 0.7f);
  for (int s = 0; s < neckSegments; ++s) {
    b.OutwardTriangle(skullPart, neck[neckRows * neckSegments + s], neck[neckRows * neckSegments + (s + 1) % neckSegments], cut,
                      cutCentre + V3{0, 1, 0});
  }

  if (beard) {
    // The beard hangs from the face's outline below the mouth, welded to it: its top row is the
    // outline's own points.
    const int beardPart = b.NewPart(1, false);
    std::vector<size_t> jaw;
    for (size_t k = 0; k < outline.size(); ++k) {
      if (p[outline[k]].y < beardArea.mouth.y + 0.03f) jaw.push_back(k);
    }
    // The outline is a loop: start the jaw run after its gap so that it is one piece.
    size_t start = 0;
    for (size_t j = 0; j < jaw.size(); ++j) {
      if (jaw[(j + jaw.size() - 1) % jaw.size()] != (jaw[j] + outline.size() - 1) % outline.size()) start = j;
    }
    std::rotate(jaw.begin(), jaw.begin() + static_cast<ptrdiff_t>(start), jaw.end());
    const int rows = 9;
    std::vector<std::vector<uint32_t>> grid;
    for (size_t j = 0; j < jaw.size(); ++j) {
      const float along = jaw.size() > 1 ? 2.0f * j / (jaw.size() - 1) - 1 : 0;
      const float length = 0.05f + 0.3f * std::pow(std::max(0.0f, 1 - along * along), 0.8f);
      const V3 top = p[outline[jaw[j]]];
      const V3 outward = Normalised(V3{top.x - centre.x, 0, top.z - centre.z});
      std::vector<uint32_t> column{outline[jaw[j]]};
      b.colours[outline[jaw[j]]] = BeardShade(BeardColour, top.x, top.y);
      for (int r = 1; r <= rows; ++r) {
        const float t = static_cast<float>(r) / rows;
        // Full in the middle, rounded at the end, a little forward as it falls.
        const float bulge = 0.07f * std::sin(std::numbers::pi_v<float> * std::min(1.0f, t * 1.1f)) + 0.03f * t;
        const V3 q = top + V3{0, -length * t, 0} + outward * bulge;
        column.push_back(b.Add(q, BeardShade(BeardColour, q.x, q.y) * (1 - 0.15f * t)));
      }
      grid.push_back(std::move(column));
    }
    for (size_t j = 0; j + 1 < grid.size(); ++j) {
      for (int r = 0; r < rows; ++r) {
        const V3 inside{0, p[Chin].y - 0.1f, centre.z};
        b.OutwardTriangle(beardPart, grid[j][r], grid[j][r + 1], grid[j + 1][r], inside);
        b.OutwardTriangle(beardPart, grid[j + 1][r], grid[j][r + 1], grid[j + 1][r + 1], inside);
      }
    }
  }

  Model model;
  model.parts = b.Parts();
  model.materials.push_back(Material{.basePicture = Png(texture.picture), .metallic = 0, .roughness = 0.55f});
  model.materials.push_back(Material{.metallic = 0, .roughness = 0.7f});
  return model;
}

namespace {

// Where a face-plane point lies on the face surface (its depth), from the triangle under it.
float DepthOnFace(const std::vector<V3>& points, const std::vector<uint32_t>& triangles, float x, float y, float fallback) {
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const V3 a = points[triangles[t]], b = points[triangles[t + 1]], c = points[triangles[t + 2]];
    const float d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
    if (std::abs(d) < 1e-9f) continue;
    const float wa = ((b.y - c.y) * (x - c.x) + (c.x - b.x) * (y - c.y)) / d;
    const float wb = ((c.y - a.y) * (x - c.x) + (a.x - c.x) * (y - c.y)) / d;
    const float wc = 1 - wa - wb;
    if (wa >= -1e-4f && wb >= -1e-4f && wc >= -1e-4f) return wa * a.z + wb * b.z + wc * c.z;
  }
  // Between the triangles (the nostrils' gaps): the depth of the nearest point.
  float nearest = 1e9f;
  for (const V3& q : points) {
    const float d = (q.x - x) * (q.x - x) + (q.y - y) * (q.y - y);
    if (d < nearest) nearest = d, fallback = q.z;
  }
  return fallback;
}

Picture BrushedMetal(int side) {
  Picture picture{side, side, std::vector<uint8_t>(static_cast<size_t>(side) * side * 4)};
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      // Fine streaks along x, the way brushed metal is grained.
      const float streak = 0.5f + 0.5f * Noise(x * 0.15f, y * 2.1f, y * 0.7f);
      const float grey = 0.62f + 0.12f * streak;
      SetPixel(picture, x, y, V3{grey, grey, grey * 1.02f});
    }
  }
  return picture;
}

Picture MetalRough(int side, float roughness) {
  // Roughness in green, metal in blue, as the file format keeps them.
  Picture picture{side, side, std::vector<uint8_t>(static_cast<size_t>(side) * side * 4)};
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) SetPixel(picture, x, y, V3{1, roughness + 0.05f * Noise(x * 0.3f, y * 0.3f, 1), 1});
  }
  return picture;
}

}  // namespace

Model Mask(const CapturedFace& face) {
  // The face surface with its eyes and mouth closed, to take the mask's relief from.
  Builder relief;
  for (const V3& q : face.points) relief.Add(q);
  const int reliefPart = relief.NewPart(0, false);
  for (const auto& t : face.triangles) relief.Triangle(reliefPart, t[0], t[1], t[2]);
  const std::vector<std::vector<uint32_t>> loops = BoundaryLoops(face.triangles);
  if (loops.size() < 4) throw std::runtime_error("the face surface has no outline, eyes and mouth");
  FillOpenings(relief, reliefPart, loops, false);
  const std::vector<uint32_t>& surface = relief.partTriangles[0];
  const std::vector<uint32_t>& outline = loops.front();
  const auto& p = face.points;

  // The eyes: the two loops nearest the eye corners.
  std::vector<V3> eyes;
  float eyeWidth = 0;
  for (const int corner : {LeftEyeCorner, RightEyeCorner}) {
    size_t best = 1;
    float bestDistance = 1e9f;
    for (size_t l = 1; l < loops.size(); ++l) {
      const float d = Length(Mean(p, loops[l]) - p[corner]);
      if (d < bestDistance) bestDistance = d, best = l;
    }
    eyes.push_back(Mean(p, loops[best]));
    float low = 1e9f, high = -1e9f;
    for (const uint32_t i : loops[best]) low = std::min(low, p[i].x), high = std::max(high, p[i].x);
    eyeWidth = std::max(eyeWidth, high - low);
  }
  const float holeX = eyeWidth * 0.6f, holeY = eyeWidth * 0.34f;

  // A polar grid about the face's middle, out to just inside its outline.
  V3 middle = Mean(p, outline);
  middle.z = 0;
  const int spokes = 180, steps = 60;
  std::vector<float> reach(spokes);
  for (int s = 0; s < spokes; ++s) {
    const float a = 2 * std::numbers::pi_v<float> * s / spokes;
    const float dx = std::cos(a), dy = std::sin(a);
    float best = 0.3f;
    for (size_t k = 0; k < outline.size(); ++k) {
      const V3 u = p[outline[k]] - middle, v = p[outline[(k + 1) % outline.size()]] - middle;
      // Where the spoke crosses the outline's edge u–v.
      const float den = dx * (v.y - u.y) - dy * (v.x - u.x);
      if (std::abs(den) < 1e-9f) continue;
      const float along = (u.x * (v.y - u.y) - u.y * (v.x - u.x)) / den;
      const float edge = (u.x * dy - u.y * dx) / den;
      if (along > 0 && edge >= 0 && edge <= 1) best = std::max(best, along);
    }
    // A mask rises higher over the brow than the face mesh reaches.
    reach[s] = best * 0.95f * (1 + 0.3f * std::max(0.0f, dy));
  }
  std::vector<float> smooth(spokes);
  for (int s = 0; s < spokes; ++s) {
    float sum = 0;
    for (int k = -4; k <= 4; ++k) sum += reach[(s + k + spokes) % spokes];
    smooth[s] = sum / 9;
  }

  Builder b;
  const int part = b.NewPart(0, true);
  std::vector<V3> grid(static_cast<size_t>(spokes) * steps);
  for (int s = 0; s < spokes; ++s) {
    const float a = 2 * std::numbers::pi_v<float> * s / spokes;
    for (int r = 0; r < steps; ++r) {
      const float rho = (r + 1.0f) / steps;
      float x = middle.x + std::cos(a) * smooth[s] * rho, y = middle.y + std::sin(a) * smooth[s] * rho;
      // Points near an eye hole's edge are moved onto it, so the holes are clean ovals.
      for (const V3& eye : eyes) {
        const float ex = (x - eye.x) / holeX, ey = (y - eye.y) / holeY;
        const float e = std::sqrt(ex * ex + ey * ey);
        if (e > 0.75f && e < 1.3f) x = eye.x + ex / e * holeX, y = eye.y + ey / e * holeY;
      }
      grid[s * steps + r] = V3{x, y, DepthOnFace(relief.points, surface, x, y, p[outline[0]].z)};
    }
  }
  // Smoothed like a cast: the mask keeps the face's shape, not its skin.
  for (int pass = 0; pass < 8; ++pass) {
    std::vector<V3> next = grid;
    for (int s = 0; s < spokes; ++s) {
      for (int r = 1; r + 1 < steps; ++r) {
        const float around = (grid[((s + 1) % spokes) * steps + r].z + grid[((s + spokes - 1) % spokes) * steps + r].z +
                              grid[s * steps + r + 1].z + grid[s * steps + r - 1].z) / 4;
        next[s * steps + r].z = grid[s * steps + r].z * 0.4f + around * 0.6f;
      }
    }
    grid = std::move(next);
  }
  // A mask is flatter than the face it is cast from: the nose, brow and mouth stand out little,
  // so the shell around the eye holes lies in its front half, as a mask's does.
  const float frontLimit = (eyes[0].z + eyes[1].z) / 2 + 0.02f;
  for (V3& q : grid) q.z = std::min(q.z, frontLimit + 0.25f * (q.z - frontLimit));

  const auto uv = [](V3 q) { return std::array<float, 2>{q.x + 0.5f, 0.5f - q.y}; };
  std::vector<uint32_t> index(grid.size());
  for (size_t i = 0; i < grid.size(); ++i) index[i] = b.Add(grid[i], {1, 1, 1}, uv(grid[i]));
  // The grid's middle lies on its first ring's mean depth, so the cast's smoothing holds there too.
  V3 centrePoint = middle;
  centrePoint.z = 0;
  for (int s = 0; s < spokes; ++s) centrePoint.z += grid[s * steps].z / spokes;
  const uint32_t centreIndex = b.Add(centrePoint, {1, 1, 1}, uv(centrePoint));
  const V3 behind{middle.x, middle.y, -2};
  const auto inHole = [&](V3 a, V3 c, V3 d) {
    const V3 m = (a + c + d) * (1.0f / 3);
    for (const V3& eye : eyes) {
      const float ex = (m.x - eye.x) / holeX, ey = (m.y - eye.y) / holeY;
      if (ex * ex + ey * ey < 1) return true;
    }
    return false;
  };
  for (int s = 0; s < spokes; ++s) {
    const int n = (s + 1) % spokes;
    if (!inHole(centrePoint, grid[s * steps], grid[n * steps])) {
      b.OutwardTriangle(part, centreIndex, index[s * steps], index[n * steps], behind);
    }
    for (int r = 0; r + 1 < steps; ++r) {
      const uint32_t a = index[s * steps + r], c = index[n * steps + r], d = index[s * steps + r + 1], e = index[n * steps + r + 1];
      if (!inHole(b.points[a], b.points[d], b.points[c])) b.OutwardTriangle(part, a, d, c, behind);
      if (!inHole(b.points[c], b.points[d], b.points[e])) b.OutwardTriangle(part, c, d, e, behind);
    }
  }
  // A rim turned back along the edge gives the shell its thickness.
  std::vector<uint32_t> rim;
  for (int s = 0; s < spokes; ++s) {
    const V3 edge = grid[s * steps + steps - 1];
    const V3 out = Normalised(V3{edge.x - middle.x, edge.y - middle.y, 0});
    const V3 q = edge + out * 0.015f + V3{0, 0, -0.05f};
    rim.push_back(b.Add(q, {1, 1, 1}, uv(q)));
  }
  for (int s = 0; s < spokes; ++s) {
    const int n = (s + 1) % spokes;
    const V3 inside{middle.x, middle.y, grid[s * steps + steps - 1].z};
    b.OutwardTriangle(part, index[s * steps + steps - 1], rim[s], index[n * steps + steps - 1], inside);
    b.OutwardTriangle(part, index[n * steps + steps - 1], rim[s], rim[n], inside);
  }

  Model model;
  model.parts = b.Parts();
  model.materials.push_back(Material{.basePicture = Png(BrushedMetal(128)),
                                     .metalRoughPicture = Png(MetalRough(64, 0.32f)),
                                     .colourFactor = {0.78f, 0.8f, 0.84f},
                                     .metallic = 1,
                                     .roughness = 1});
  return model;
}

}  // namespace heads
