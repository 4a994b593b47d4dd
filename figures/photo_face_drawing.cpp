// A photo face over the wearer's face: its working picture redrawn each frame with the
// wearer's mouth, smile, eyes and winks, then placed on the frame, tuned in colour, its jaw
// following the wearer's, with the wearer's own eyes and mouth laid on it when asked.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "figures/photo_face.h"
#include "platform/pool/pool.h"

namespace figures {

namespace {

constexpr float Degrees = 57.29577951308232f;

gfx::Matrix Rotate(float radians) { return gfx::Matrix::Rotation(radians * Degrees); }
float Length(gfx::Point a, gfx::Point b) { return std::hypot(b.x - a.x, b.y - a.y); }
// A vertical stretch by k about the row y.
gfx::Matrix StretchAbout(float y, float k) {
  return gfx::Matrix::Translation(0, -y) * gfx::Matrix::Scale(1, k) * gfx::Matrix::Translation(0, y);
}

// The live feature's colours: saturation c kept of the luma (Rec. 709 weights), then tinted.
gfx::ColourMatrix FeatureMatrix(float c, const std::array<float, 3>& tint) {
  const float luma[3] = {0.2126f, 0.7152f, 0.0722f};
  gfx::ColourMatrix m;
  for (int out = 0; out < 3; ++out)
    for (int in = 0; in < 3; ++in) m.m[in][out] = ((1 - c) * luma[in] + (in == out ? c : 0)) * tint[out];
  return m;
}

// The working picture is kept at about twice the size the photo is drawn: enough for the
// frame's own resampling to stay smooth, and a fraction of the photo's pixels to redraw.
constexpr float WorkingOverDrawn = 2;

// The whole pixels of a bitmap of width × height that an area touches, a pixel more all round
// for the antialiased edges.
gfx::PixelRect PixelsCovering(const gfx::Rect& area, int width, int height) {
  const auto held = [](float v, int high) { return std::clamp(static_cast<int>(v), 0, high); };
  const int left = held(std::floor(area.left) - 1, width), top = held(std::floor(area.top) - 1, height);
  const int right = held(std::ceil(area.right) + 1, width), bottom = held(std::ceil(area.bottom) + 1, height);
  return {left, top, right - left, bottom - top};
}

// Premultiplied pixels a and b blended by w of 256, two channels in each 16-bit half.
inline uint32_t LerpPixels(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t v = 256 - w;
  const uint32_t rb = ((((a & 0x00FF00FFu) * v) + ((b & 0x00FF00FFu) * w)) >> 8) & 0x00FF00FFu;
  const uint32_t ag = ((((a >> 8) & 0x00FF00FFu) * v) + (((b >> 8) & 0x00FF00FFu) * w)) & 0xFF00FF00u;
  return rb | ag;
}

// Their eight-lane forms, for processors with AVX2.
#define QV_WIDE [[gnu::target("avx2"), gnu::always_inline]] inline
QV_WIDE __m256i BothHalves(__m256i v) { return _mm256_or_si256(v, _mm256_slli_epi32(v, 16)); }
QV_WIDE __m256i LerpWide(__m256i a, __m256i b, __m256i w) {
  const __m256i mask = _mm256_set1_epi32(0x00FF00FF);
  const __m256i v = _mm256_sub_epi16(_mm256_set1_epi32(0x01000100), w);
  const __m256i rb = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(a, mask), v),
                                                        _mm256_mullo_epi16(_mm256_and_si256(b, mask), w)),
                                       8);
  const __m256i ag = _mm256_and_si256(
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(a, 8), mask), v),
                       _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(b, 8), mask), w)),
      _mm256_set1_epi32(static_cast<int>(0xFF00FF00u)));
  return _mm256_or_si256(rb, ag);
}
QV_WIDE __m256 SmoothStepWide(__m256 x) {
  x = _mm256_min_ps(_mm256_set1_ps(1), _mm256_max_ps(_mm256_setzero_ps(), x));
  return _mm256_mul_ps(_mm256_mul_ps(x, x), _mm256_sub_ps(_mm256_set1_ps(3), _mm256_mul_ps(_mm256_set1_ps(2), x)));
}
// The pixels at (x, y) of a picture `width` pixels a row, clear where outside it.
QV_WIDE __m256i GatherInside(const int* pixels, __m256i x, __m256i y, __m256i width, __m256i height) {
  const __m256i zero = _mm256_setzero_si256(), minusOne = _mm256_set1_epi32(-1);
  const __m256i inside = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpgt_epi32(x, minusOne), _mm256_cmpgt_epi32(width, x)),
      _mm256_and_si256(_mm256_cmpgt_epi32(y, minusOne), _mm256_cmpgt_epi32(height, y)));
  const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(y, width), x);
  return _mm256_mask_i32gather_epi32(zero, pixels, index, inside, 4);
}
#undef QV_WIDE

// The lower face dropped for an open mouth: each pixel of the working picture takes the one
// `Drop` photo pixels above it along the face's down axis, sampled between the four around it
// (clear beyond the picture). One pixel at a time, or eight with AVX2: the same sums.
struct MouthDrop {
  float centreX = 0, centreY = 0, cosine = 1, sine = 0, toPhoto = 1, scale = 1;
  float h = 0, radius = 0, o = 0, amount = 0, spread = 0, fallScale = 0;
  const uint8_t* source = nullptr;
  int width = 0, height = 0;

  // The drop of a photo point (dx, dy) from the mouth's centre: the lip follows the arc
  // through the corners that sinks o below the mouth line, and the face below it follows.
  float Drop(float dx, float dy) const {
    const float u = cosine * dx + sine * dy, d = -sine * dx + cosine * dy;
    const float au = std::fabs(u);
    const float base = au < h ? std::sqrt(std::max(0.0f, radius * radius - u * u)) - (radius - o) : 0.0f;
    if (!(d > 0) || !(base < d)) return 0;
    const float drop = std::min(d, (((1 - SmoothStep01(au * spread)) * o - base) * SmoothStep01((d - base) * fallScale) + base) * amount);
    return drop <= 0.001f ? 0.0f : drop;
  }

  uint32_t Texel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    uint32_t p;
    std::memcpy(&p, source + (static_cast<size_t>(y) * width + x) * 4, 4);
    return p;
  }

  void Row(uint32_t* out, int y, int left, int right) const {
    const float dy = (y + 0.5f) * toPhoto - centreY;
    for (int x = left; x < right; ++x) {
      const float fall = Drop((x + 0.5f) * toPhoto - centreX, dy);
      const float sx = x + sine * fall * scale, sy = y - cosine * fall * scale;
      const float fx = std::floor(sx), fy = std::floor(sy);
      const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
      const auto wx = static_cast<uint32_t>((sx - fx) * 256), wy = static_cast<uint32_t>((sy - fy) * 256);
      out[x] = LerpPixels(LerpPixels(Texel(x0, y0), Texel(x0 + 1, y0), wx),
                          LerpPixels(Texel(x0, y0 + 1), Texel(x0 + 1, y0 + 1), wx), wy);
    }
  }

  [[gnu::target("avx2")]] void RowWide(uint32_t* out, int y, int left, int right) const {
    const __m256 half = _mm256_set1_ps(0.5f), s256 = _mm256_set1_ps(256), zero = _mm256_setzero_ps();
    const __m256 photo = _mm256_set1_ps(toPhoto), cx = _mm256_set1_ps(centreX);
    const __m256 cosV = _mm256_set1_ps(cosine), sinV = _mm256_set1_ps(sine), minusSin = _mm256_set1_ps(-sine);
    const __m256 hV = _mm256_set1_ps(h), r2 = _mm256_set1_ps(radius * radius), lift = _mm256_set1_ps(radius - o);
    const __m256 oV = _mm256_set1_ps(o), amountV = _mm256_set1_ps(amount), one = _mm256_set1_ps(1);
    const __m256 spreadV = _mm256_set1_ps(spread), fallV = _mm256_set1_ps(fallScale), scaleV = _mm256_set1_ps(scale);
    const __m256 least = _mm256_set1_ps(0.001f), absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 dy = _mm256_set1_ps((y + 0.5f) * toPhoto - centreY), yV = _mm256_set1_ps(static_cast<float>(y));
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), oneI = _mm256_set1_epi32(1);
    const __m256i widthV = _mm256_set1_epi32(width), heightV = _mm256_set1_epi32(height);
    const auto* texels = reinterpret_cast<const int*>(source);
    for (int x = left; x < right; x += 8) {
      const __m256i xi = _mm256_add_epi32(_mm256_set1_epi32(x), lanes);
      const __m256 xf = _mm256_cvtepi32_ps(xi);
      const __m256 dx = _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(xf, half), photo), cx);
      const __m256 u = _mm256_add_ps(_mm256_mul_ps(cosV, dx), _mm256_mul_ps(sinV, dy));
      const __m256 d = _mm256_add_ps(_mm256_mul_ps(minusSin, dx), _mm256_mul_ps(cosV, dy));
      const __m256 au = _mm256_and_ps(u, absMask);
      const __m256 arc = _mm256_sub_ps(_mm256_sqrt_ps(_mm256_max_ps(zero, _mm256_sub_ps(r2, _mm256_mul_ps(u, u)))), lift);
      const __m256 base = _mm256_and_ps(_mm256_cmp_ps(au, hV, _CMP_LT_OQ), arc);
      const __m256 side = SmoothStepWide(_mm256_mul_ps(au, spreadV));
      const __m256 down = SmoothStepWide(_mm256_mul_ps(_mm256_sub_ps(d, base), fallV));
      __m256 fall = _mm256_min_ps(
          d, _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(one, side), oV), base), down), base),
                           amountV));
      const __m256 falls = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(d, zero, _CMP_GT_OQ), _mm256_cmp_ps(base, d, _CMP_LT_OQ)),
                                         _mm256_cmp_ps(fall, least, _CMP_GT_OQ));
      fall = _mm256_and_ps(falls, fall);
      const __m256 sx = _mm256_add_ps(xf, _mm256_mul_ps(_mm256_mul_ps(sinV, fall), scaleV));
      const __m256 sy = _mm256_sub_ps(yV, _mm256_mul_ps(_mm256_mul_ps(cosV, fall), scaleV));
      const __m256 fx = _mm256_floor_ps(sx), fy = _mm256_floor_ps(sy);
      const __m256i x0 = _mm256_cvttps_epi32(fx), y0 = _mm256_cvttps_epi32(fy);
      const __m256i wx = BothHalves(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(sx, fx), s256)));
      const __m256i wy = BothHalves(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(sy, fy), s256)));
      const __m256i x1 = _mm256_add_epi32(x0, oneI), y1 = _mm256_add_epi32(y0, oneI);
      const __m256i top = LerpWide(GatherInside(texels, x0, y0, widthV, heightV), GatherInside(texels, x1, y0, widthV, heightV), wx);
      const __m256i bottom =
          LerpWide(GatherInside(texels, x0, y1, widthV, heightV), GatherInside(texels, x1, y1, widthV, heightV), wx);
      const __m256i inRow = _mm256_cmpgt_epi32(_mm256_set1_epi32(right), xi);
      _mm256_maskstore_epi32(reinterpret_cast<int*>(out + x), inRow, LerpWide(top, bottom, wy));
    }
  }
};

}  // namespace

PhotoJawStretch::PhotoJawStretch(std::span<const PhotoJawBand> bands) {
  for (const PhotoJawBand& band : bands) {
    if (count_ == bands_.size()) break;
    Piece& piece = bands_[count_++];
    piece.fromY = band.fromY;
    piece.toY = band.extra.TransformPoint({0, band.fromY}).y;
    piece.slope = band.extra.TransformPoint({0, band.fromY + 1}).y - piece.toY;
    if (!(piece.slope > 1e-3f)) piece.slope = 1;
  }
}

float PhotoJawStretch::SourceY(float y) const {
  // The first band reaches up without end; each later one starts where its rows are drawn.
  size_t i = 0;
  while (i + 1 < count_ && y >= bands_[i + 1].toY) ++i;
  const Piece& piece = bands_[i];
  return i == 0 && piece.fromY < -1e29f ? y : piece.fromY + (y - piece.toY) / piece.slope;
}

float PhotoJawStretch::DrawnY(float y) const {
  size_t i = 0;
  while (i + 1 < count_ && y >= bands_[i + 1].fromY) ++i;
  const Piece& piece = bands_[i];
  return i == 0 && piece.fromY < -1e29f ? y : piece.toY + (y - piece.fromY) * piece.slope;
}

gfx::RowStretch PhotoJawStretch::WorkingRows(float scale) const {
  gfx::RowStretch rows;
  // A first band without end and nothing after it stretches nothing.
  if (count_ <= 1 && (count_ == 0 || bands_[0].fromY < -1e29f)) return rows;
  for (size_t i = 0; i < count_; ++i) {
    const Piece& piece = bands_[i];
    const bool open = i == 0 && piece.fromY < -1e29f;
    rows.pieces[rows.count++] = open ? gfx::RowStretch::Piece{0, 0, 1}
                                     : gfx::RowStretch::Piece{piece.toY * scale, piece.fromY * scale, piece.slope};
  }
  return rows;
}

int StretchPhotoRows(const gfx::Bitmap& source, float scale, const PhotoJawStretch& stretch, gfx::Bitmap& out) {
  const int width = source.Width(), height = source.Height();
  const int outHeight = std::max(1, static_cast<int>(std::ceil(stretch.DrawnY(height / scale) * scale)));
  // Made once tall enough for the largest stretch, so a jaw that moves makes no new picture.
  if (!out || out.Width() != width || out.Height() < outHeight)
    out = gfx::Bitmap::Create(width, std::max(outHeight, height * 3 / 2), gfx::AlphaMode::Premultiplied);
  if (!out) return 0;
  const uint8_t* in = source.Data();
  uint8_t* pixels = out.Data();
  const int inStride = source.Stride(), outStride = out.Stride();
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  pool::ForRows(0, outHeight, 32, [&](int begin, int end) {
    for (int j = begin; j < end; ++j) {
      // The row's centre in photo pixels, back through the stretch, then in source rows.
      const float y = stretch.SourceY((j + 0.5f) / scale) * scale - 0.5f;
      const int upper = static_cast<int>(std::floor(y));
      const auto weight = static_cast<uint32_t>(std::lround((y - upper) * 256));
      const uint8_t* a = upper >= 0 && upper < height ? in + static_cast<size_t>(upper) * inStride : nullptr;
      const uint8_t* b = upper + 1 >= 0 && upper + 1 < height ? in + static_cast<size_t>(upper + 1) * inStride : nullptr;
      uint8_t* row = pixels + static_cast<size_t>(j) * outStride;
      // Beyond the picture's rows is clear.
      if (!a && !b) {
        std::fill_n(row, rowBytes, 0);
        continue;
      }
      const uint8_t* upperRow = a ? a : b;
      const uint8_t* lowerRow = b ? b : a;
      const uint32_t upperWeight = a ? 256 - weight : 0, lowerWeight = b ? weight : 0;
      for (size_t i = 0; i < rowBytes; ++i)
        row[i] = static_cast<uint8_t>((upperRow[i] * upperWeight + lowerRow[i] * lowerWeight + 128) >> 8);
    }
  });
  out.MarkDirty();
  return outHeight;
}

std::vector<PixelSpan> InkSpans(const uint8_t* pixels, int width, int height) {
  std::vector<PixelSpan> spans(std::max(0, height));
  pool::ForRows(0, height, 64, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const auto* row = pixels + static_cast<size_t>(y) * width * 4;
      const auto clear = [&](int x) {
        uint32_t p;
        std::memcpy(&p, row + static_cast<size_t>(x) * 4, 4);
        return p == 0;
      };
      int from = 0, to = width;
      while (from < width && clear(from)) ++from;
      while (to > from && clear(to - 1)) --to;
      spans[y] = {from, to};
    }
  });
  return spans;
}

std::vector<PixelSpan> MouthDropSpans(std::span<const PixelSpan> ink, int top, int left, int right, int rowsAbove,
                                      int columnsAside) {
  const int height = static_cast<int>(ink.size());
  std::vector<PixelSpan> spans(std::max(0, height - top));
  for (int y = std::max(top, 0); y < height; ++y) {
    // The rows its samples can come from: rowsAbove up to the next.
    int from = right, to = left;
    for (int r = std::max(0, y - rowsAbove); r <= std::min(height - 1, y + 1); ++r)
      if (ink[r].from < ink[r].to) from = std::min(from, ink[r].from), to = std::max(to, ink[r].to);
    if (from >= to) continue;
    spans[y - top] = {std::max(left, from - columnsAside), std::min(right, to + columnsAside)};
  }
  return spans;
}

std::pair<float, float> MouthOpenAndSmile(const Face& live, float usualMouthWidth) {
  const float open = SmoothStep01((live.mouthOpen - 0.05f) / 0.3f);
  if (usualMouthWidth <= 0) return {open, 0.0f};
  return {open, (1 - open) * SmoothStep01((live.mouthWidth / std::max(usualMouthWidth, 1.0f) - 1.15f) / 0.3f)};
}

std::array<float, 3> PhotoTuningGains(const PhotoFaceTuning& t) {
  const float e = std::exp2(t.exposure);
  return {(1 - 0.04f * t.tan) * (1 + 0.1f * t.warmth) * e, (1 - 0.32f * t.tan) * e,
          (1 - 0.14f * t.warmth) * (1 - 0.5f * t.tan) * e};
}

bool PhotoTuned(const PhotoFaceTuning& t) {
  return std::fabs(t.exposure) > 0.01f || std::fabs(t.warmth) > 0.01f || t.tan > 0.01f;
}

std::array<float, 3> SkinGains(const std::array<float, 3>& photoSkin, const std::array<float, 3>& liveSkin) {
  std::array<float, 3> gains;
  for (int c = 0; c < 3; ++c) gains[c] = std::clamp(photoSkin[c] / std::max(liveSkin[c], 0.01f), 0.5f, 2.0f);
  return gains;
}

float JawFollow(float liveMouthOpen) { return 1 + 0.03f * SmoothStep01((liveMouthOpen - 0.05f) / 0.3f); }

PhotoMouthOpening OpenPhotoMouth(const FacePicture& p, float liveMouthOpen) {
  PhotoMouthOpening m;
  m.width = Length(p.mouthLeft, p.mouthRight) / 0.98f;
  if (m.width < 1) return m;
  m.drop = std::max(0.75f, 0.6f * m.width * std::max(0.0f, liveMouthOpen));
  m.amount = SmoothStep01((m.drop - 0.02f * m.width) / (0.06f * m.width));
  return m;
}

void Figures::SetFacePicture(std::unique_ptr<FacePicture> picture) {
  photo_ = std::move(picture);
  photoLayer_ = gfx::Bitmap();
  tunedLayer_ = gfx::Bitmap();
  photoBase_ = gfx::Bitmap();
  stretchedLayer_ = gfx::Bitmap();
  photoBasePixels_.clear();
  photoBaseInk_.clear();
  photoDirty_.clear();
  photoScale_ = 0;
  photoDrawnScale_ = 0;
  photoSkinFrame_ = -1;
  photoSkinGainsValid_ = false;
  photoSkinGains_ = {1, 1, 1};
}

bool Figures::PhotoFaceReady() const { return photo_ && photo_->character.Loaded() && photoLayer_; }

bool Figures::MakePhotoWorkingPicture() {
  const FacePicture& p = *photo_;
  if (!p.character.bitmap || p.width <= 0 || p.height <= 0) return false;
  const float wanted = photoFullSize_ || photoDrawnScale_ <= 0
                           ? 1.0f
                           : std::clamp(WorkingOverDrawn * photoDrawnScale_, 0.05f, 1.0f);
  // A face that comes a little closer or goes a little away keeps the picture it has.
  if (photoLayer_ && photoScale_ > 0 && wanted <= photoScale_ * 1.25f && wanted >= photoScale_ * 0.9f) return true;
  const int width = std::max(1, static_cast<int>(std::ceil(p.width * wanted)));
  const int photoRows = std::max(1, static_cast<int>(std::ceil(p.height * wanted)));
  // An eighth more below the photo, room for the lowered jaw.
  const int height = photoRows + std::max(1, static_cast<int>(p.height * wanted) / 8);
  gfx::Bitmap base = gfx::Bitmap::Create(width, height, gfx::AlphaMode::Premultiplied);
  gfx::Bitmap layer = gfx::Bitmap::Create(width, height, gfx::AlphaMode::Premultiplied);
  if (!base || !layer) return false;
  if (wanted == 1.0f) {
    if (Failed(base.CopyFromBitmap(0, 0, p.character.bitmap, p.character.bitmap.Bounds()))) return false;
  } else {
    photoCanvas_.SetTarget(base);
    photoCanvas_.BeginDraw();
    photoCanvas_.SetTransform(gfx::Matrix::Scale(wanted, wanted));
    photoCanvas_.DrawBitmap(p.character.bitmap);
    const HRESULT drawn = photoCanvas_.EndDraw();
    photoCanvas_.ClearTarget();
    if (Failed(drawn)) return false;
  }
  photoBasePixels_.resize(static_cast<size_t>(width) * height * 4);
  if (Failed(base.CopyToMemory(photoBasePixels_.data(), width * 4)) ||
      Failed(layer.CopyFromBitmap(0, 0, base, base.Bounds())))
    return false;
  photoBaseInk_ = InkSpans(photoBasePixels_.data(), width, height);
  photoBase_ = std::move(base);
  photoLayer_ = std::move(layer);
  tunedLayer_ = gfx::Bitmap();
  photoScale_ = wanted;
  photoDirty_.clear();
  return true;
}

void Figures::MarkPhotoDirty(const gfx::Rect& area) {
  const gfx::PixelRect pixels =
      PixelsCovering(photoCanvas_.GetTransform().TransformBounds(area), photoLayer_.Width(), photoLayer_.Height());
  if (!pixels.Empty()) photoDirty_.push_back(pixels);
}

void Figures::PushPhotoSoftLayer(gfx::Brush& brush, gfx::Point centre, float radiusX, float radiusY, float angle) {
  PushSoftEllipseLayer(photoCanvas_, brush, centre, radiusX, radiusY, angle, 1);
  const float reach = std::max(radiusX, radiusY) + 2;  // the layer's own bounds
  MarkPhotoDirty({centre.x - reach, centre.y - reach, centre.x + reach, centre.y + reach});
}

void Figures::DrawPhotoBase(const gfx::Matrix& photoTransform) {
  const float k = photoScale_;
  photoCanvas_.SetTransform(gfx::Matrix::Scale(1 / k, 1 / k) * photoTransform * gfx::Matrix::Scale(k, k));
  photoCanvas_.DrawBitmap(photoBase_);
}

void Figures::RedrawPhotoLayer(const Face& face) {
  const FacePicture& p = *photo_;
  const auto [open, smile] = MouthOpenAndSmile(face, tracking_.winks.usualMouthWidth);
  if (!MakePhotoWorkingPicture()) return;
  // Only what the last redraw changed goes back to the photo: the mouth and the eye areas.
  for (const gfx::PixelRect& area : photoDirty_) {
    // A part that cannot go back leaves an old mouth: the working picture is made anew.
    if (Failed(photoLayer_.CopyFromBitmap(area.x, area.y, photoBase_, area))) {
      photoScale_ = 0;
      photoDirty_.clear();
      if (!MakePhotoWorkingPicture()) return;
      break;
    }
  }
  photoDirty_.clear();
  if (!p.faceFound) return;
  // The drawing below is in photo pixels, scaled to the working picture.
  const gfx::Matrix toWorking = gfx::Matrix::Scale(photoScale_, photoScale_);
  photoCanvas_.SetTarget(photoLayer_);
  photoCanvas_.BeginDraw();
  photoCanvas_.SetTransform(toWorking);
  if (photoTuning_.photoMouth) AnimatePhotoMouth(p, face);
  if (smile > 0.02f) {
    // A smile lifts the cheeks under the eyes.
    const gfx::Point eyes[2] = {{p.character.layout.leftEye.x * p.width, p.character.layout.leftEye.y * p.height},
                                {p.character.layout.rightEye.x * p.width, p.character.layout.rightEye.y * p.height}};
    const float d = Length(eyes[0], eyes[1]);
    for (int i = 0; i < 2; ++i) {
      const gfx::Point centre{eyes[i].x + (i == 0 ? -0.1f : 0.1f) * d, eyes[i].y + 0.5f * d};
      photoCanvas_.SetTransform(toWorking);
      PushPhotoSoftLayer(soft45_, centre, 0.45f * d, 0.45f * d, 0);
      const float k = 1 + 0.1f * smile;
      DrawPhotoBase(gfx::Matrix::Scale(k, k, centre));
      photoCanvas_.SetTransform(toWorking);
      photoCanvas_.PopLayer();
    }
  }
  if (photoTuning_.photoEyes) AnimatePhotoEyes(p, face, open, smile);
  if (Failed(photoCanvas_.EndDraw())) photoScale_ = 0;  // made anew next frame
  photoCanvas_.ClearTarget();
}

void Figures::AnimatePhotoMouth(const FacePicture& p, const Face& face) {
  const gfx::Point c{(p.mouthLeft.x + p.mouthRight.x) / 2, (p.mouthLeft.y + p.mouthRight.y) / 2};
  const float theta = std::atan2(p.mouthRight.y - p.mouthLeft.y, p.mouthRight.x - p.mouthLeft.x);
  const PhotoMouthOpening opening = OpenPhotoMouth(p, face.mouthOpen);
  const float w = opening.width, o = opening.drop, a = opening.amount;
  if (a <= 0.01f) return;

  // The lower face drops along the face's down axis; the lip follows the arc through the
  // corners that sinks o below the mouth line. Worked out in photo pixels, made in the
  // working picture's.
  const float h = 0.49f * w;
  const float radius = (h * h + o * o) / (2 * o);
  const float cosine = std::cos(theta), sine = std::sin(theta);
  const float scale = photoScale_, toPhoto = 1 / scale;
  const int layerWidth = photoLayer_.Width(), layerHeight = photoLayer_.Height();
  const float photoLayerHeight = layerHeight * toPhoto;
  const float slant = std::fabs(sine);
  const int top = std::max(0, static_cast<int>(std::floor((c.y - slant * 1.1f * w - 2) * scale)));
  const int left =
      std::max(0, static_cast<int>(std::floor((c.x - 1.1f * w - slant * (photoLayerHeight - c.y) - 2) * scale)));
  const int right = std::min(
      layerWidth, static_cast<int>(std::ceil((c.x + 1.1f * w + slant * (photoLayerHeight - c.y) + 2) * scale)));
  if (top >= layerHeight || left >= right) return;
  MouthDrop drop;
  drop.centreX = c.x, drop.centreY = c.y;
  drop.cosine = cosine, drop.sine = sine;
  drop.toPhoto = toPhoto, drop.scale = scale;
  drop.h = h, drop.radius = radius, drop.o = o, drop.amount = a;
  drop.spread = 1 / (1.1f * w);
  drop.fallScale = 1 / std::max(0.22f * w, 1.2f * o);
  // From the working picture's own photo (clear below the photo's rows) straight into the
  // working picture, rows in bands on the worker pool: the warp reaches down to the chin.
  drop.source = photoBasePixels_.data();
  drop.width = layerWidth, drop.height = layerHeight;
  // A pixel falls at most o·a photo pixels; it is sampled from no farther (and the pixel after
  // it), so only the columns near the photo's own pixels can change, the clear rest staying clear.
  const float fall = o * a * scale;
  std::vector<PixelSpan> spans =
      MouthDropSpans(photoBaseInk_, top, left, right, static_cast<int>(std::ceil(fall)) + 2,
                     static_cast<int>(std::ceil(slant * fall)) + 2);
  if (photoWholeMouthDrop_) std::fill(spans.begin(), spans.end(), PixelSpan{left, right});
  gfx::PixelRect changed{right, layerHeight, 0, 0};
  int bottom = top;
  for (size_t i = 0; i < spans.size(); ++i)
    if (spans[i].from < spans[i].to) {
      changed.x = std::min(changed.x, spans[i].from), changed.width = std::max(changed.width, spans[i].to);
      changed.y = std::min(changed.y, top + static_cast<int>(i)), bottom = top + static_cast<int>(i) + 1;
    }
  if (changed.y < bottom) {
    photoCanvas_.Flush();
    uint8_t* const pixels = photoLayer_.Data();
    const int stride = photoLayer_.Stride();
    static const bool wide = __builtin_cpu_supports("avx2");
    pool::ForRows(changed.y, bottom, 16, [&](int rowBegin, int rowEnd) {
      for (int y = rowBegin; y < rowEnd; ++y) {
        const PixelSpan& span = spans[y - top];
        if (span.from >= span.to) continue;
        auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * stride);
        if (wide) drop.RowWide(row, y, span.from, span.to);
        else drop.Row(row, y, span.from, span.to);
      }
    });
    photoLayer_.MarkDirty();
    changed.width -= changed.x, changed.height = bottom - changed.y;
    photoDirty_.push_back(changed);
  }

  // The opening: a lens between the lowered lip's arc and an upper arc just above the line.
  gfx::Canvas& canvas = photoCanvas_;
  canvas.SetTransform(Rotate(theta) * gfx::Matrix::Translation(c.x, c.y) * gfx::Matrix::Scale(scale, scale));
  const float rise = std::max(1.5f, 0.12f * o);
  const float upperRadius = (h * h + rise * rise) / (2 * rise);
  gfx::Geometry lens;
  lens.BeginFigure({-h, 0});
  lens.ArcTo({h, 0}, upperRadius, upperRadius, 0, true, false);
  lens.ArcTo({-h, 0}, radius, radius, 0, true, o > h);
  lens.EndFigure(true);
  gfx::LayerParameters layer;
  layer.contentBounds = gfx::Rect{-h - 2, -rise - 2, h + 2, o + 2};
  layer.geometricMask = &lens;
  layer.opacity = a;
  canvas.PushLayer(layer);
  MarkPhotoDirty(*layer.contentBounds);
  const auto fillEllipse = [&](gfx::Brush& brush, float rx, float ry, float cy, float opacity) {
    brush.SetTransform(gfx::Matrix::Scale(rx, ry) * gfx::Matrix::Translation(0, cy));
    brush.SetOpacity(opacity);
    canvas.FillEllipse({{0, cy}, rx, ry}, brush);
    brush.SetOpacity(1);
  };
  fillEllipse(mouthInterior_, 0.8f * h, 0.8f * o, 0.45f * o, 1);
  const float tongue = SmoothStep01((o - 0.08f * w) / (0.22f * w - 0.08f * w));
  if (tongue > 0.01f) fillEllipse(tongue_, 0.8f * h, 0.5f * o, 0.95f * o, tongue);
  fillEllipse(mouthRim_, h, 1.2f * o, 0.4f * o, 1);
  const float teeth = std::min(0.36f * o, 0.14f * w);
  if (teeth > 1) {
    // The upper teeth: inside a circle through the corners that dips `teeth` below the line.
    const float teethRadius = (h * h + teeth * teeth) / (2 * teeth);
    const gfx::Geometry circle = gfx::Geometry::FromEllipse({{0, teeth - teethRadius}, teethRadius, teethRadius});
    gfx::LayerParameters teethLayer;
    teethLayer.contentBounds = gfx::Rect{-h - 2, -rise - 2, h + 2, teeth + 2};
    teethLayer.geometricMask = &circle;
    canvas.PushLayer(teethLayer);
    teeth_.SetTransform(gfx::Matrix::Scale(1.05f * 0.8f * h, 2.2f * teeth));
    canvas.FillRectangle({-h, -rise - 1, h, teeth + 1}, teeth_);
    const float offsets[7] = {0, -1, 1, -1.9f, 1.9f, -2.7f, 2.7f};
    for (const float k : offsets) {
      const float x = k * 0.105f * w;
      if (std::fabs(x) > 0.95f * 0.8f * h) continue;
      solid_.SetColour({0.35f, 0.25f, 0.22f, 0.45f * (1 - 0.5f * std::fabs(x) / (0.8f * h))});
      canvas.FillRectangle({x - 0.6f, -rise - 1, x + 0.6f, teeth + 1}, solid_);
    }
    canvas.PopLayer();
  }
  // The upper lip's shadow over the teeth.
  const float shadowEnd = 0.5f * std::max(teeth, 1.0f);
  mouthShade_.SetLinearPoints({0, -rise}, {0, shadowEnd});
  canvas.FillRectangle({-h, -rise, h, shadowEnd}, mouthShade_);
  canvas.PopLayer();
  canvas.SetTransform(gfx::Matrix::Scale(scale, scale));
}

void Figures::AnimatePhotoEyes(const FacePicture& p, const Face& face, float open, float smile) {
  gfx::Canvas& canvas = photoCanvas_;
  const Face& own = p.face;
  const float eyeWidth = own.eyeWidth;
  if (eyeWidth <= 0) return;
  const float half = 0.5f * eyeWidth;
  const float lid = eyeWidth * p.eyeOpenness * 0.5f;
  const float roll = own.roll;
  const gfx::Point up{std::sin(roll), -std::cos(roll)};
  const gfx::Point eyes[2] = {own.leftEye, own.rightEye};
  const gfx::Point brows[2] = {own.leftBrow, own.rightBrow};
  const WinkState& winks = tracking_.winks;
  // In photo pixels, scaled to the working picture.
  const gfx::Matrix toWorking = gfx::Matrix::Scale(photoScale_, photoScale_);

  // The brows lift with the wearer's.
  const float browRatio = winks.usualBrow > 0 ? face.browRaise / winks.usualBrow - 1 : 0.0f;
  const float raise = std::clamp(std::max(0.12f * open, browRatio), -0.1f, 0.3f);
  if (std::fabs(raise) > 0.01f) {
    for (int i = 0; i < 2; ++i) {
      const float distance = Length(eyes[i], brows[i]);
      const float shift = raise * distance;
      const gfx::Point centre{brows[i].x + up.x * shift / 2, brows[i].y + up.y * shift / 2};
      canvas.SetTransform(toWorking);
      PushPhotoSoftLayer(soft55_, centre, 0.85f * eyeWidth, std::max(0.55f * distance, 0.3f * eyeWidth), roll);
      DrawPhotoBase(gfx::Matrix::Translation(up.x * shift, up.y * shift));
      canvas.PopLayer();
    }
  }

  // The eyes look where the wearer's look, away from their resting gaze.
  const gfx::Point offset{winks.steadyGaze.x - winks.slowGaze.x, winks.steadyGaze.y - winks.slowGaze.y};
  const float shiftX = eyeWidth * std::clamp(1.2f * offset.x, -0.12f, 0.12f);
  const float shiftY = eyeWidth * std::clamp(-1.2f * offset.y, -0.05f, 0.05f);
  if (std::fabs(shiftX) + std::fabs(shiftY) > 0.3f) {
    const gfx::Point shift = RotateVector({shiftX, shiftY}, roll);
    for (const gfx::Point& eye : eyes) {
      canvas.SetTransform(toWorking);
      PushPhotoSoftLayer(soft70_, eye, 0.92f * half, 0.95f * lid, roll);
      DrawPhotoBase(gfx::Matrix::Translation(shift.x, shift.y));
      canvas.PopLayer();
    }
  }

  // The lids close with the wearer's, and the winking eye with the wink.
  const float closing = 1 - SmoothStep01((face.eyeOpen / std::max(winks.eyeOpenness, 0.05f) - 0.35f) / 0.4f);
  const float midX = (eyes[0].x + eyes[1].x) / 2;
  for (int i = 0; i < 2; ++i) {
    float j = closing;
    if (winks.lastWink != 0) {
      const bool winking = winks.lastWink < 0 ? eyes[i].x < midX : eyes[i].x >= midX;
      j = winking ? std::max(winks.level, closing) : closing * (1 - winks.level);
    }
    j = std::max(j, 0.3f * smile);
    if (j <= 0.02f) continue;
    const float lidLine = (1.3f - 2.6f * j) * lid;  // above the eye centre
    const gfx::Matrix eyeFrame = Rotate(roll) * gfx::Matrix::Translation(eyes[i].x, eyes[i].y);
    canvas.SetTransform(eyeFrame * toWorking);
    PushPhotoSoftLayer(soft70_, {0, 0}, 1.2f * half, 1.9f * lid, 0);
    eyeFade_.SetLinearPoints({0, -lidLine + 0.25f * lid}, {0, -lidLine - 0.15f * lid});
    gfx::LayerParameters fade;
    fade.contentBounds = gfx::Rect{-1.2f * half - 2, -1.9f * lid - 2, 1.2f * half + 2, 1.9f * lid + 2};
    fade.opacityBrush = &eyeFade_;
    canvas.PushLayer(fade);
    // The skin above the eye slides down over it.
    const gfx::Point down{-up.x * 2.6f * lid, -up.y * 2.6f * lid};
    const float k = photoScale_;
    canvas.SetTransform(gfx::Matrix::Scale(1 / k, 1 / k) * gfx::Matrix::Translation(down.x, down.y) * toWorking);
    canvas.DrawBlurred(photoBase_, std::max(0.3f, 0.03f * eyeWidth) * k);
    canvas.PopLayer();
    canvas.PopLayer();
    if (j > 0.35f) {
      canvas.SetTransform(eyeFrame * toWorking);
      const float ry = std::max(1.2f, 0.14f * lid);
      lashes_.SetTransform(gfx::Matrix::Scale(0.95f * half, ry) * gfx::Matrix::Translation(0, -lidLine));
      lashes_.SetOpacity(std::min(0.85f, 1.5f * (j - 0.35f)));
      MarkPhotoDirty({-0.95f * half, -lidLine - ry, 0.95f * half, -lidLine + ry});
      canvas.FillEllipse({{0, -lidLine}, 0.95f * half, ry}, lashes_);
      lashes_.SetOpacity(1);
    }
  }
  canvas.SetTransform(toWorking);
}

void Figures::DrawPhotoFace(const PersonScene& scene, const Face& face, const gfx::Matrix& personTransform, float x,
                            float y, float size, float angle) {
  if (!PhotoFaceReady()) return;
  const FacePicture& p = *photo_;
  const FaceLayout& layout = p.character.layout;
  gfx::Canvas& canvas = *scene.canvas;
  const float w = static_cast<float>(p.width), h = static_cast<float>(p.height);
  const float fs = layout.featureScale, hs = layout.heightScale;
  const float s = size / (layout.faceWidth * w);
  const gfx::Matrix placement = gfx::Matrix::Translation(-layout.anchor.x * w, -layout.anchor.y * h) *
                                gfx::Matrix::Scale(s, s * hs) * Rotate(angle) * gfx::Matrix::Translation(x, y);
  const gfx::Matrix toFrame = placement * personTransform;
  const bool found = p.faceFound;
  const bool photoEyes = found && photoTuning_.photoEyes;
  const bool photoMouth = found && photoTuning_.photoMouth;

  // Colour tuning: the working picture through the gains, once for every draw of it below.
  std::array<float, 3> tuning{1, 1, 1};
  const gfx::Bitmap* shown = &photoLayer_;
  if (found && PhotoTuned(photoTuning_)) {
    tuning = PhotoTuningGains(photoTuning_);
    if (!tunedLayer_ || tunedLayer_.Width() != photoLayer_.Width() || tunedLayer_.Height() != photoLayer_.Height())
      tunedLayer_ = gfx::Bitmap::Create(photoLayer_.Width(), photoLayer_.Height());
    if (tunedLayer_ &&
        Succeeded(gfx::ApplyColourMatrix(photoLayer_, tunedLayer_, gfx::ColourMatrix::Diagonal(tuning[0], tuning[1], tuning[2]))))
      shown = &tunedLayer_;
  }
  // The presenter's arms from the photo's neck, under the photo.
  if (p.character.neck.found && !artPass_) {
    FaceArms arms;
    arms.leftShoulder = placement.TransformPoint(p.character.neck.left);
    arms.rightShoulder = placement.TransformPoint(p.character.neck.right);
    arms.colour = {p.character.neck.r, p.character.neck.g, p.character.neck.b};
    arms.size = size;
    arms.roll = angle;
    arms.transform = personTransform;
    DrawFaceArms(scene, arms, false);
  }

  // Heights of the photo's mouth, mouth top and chin as the stretches below move them.
  float mouthY = p.face.mouth.y;
  float mouthTop = p.face.mouth.y - 0.5f * p.face.mouthHeight;
  float chinY = p.face.chin.y;
  const float mouthSize = std::max(face.mouthHeight, 0.25f * face.mouthWidth);
  const float openPx = std::max(0.0f, face.mouthOpen * face.mouthWidth);

  // The jaw follows the wearer's: the picture below its eye line stretches down; with the
  // wearer's mouth on it, below its lower line it stretches again to make room.
  std::array<PhotoJawBand, 3> bands{PhotoJawBand{-1e30f, gfx::Matrix::Identity()}, PhotoJawBand{}, PhotoJawBand{}};
  size_t bandCount = 1;
  gfx::Matrix stretch = gfx::Matrix::Identity();
  if (found) {
    const float k = JawFollow(face.mouthOpen);
    const float eyeLine = (p.face.leftEye.y + p.face.rightEye.y) / 2;
    if (k > 1.001f) {
      stretch = StretchAbout(eyeLine, k);
      bands[bandCount++] = {eyeLine, stretch};
      const auto move = [&](float& v) { v = eyeLine + (v - eyeLine) * k; };
      move(mouthY), move(mouthTop), move(chinY);
    }
    if (!photoTuning_.photoMouth) {
      const float lowerOriginal = layout.lowerLine * h;
      const float lower = stretch.TransformPoint({0, lowerOriginal}).y;
      const float q = (mouthSize * 0.85f * fs / (hs * s)) / std::max(1.0f, mouthY - lower);
      const float q2 = std::min(1.3f, 1 + 0.5f * (std::max(1.0f, q) - 1));
      if (q2 > 1.001f && lowerOriginal > bands[bandCount - 1].fromY) {
        bands[bandCount++] = {lowerOriginal, StretchAbout(lowerOriginal, q2) * stretch};
        const auto move = [&](float& v) { v = lower + (v - lower) * q2; };
        move(mouthY), move(mouthTop), move(chinY);
      }
    }
  }
  // The working picture is drawn once, the jaw's stretch sampled as it is drawn; where the
  // canvas cannot, the stretch is made in its rows first.
  canvas.SetTransform(gfx::Matrix::Scale(1 / photoScale_, 1 / photoScale_) * toFrame);
  const PhotoJawStretch jaw({bands.data(), bandCount});
  if (!canvas.DrawStretchedBitmap(*shown, jaw.WorkingRows(photoScale_))) {
    const int rows = bandCount > 1 ? StretchPhotoRows(*shown, photoScale_, jaw, stretchedLayer_) : 0;
    if (rows > 0) {
      const gfx::Rect used{0, 0, static_cast<float>(stretchedLayer_.Width()), static_cast<float>(rows)};
      canvas.DrawBitmap(stretchedLayer_, used, 1, gfx::Interpolation::Linear, &used);
    } else {
      canvas.DrawBitmap(*shown);
    }
  }
  if (!artPass_) {
    // The next working picture is made for this size.
    const gfx::Point origin = toFrame.TransformPoint({0, 0});
    photoDrawnScale_ =
        std::max(Length(origin, toFrame.TransformPoint({1, 0})), Length(origin, toFrame.TransformPoint({0, 1})));
  }

  float mouthX = p.face.mouth.x;
  if (photoMouth) {
    mouthX = (p.mouthLeft.x + p.mouthRight.x) / 2;
    mouthY = stretch.TransformPoint({0, (p.mouthLeft.y + p.mouthRight.y) / 2}).y;
  }

  // The wearer's skin against the photo's, for the live features' tint.
  std::array<float, 3> tint = tuning;
  if (p.photoSkinFound) {
    if (photoSkinFrame_ < 0 || scene.frameNumber - photoSkinFrame_ > 5 || scene.frameNumber < photoSkinFrame_) {
      photoSkinFrame_ = scene.frameNumber;
      std::array<float, 3> live;
      if (SampleSkinColour(scene.camera->Data(), scene.frameWidth, scene.frameHeight, false, face.leftEye, face.rightEye,
                           false, live)) {
        const std::array<float, 3> gains = SkinGains(p.photoSkin, live);
        for (int c = 0; c < 3; ++c)
          photoSkinGains_[c] = photoSkinGainsValid_ ? photoSkinGains_[c] + (gains[c] - photoSkinGains_[c]) * 0.3f : gains[c];
        photoSkinGainsValid_ = true;
      }
    }
    if (photoSkinGainsValid_)
      for (int c = 0; c < 3; ++c) tint[c] = photoSkinGains_[c] * tuning[c];
  }

  // A part of the camera picture laid on the photo at its own size, upright on the face.
  const float liveRoll = angle - photoTuning_.turn;
  const auto liveFeature = [&](gfx::Point source, gfx::Brush& brush, gfx::Point target, float rx, float ry,
                               float vertical, float overall, float saturation) {
    if (rx <= 0 || ry <= 0) return;
    const gfx::Point at = toFrame.TransformPoint(target);
    const gfx::Matrix local = gfx::Matrix::Scale(fs * overall, fs * overall * vertical) * Rotate(liveRoll) *
                              gfx::Matrix::Translation(at.x, at.y);
    canvas.SetTransform(local);
    PushSoftEllipseLayer(canvas, brush, {0, 0}, rx, ry, 0, 1);
    canvas.SetTransform(gfx::Matrix::Translation(-source.x, -source.y) * Rotate(-face.roll) * local);
    canvas.DrawColourMatrix(*scene.camera, FeatureMatrix(saturation, tint));
    canvas.PopLayer();
  };
  if (!photoEyes) {
    const gfx::Point liveEyes[2] = {face.leftEye, face.rightEye};
    const gfx::Point liveBrows[2] = {face.leftBrow, face.rightBrow};
    const gfx::Point targets[2] = {{layout.leftEye.x * w, layout.leftEye.y * h}, {layout.rightEye.x * w, layout.rightEye.y * h}};
    for (int i = 0; i < 2; ++i)
      liveFeature({(2 * liveEyes[i].x + liveBrows[i].x) / 3, (2 * liveEyes[i].y + liveBrows[i].y) / 3}, soft45_,
                  targets[i], 0.95f * face.eyeWidth, 0.85f * face.eyeWidth, 1, 1, 1);
  }

  // Where the wearer's mouth goes, how large and how squeezed.
  const float b = found ? 0.75f : 0.85f;
  const float usualMouth = tracking_.winks.usualMouthWidth;
  float targetY = mouthY, rel = 1, g = 1;
  if (found) {
    rel = usualMouth > 1 ? std::clamp(p.face.mouthWidth * s / (usualMouth * fs), 0.7f, 1.45f) : 1.0f;
    const float closed = std::max(0.5f, (mouthSize - 0.4f * openPx) / std::max(mouthSize, 1.0f));
    const float v = b * mouthSize * fs * rel * closed / (hs * s);
    constexpr float A = 0.8f;
    if (mouthTop < chinY)
      g = std::clamp((chinY - 0.12f * (chinY - mouthTop) - mouthTop) / ((A + 1) * v), 0.35f, 1.0f);
    targetY = std::max(mouthY, mouthTop + A * v * g);
    g *= closed;
  } else {
    const float drop = openPx * 0.85f * fs / (hs * s);
    targetY = mouthY + drop - drop / 2;
  }
  if (!photoMouth)
    liveFeature(face.mouth, found ? soft55_ : soft45_, {mouthX, targetY}, face.mouthWidth * (found ? 0.62f : 0.72f),
                b * mouthSize, g, rel, found ? 0.8f : 1.0f);

  if (scene.ItemsWorn()) {
    // Points of the photo from its anchor, in frame pixels of the turned face.
    const auto place = [&](gfx::Point q) { return gfx::Point{(q.x - layout.anchor.x * w) * s, (q.y - layout.anchor.y * h) * s * hs}; };
    float jawDrop = openPx * 0.85f * fs;
    if (photoMouth) {
      const PhotoMouthOpening opening = OpenPhotoMouth(p, face.mouthOpen);
      jawDrop = opening.amount * opening.drop * s * hs;
    }
    const gfx::Point mouthPoint = place({mouthX, photoMouth ? mouthY : targetY});
    const gfx::Ellipse ellipse{mouthPoint, face.mouthWidth * 0.5f * fs * rel,
                               std::max(mouthSize * 0.62f * g, face.mouthWidth * 0.14f) * fs * rel};
    const gfx::Point leftEye = place({layout.leftEye.x * w, layout.leftEye.y * h});
    const gfx::Point rightEye = place({layout.rightEye.x * w, layout.rightEye.y * h});
    const gfx::Point head = place({p.character.head.centreX, p.character.head.top});
    WearItems(scene, Rotate(angle) * gfx::Matrix::Translation(x, y) * personTransform, leftEye, rightEye, mouthPoint,
              photoMouth ? nullptr : &ellipse, head.x, head.y, p.character.head.width * s, p.character.head.faceWidth * s,
              (leftEye.y + rightEye.y) / 2, jawDrop);
  }
  canvas.SetTransform(personTransform);
}

}  // namespace figures
