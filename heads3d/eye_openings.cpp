// The eye openings of a mask: a front render of the model, the holes in its front surface, and
// the pair that sits like two eyes, which gives the model's own seat on the wearer's face.
#include <algorithm>
#include <cmath>

#include "heads3d/internal.h"

namespace {

constexpr int Side = 512;
// The layout is 256 units wide and drawn doubled, so 230.4 units leave a margin of about 25 pixels
// on both sides. The background can thus reach around the model to the picture's border.
constexpr float Frame = 230.4f;  // the model's larger side spans twice this
constexpr float ReferenceEyeDistance = 0.41115f;
constexpr V3 EyeTarget{0, 0.12731f, 0.5305f};
constexpr int32_t Front = 0, Open = 1, Outside = 2;

}  // namespace

// Fills the Open pixels joined to `start` by their sides and measures them; touching corners do
// not join. A start that is not Open changes nothing and returns an empty record. The stack is
// explicit because a region may cover much of the picture, too deep for recursion.
HoleRecord FloodFillRegion(std::vector<int32_t>& labels, int side, int start, int32_t label) {
  HoleRecord hole;
  if (labels[start] != Open) return hole;
  std::vector<int> stack{start};
  labels[start] = label;
  while (!stack.empty()) {
    const int at = stack.back();
    stack.pop_back();
    const int column = at % side, row = at / side;
    ++hole.count;
    hole.columnSum += column, hole.rowSum += row;
    hole.minColumn = std::min(hole.minColumn, column), hole.maxColumn = std::max(hole.maxColumn, column);
    hole.minRow = std::min(hole.minRow, row), hole.maxRow = std::max(hole.maxRow, row);
    const auto visit = [&](int next) {
      // Labelling at the push, not at the pop, keeps a pixel from entering the stack twice and
      // being counted twice.
      if (labels[next] == Open) labels[next] = label, stack.push_back(next);
    };
    if (column > 0) visit(at - 1);
    if (column + 1 < side) visit(at + 1);
    if (row > 0) visit(at - side);
    if (row + 1 < side) visit(at + side);
  }
  return hole;
}

void FindEyeOpenings(HeadModel3D& model) {
  if (!model.foreign || model.faceTied || model.basePoints.empty() || model.indices.size() < 3) return;
  // Cleared before the search, so each later return without a pair leaves the model without a
  // seat.
  model.hasSeat = false;

  V3 low{1e30f, 1e30f, 1e30f}, high{-1e30f, -1e30f, -1e30f};
  for (const V3& p : model.basePoints) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  // The larger of width and height sets the scale; the floor avoids dividing by zero for a model
  // without extent in x and y.
  const float v = Frame / std::max({high.x - low.x, high.y - low.y, 1e-6f});
  const float offX = 128 - (low.x + high.x) / 2 * v, offY = 128 - (low.y + high.y) / 2 * v;

  // The front render, upright, its nearest parts with the smallest depth.
  const size_t count = model.basePoints.size();
  std::vector<V3> positions(count), lit(count, V3{1, 1, 1});
  for (size_t i = 0; i < count; ++i) {
    const V3 p = model.basePoints[i];
    // Negating z makes the greater z the smaller depth. The factor 2 matches the doubled picture
    // and is divided out again when the eye's z is computed.
    positions[i] = {p.x * v + offX, p.y * v + offY, -2 * p.z * v};
  }
  const size_t triangles = model.indices.size() / 3;
  std::vector<int32_t> materials(triangles, -1);
  std::vector<uint8_t> twoSided(triangles, 1);
  // Only the depths are read after the render; the colours just fill the target.
  std::vector<uint8_t> colour(static_cast<size_t>(Side) * Side * 4, 0);
  std::vector<float> depth(static_cast<size_t>(Side) * Side, 1e30f);
  RasterMesh mesh;
  mesh.triangles = model.indices.data();
  mesh.triangleCount = static_cast<int>(triangles);
  mesh.positions = positions.data();
  mesh.lit = lit.data();
  mesh.triangleMaterial = materials.data();
  mesh.twoSided = twoSided.data();
  RasterView view;
  view.scale = 2;
  RasterizeTriangles(0, Side, {Side, Side, colour.data(), depth.data()}, mesh, view);

  // Front surface against what is open: the background and the inside of the shell.
  const float middle = -(low.z + high.z) * v;
  std::vector<int32_t> labels(static_cast<size_t>(Side) * Side, Open);
  int64_t frontCount = 0;
  int boxLeft = Side, boxRight = 0, boxTop = Side, boxBottom = 0;
  for (int row = 0; row < Side; ++row) {
    for (int column = 0; column < Side; ++column) {
      const size_t at = static_cast<size_t>(row) * Side + column;
      // Pixels without surface keep 1e30: they stay Open and do not widen the covered box.
      if (depth[at] >= 1e29f) continue;
      boxLeft = std::min(boxLeft, column), boxRight = std::max(boxRight, column);
      boxTop = std::min(boxTop, row), boxBottom = std::max(boxBottom, row);
      if (depth[at] < middle) labels[at] = Front, ++frontCount;
    }
  }
  if (frontCount <= 400) return;

  // Open regions that reach the border are background, not holes. They must be relabelled before
  // the scan below, which takes whatever is still Open for a hole.
  for (int i = 0; i < Side; ++i) {
    FloodFillRegion(labels, Side, i, Outside);
    FloodFillRegion(labels, Side, (Side - 1) * Side + i, Outside);
    FloodFillRegion(labels, Side, i * Side, Outside);
    FloodFillRegion(labels, Side, i * Side + Side - 1, Outside);
  }
  std::vector<HoleRecord> holes;
  int32_t nextLabel = Outside + 1;
  for (int at = 0; at < Side * Side; ++at) {
    if (labels[at] != Open) continue;
    const HoleRecord hole = FloodFillRegion(labels, Side, at, nextLabel++);
    // Specks are dropped: with 100000 front pixels a hole needs more than 250.
    if (hole.count > 0.0025 * frontCount) holes.push_back(hole);
  }

  const int coveredHeight = boxBottom - boxTop, coveredWidth = boxRight - boxLeft;
  const float coveredCentre = (boxLeft + boxRight) / 2.0f;
  // Rejects slits and ragged shapes: a hole 40 wide and 20 high needs more than 400 of its 800 box
  // pixels.
  const auto shapeOk = [](const HoleRecord& h) {
    const int w = h.maxColumn - h.minColumn + 1, hh = h.maxRow - h.minRow + 1;
    return h.count > 0.5 * w * hh && w < 4 * hh && hh < 3 * w;
  };
  int64_t bestTotal = 0;
  for (size_t a = 0; a < holes.size(); ++a) {
    for (size_t b = a + 1; b < holes.size(); ++b) {
      const HoleRecord &ha = holes[a], &hb = holes[b];
      const float xa = static_cast<float>(ha.columnSum) / ha.count, ya = static_cast<float>(ha.rowSum) / ha.count;
      const float xb = static_cast<float>(hb.columnSum) / hb.count, yb = static_cast<float>(hb.rowSum) / hb.count;
      const float apart = std::abs(xa - xb);
      // Rows count downwards, so this is 0 at the bottom of the covered box and 1 at its top.
      const float height = (boxBottom - (ya + yb) / 2) / std::max(coveredHeight, 1);
      // The limits scale with the covered box: at a width of 400 the holes must be between 72 and
      // 300 apart, with their midpoint within 28 of the centre. The last test lets only a pair
      // larger than the best so far through.
      if (!(std::abs(ya - yb) < 0.07f * coveredHeight && std::abs((xa + xb) / 2 - coveredCentre) < 0.07f * coveredWidth &&
            apart > 0.18f * coveredWidth && apart < 0.75f * coveredWidth &&
            std::max(ha.count, hb.count) < 3 * std::min(ha.count, hb.count) && shapeOk(ha) && shapeOk(hb) &&
            height > 0.15f && height < 0.7f && ha.count + hb.count > bestTotal)) {
        continue;
      }
      // The depth of the face around the eyes: the front pixels in a band 4 wide around each hole.
      std::vector<float> around;
      for (const HoleRecord* h : {&ha, &hb}) {
        for (int row = std::max(0, h->minRow - 4); row <= std::min(Side - 1, h->maxRow + 4); ++row) {
          for (int column = std::max(0, h->minColumn - 4); column <= std::min(Side - 1, h->maxColumn + 4); ++column) {
            const bool inBox = row >= h->minRow && row <= h->maxRow && column >= h->minColumn && column <= h->maxColumn;
            const size_t at = static_cast<size_t>(row) * Side + column;
            if (!inBox && labels[at] == Front) around.push_back(depth[at]);
          }
        }
      }
      if (around.size() <= 8) continue;
      std::sort(around.begin(), around.end());
      // The nearer quartile rather than the mean, so surface falling away behind the rims does not
      // pull the depth back. Of 40 samples it takes the eleventh nearest.
      const float faceDepth = around[around.size() / 4];
      // Set only once enough depth samples exist, so a large pair given up above does not shut out
      // a smaller one.
      bestTotal = ha.count + hb.count;

      // Halving turns doubled pixels into layout units and v turns those into model units, so e is
      // the whole distance between the eyes. For e = 0.2 the scale s is about 2.06.
      const float e = apart * 0.5f / v;
      const float s = ReferenceEyeDistance / std::max(e, 1e-5f);
      // Picture row r from the top shows screen row 511 − r of the doubled layout.
      const V3 eye{((xa + xb) * 0.25f - offX) / v, ((Side - 1 - (ya + yb) / 2) * 0.5f - offY) / v, -faceDepth / (2 * v)};
      const V3 c = model.centre;
      model.seat = ModelFit{};
      model.seat.scale = std::min(3.0f, std::max(0.3f, s));
      // Solves c + (eye − c) · s + move = EyeTarget for the move, the scaling being about the
      // model's centre.
      model.seat.move.x = EyeTarget.x - c.x - (eye.x - c.x) * s;
      model.seat.move.y = EyeTarget.y - c.y - (eye.y - c.y) * s;
      model.seat.move.z = EyeTarget.z - c.z - (eye.z - c.z) * s;
      model.hasSeat = true;
    }
  }
  if (model.hasSeat)
    Log("3D model: eye openings found, seat scale %.2f move %.2f %.2f %.2f", model.seat.scale, model.seat.move.x, model.seat.move.y,
        model.seat.move.z);
}
