// The still check: coarse grids of green bytes tell whether the camera picture has changed
// since the last measurement.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/debug_switches.h"
#include "vision/internal.h"

namespace {

constexpr int ChangedCellDifference = 14;  // a cell changed by more than this much
constexpr int ChangedCells = 9;            // more changed cells than this: the picture changed

// Grid of columns × rows over the rectangle (x0, y0, width, height) of the picture; each cell
// is the mean of the green bytes of four pixels in a row and the four below them.
void SampleGrid(const CameraPicture& picture, float x0, float y0, float width, float height, int columns, int rows,
                uint8_t* cells) {
  const size_t stride = static_cast<size_t>(picture.width) * 4;
  for (int i = 0; i < rows; ++i) {
    const int y = std::clamp(static_cast<int>((static_cast<float>(i) + 0.5f) / static_cast<float>(rows) * height + y0), 0,
                             picture.height - 2);
    const uint8_t* row0 = picture.pixels + static_cast<size_t>(y) * stride;
    const uint8_t* row1 = row0 + stride;
    for (int k = 0; k < columns; ++k) {
      const int x = std::clamp(
          static_cast<int>((static_cast<float>(k) + 0.5f) / static_cast<float>(columns) * width + x0), 0,
          picture.width - 4);
      int sum = 0;
      for (int p = 0; p < 4; ++p) sum += row0[(x + p) * 4 + 1] + row1[(x + p) * 4 + 1];
      cells[i * columns + k] = static_cast<uint8_t>(sum >> 3);
    }
  }
}

bool CellsDiffer(const uint8_t* a, const uint8_t* b, int count) {
  int changed = 0;
  for (int i = 0; i < count; ++i)
    if (std::abs(int(a[i]) - int(b[i])) > ChangedCellDifference && ++changed > ChangedCells) return true;
  return false;
}

bool Usable(const CameraPicture& picture) { return picture.Complete() && picture.width > 63 && picture.height > 35; }

}  // namespace

void TakeStillSnapshot(const CameraPicture& picture, const Face* face, StillSnapshot& snapshot) {
  if (!Usable(picture)) {
    snapshot.valid = false;
    return;
  }
  using S = StillSnapshot;
  snapshot.width = static_cast<uint32_t>(picture.width);
  snapshot.height = static_cast<uint32_t>(picture.height);
  snapshot.valid = true;
  snapshot.hasFace = face != nullptr;
  SampleGrid(picture, 0, 0, static_cast<float>(picture.width), static_cast<float>(picture.height), S::Columns, S::Rows,
             snapshot.grid.data());
  if (!face) return;
  const float r = std::max(12.0f, 0.75f * face->faceWidth);
  snapshot.faceX = face->centre.x - r;
  snapshot.faceY = face->centre.y - r;
  snapshot.faceSide = 2 * r;
  SampleGrid(picture, snapshot.faceX, snapshot.faceY, snapshot.faceSide, snapshot.faceSide, S::FaceCells, S::FaceCells,
             snapshot.faceGrid.data());
}

bool PictureChanged(const CameraPicture& picture, const StillSnapshot& snapshot, bool withFace) {
  using S = StillSnapshot;
  if (!snapshot.valid || !Usable(picture) || snapshot.width != static_cast<uint32_t>(picture.width) ||
      snapshot.height != static_cast<uint32_t>(picture.height))
    return true;
  std::array<uint8_t, S::Columns * S::Rows> grid;
  SampleGrid(picture, 0, 0, static_cast<float>(picture.width), static_cast<float>(picture.height), S::Columns, S::Rows,
             grid.data());
  if (CellsDiffer(grid.data(), snapshot.grid.data(), S::Columns * S::Rows)) return true;
  if (!withFace) return false;
  if (!snapshot.hasFace) return true;
  std::array<uint8_t, S::FaceCells * S::FaceCells> faceGrid;
  SampleGrid(picture, snapshot.faceX, snapshot.faceY, snapshot.faceSide, snapshot.faceSide, S::FaceCells, S::FaceCells,
             faceGrid.data());
  return CellsDiffer(faceGrid.data(), snapshot.faceGrid.data(), S::FaceCells * S::FaceCells);
}

bool StillCheckEnabled() {
  const std::optional<std::string> value = DebugSwitchValue(DebugSwitch::StillCheck);
  return !(value && *value == "0");
}
