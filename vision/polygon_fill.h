// The scanline fill of the looks' masks and make-up: polygons filled by the even-odd rule at
// pixel centres. Private to the vision module.
#pragma once

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <vector>

#include "platform/gfx/gfx.h"

// Visits the pixels inside the polygons (one outline each, closed, all filled together by
// the even-odd rule, so a second outline inside the first cuts a hole) of a width × height
// picture: visit(y, xBegin, xEnd) for each run of pixels xBegin .. xEnd − 1 of row y whose
// centres lie inside. `crossings` is working memory.
template <typename Visit>
void ScanFillPolygons(std::initializer_list<std::span<const gfx::Point>> polygons, int width, int height,
                      std::vector<float>& crossings, Visit&& visit) {
  float top = 1e30f, bottom = -1e30f;
  for (std::span<const gfx::Point> polygon : polygons)
    for (const gfx::Point& p : polygon) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
  if (!(top <= bottom)) return;
  const int firstRow = std::max(0, static_cast<int>(std::ceil(top - 0.5f)));
  const int lastRow = std::min(height - 1, static_cast<int>(std::floor(bottom - 0.5f)));
  for (int y = firstRow; y <= lastRow; ++y) {
    const float line = y + 0.5f;
    crossings.clear();
    for (std::span<const gfx::Point> polygon : polygons) {
      const size_t n = polygon.size();
      for (size_t i = 0; i < n; ++i) {
        const gfx::Point a = polygon[i], b = polygon[(i + 1) % n];
        // Half-open in y, so a corner on the line counts once.
        if ((a.y <= line) == (b.y <= line)) continue;
        crossings.push_back(a.x + (line - a.y) * (b.x - a.x) / (b.y - a.y));
      }
    }
    std::sort(crossings.begin(), crossings.end());
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      const int begin = std::max(0, static_cast<int>(std::ceil(crossings[i] - 0.5f)));
      const int end = std::min(width - 1, static_cast<int>(std::floor(crossings[i + 1] - 0.5f))) + 1;
      if (begin < end) visit(y, begin, end);
    }
  }
}
