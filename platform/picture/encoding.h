// Private to the picture module: argument checks and pixel conversions the encoders share.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/picture/picture.h"

namespace picture {

inline int BytesPerPixel(Layout layout) { return layout == Layout::Bgr ? 3 : 4; }

// E_POINTER for no pixels; E_INVALIDARG for an empty size, one over the decoder's limits
// or a stride shorter than a row.
[[nodiscard]] HRESULT CheckEncodeArguments(const uint8_t* pixels, int width, int height, int stride, Layout layout);

// Premultiplied BGRA rows → straight BGRA, stride width × 4: each colour becomes
// min(255, c × 255 ÷ a) (truncating), a pixel of alpha 0 all zero.
std::vector<uint8_t> Unpremultiplied(const uint8_t* pixels, int width, int height, int stride);

}  // namespace picture
