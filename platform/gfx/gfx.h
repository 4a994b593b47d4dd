// The drawing canvas: owned pixel bitmaps, a canvas that draws on them with 3×2 transforms,
// brushes, geometry, layers and clips, recorded drawings, and the effects the engine needs
// (Gaussian blur, colour matrix, drop shadow). Built on Cairo image surfaces; the effects
// and the large bitmap paths run in row bands on the shared worker pool.
//
// Pixels are 32-bit BGRA in memory (little-endian Cairo ARGB32), premultiplied by alpha,
// 4 bytes a pixel, rows `Stride()` bytes apart: the system's frame format. A bitmap made
// with AlphaMode::Ignore keeps the same layout but its alpha byte means nothing: it draws
// as opaque and reads back with alpha 255.
//
// Threads: every object here belongs to one thread at a time (the engine thread, or the
// UI thread for the window's painting); nothing is locked inside. The effect functions may
// run on any thread that owns the scratch it passes. Effects, large copies and whole-frame
// draws fan out to the worker pool and return when done. Threads may share only bitmaps
// that no thread writes meanwhile.
//
// Failures: creation functions return an empty object, other operations an HRESULT; every
// failure is reported once through ReportFailure with the prefix "gfx: ". Drawing calls do
// not return a code: their failures are kept and Canvas::EndDraw returns the first one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/core.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace gfx {

struct Internal;  // the module's own access to the classes below

// Releases one reference to a Cairo object: the deleter of the owning handles below.
struct CairoRelease {
  void operator()(cairo_t* context) const;
  void operator()(cairo_surface_t* surface) const;
  void operator()(cairo_pattern_t* pattern) const;
};
// An owned reference to a Cairo surface.
using SurfaceHandle = std::unique_ptr<cairo_surface_t, CairoRelease>;

// ---------------------------------------------------------------------------------------
// Plain values.

struct Point {
  float x = 0;
  float y = 0;
};

// A rectangle by its edges, in the coordinates of whoever uses it (user space, pixels).
struct Rect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  float Width() const { return right - left; }
  float Height() const { return bottom - top; }
};

// A rectangle of whole pixels.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
};

struct Ellipse {
  Point centre;
  float radiusX = 0;
  float radiusY = 0;
};

struct RoundedRect {
  Rect rect;
  float radiusX = 0;
  float radiusY = 0;
};

// Straight (not premultiplied) red, green, blue, alpha in 0..1.
struct Colour {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;
};

// A 3×2 affine transform in row-vector form: x' = x m11 + y m21 + dx, y' = x m12 + y m22 + dy.
// A * B applies A first, then B.
struct Matrix {
  float m11 = 1, m12 = 0;
  float m21 = 0, m22 = 1;
  float dx = 0, dy = 0;

  static Matrix Identity() { return {}; }
  static Matrix Translation(float x, float y);
  // Scale about a centre point (the origin by default).
  static Matrix Scale(float sx, float sy, Point centre = {});
  // Rotation by degrees about a centre point; positive turns clockwise on a y-down screen.
  static Matrix Rotation(float degrees, Point centre = {});

  Matrix operator*(const Matrix& next) const;
  bool operator==(const Matrix& other) const = default;
  float Determinant() const;
  bool IsIdentity() const;
  bool IsInvertible() const;
  // Inverts in place; returns false and leaves the matrix unchanged when it is singular.
  bool Invert();
  Point TransformPoint(Point p) const;
  // Applies only the 2×2 part (no translation): for direction vectors.
  Point TransformVector(Point v) const;
  // The axis-aligned bounds of a rectangle's four transformed corners.
  Rect TransformBounds(const Rect& rect) const;
};

enum class AlphaMode {
  Premultiplied,  // alpha counts; colours are premultiplied by it
  Ignore,         // opaque: the alpha byte is ignored when drawing and 255 when read back
};

// Bitmap sampling. Linear and Cubic both sample bilinearly: box-filtered scaling of whole
// frames costs far more than a frame can spend, and the difference does not show in video.
enum class Interpolation { Nearest, Linear, Cubic };

// How a brush continues beyond its picture or gradient.
enum class ExtendMode { Clamp, Wrap, Mirror };

enum class FillMode {
  Alternate,  // even-odd
  Winding,    // non-zero
};

enum class Antialias { PerPrimitive, Aliased };

// How primitives combine with the target: SourceOver blends; Copy replaces the pixels the
// primitive covers (edge pixels are mixed by their coverage).
enum class PrimitiveBlend { SourceOver, Copy };

// What a blur sees beyond the edge of its source.
enum class BorderMode {
  Hard,  // edge pixels repeat; the result keeps the source's bounds
  Soft,  // transparent; the result grows by the blur's reach
};

// A 5×4 colour matrix on straight (un-premultiplied) colour, rows = inputs R, G, B, A and
// a constant 1, columns = outputs R, G, B, A: out[j] = sum_i in[i] × m[i][j] + m[4][j].
struct ColourMatrix {
  float m[5][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}};
  static ColourMatrix Identity() { return {}; }
  // Scales R, G, B and A by the given gains, no offsets.
  static ColourMatrix Diagonal(float r, float g, float b, float a = 1);
};

// ---------------------------------------------------------------------------------------
// Bitmap: an owned (or wrapped) pixel surface. Move-only. An empty bitmap (default, or a
// failed creation) draws nothing and makes every operation fail with E_POINTER.

class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(Bitmap&& other) noexcept = default;
  Bitmap& operator=(Bitmap&& other) noexcept = default;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  // A new bitmap of transparent black pixels (black for AlphaMode::Ignore).
  static Bitmap Create(int width, int height, AlphaMode alpha = AlphaMode::Premultiplied);
  // A new bitmap holding a copy of width × height pixels read with the given row stride.
  static Bitmap FromMemory(const uint8_t* pixels, int stride, int width, int height, AlphaMode alpha);
  // A bitmap over memory the caller keeps; the memory must outlive the bitmap and every
  // brush or recording that uses it. The stride must be a multiple of 4.
  static Bitmap Wrap(uint8_t* pixels, int stride, int width, int height, AlphaMode alpha);

  bool Empty() const { return surface_ == nullptr; }
  explicit operator bool() const { return surface_ != nullptr; }
  int Width() const;
  int Height() const;
  int Stride() const;
  AlphaMode Alpha() const { return alpha_; }
  PixelRect Bounds() const { return {0, 0, Width(), Height()}; }

  // Direct pixel access for per-pixel code. Call MarkDirty after writing, before the
  // bitmap is drawn again, so drawings recorded earlier keep the old pixels.
  uint8_t* Data();
  const uint8_t* Data() const;
  void MarkDirty();

  // Writes rows of pixels into the whole bitmap, or into an area inside it (E_INVALIDARG
  // when the area does not lie inside).
  [[nodiscard]] HRESULT CopyFromMemory(const uint8_t* pixels, int stride);
  [[nodiscard]] HRESULT CopyFromMemory(const PixelRect& area, const uint8_t* pixels, int stride);
  // Read-back: copies the whole bitmap, or an area of it, out to memory. An Ignore bitmap
  // gives alpha 255.
  [[nodiscard]] HRESULT CopyToMemory(uint8_t* pixels, int stride) const;
  [[nodiscard]] HRESULT CopyToMemory(const PixelRect& area, uint8_t* pixels, int stride) const;
  // Copies a source area to (destX, destY) without blending; both must lie inside their
  // bitmaps. Copying from an Ignore bitmap into a premultiplied one makes the pixels opaque.
  [[nodiscard]] HRESULT CopyFromBitmap(int destX, int destY, const Bitmap& source, const PixelRect& sourceArea);
  // Replaces every pixel with the source drawn through a transform (source pixels to this
  // bitmap's pixels), sampled bilinearly, the source's edge pixels repeating beyond it. Runs
  // in row bands on the worker pool, whatever the turn.
  [[nodiscard]] HRESULT DrawTransformedFrom(const Bitmap& source, const Matrix& sourceToThis);

  // The Cairo surface, for the text and window layers that draw with Cairo themselves.
  cairo_surface_t* NativeSurface() const { return surface_.get(); }

 private:
  Bitmap(SurfaceHandle surface, AlphaMode alpha) : surface_(std::move(surface)), alpha_(alpha) {}
  SurfaceHandle surface_;
  AlphaMode alpha_ = AlphaMode::Premultiplied;
};

// ---------------------------------------------------------------------------------------
// Brush: what fills or strokes a shape, or the opacity mask of a layer or a fill. A value:
// copies are independent. Brush coordinates pass through the brush transform, then through
// the canvas transform at the time of drawing. A bitmap brush shares the bitmap's pixels
// (later changes show through it) and keeps them alive; a brush made from an empty bitmap
// draws nothing.

struct GradientStop {
  float position = 0;  // 0..1 along the gradient
  Colour colour;
};

class Brush {
 public:
  enum class Kind { Solid, Bitmap, LinearGradient, RadialGradient };

  Brush();  // opaque black
  ~Brush();
  Brush(const Brush& other);
  Brush& operator=(const Brush& other);
  Brush(Brush&& other) noexcept;
  Brush& operator=(Brush&& other) noexcept;

  static Brush Solid(Colour colour);
  static Brush FromBitmap(const Bitmap& bitmap, Interpolation interpolation = Interpolation::Linear,
                          ExtendMode extend = ExtendMode::Clamp);
  // Gradients interpolate premultiplied colours between stops given in sRGB values
  // (no conversion to linear light), like a gamma-2.2 stop collection.
  static Brush LinearGradient(Point start, Point end, std::span<const GradientStop> stops,
                              ExtendMode extend = ExtendMode::Clamp);
  // An elliptical gradient: position 0 at centre + originOffset, position 1 on the ellipse
  // of the given radii around the centre.
  static Brush RadialGradient(Point centre, Point originOffset, float radiusX, float radiusY,
                              std::span<const GradientStop> stops, ExtendMode extend = ExtendMode::Clamp);

  Kind GetKind() const;
  void SetColour(Colour colour);          // solid brushes
  void SetBitmap(const Bitmap& bitmap);   // bitmap brushes
  void SetLinearPoints(Point start, Point end);
  void SetCentre(Point centre);           // radial gradients
  void SetOriginOffset(Point offset);
  void SetRadii(float radiusX, float radiusY);
  void SetTransform(const Matrix& transform);
  const Matrix& GetTransform() const;
  void SetOpacity(float opacity);         // 0..1, multiplies the brush's alpha
  float GetOpacity() const;

  struct State;

 private:
  mutable std::unique_ptr<State> state_;  // made on use after a move; holds the pattern cache
  const State& Read() const;
  State& Writable();
  friend struct Internal;
};

// ---------------------------------------------------------------------------------------
// Geometry: a path of figures (lines, Bézier curves, arcs) with a fill mode, or such a path
// with other paths cut out of it. Built with the figure calls, then used for fills, strokes
// and layer masks. A value.

class Geometry {
 public:
  Geometry() = default;
  static Geometry FromRect(const Rect& rect);
  static Geometry FromRoundedRect(const RoundedRect& rounded);
  static Geometry FromEllipse(const Ellipse& ellipse);

  void SetFillMode(FillMode mode);
  FillMode GetFillMode() const { return fillMode_; }
  // Figures: BeginFigure starts one at a point; the segment calls continue it; EndFigure
  // closes it back to its start when `closed` (an open figure still fills as if closed,
  // but its stroke keeps the gap).
  void BeginFigure(Point start);
  void LineTo(Point end);
  void QuadraticTo(Point control, Point end);
  void CubicTo(Point control1, Point control2, Point end);
  // An elliptical arc to `end`: radii, the ellipse's rotation in degrees, the sweep
  // (clockwise on a y-down screen or not) and whether the arc is the larger of the two.
  void ArcTo(Point end, float radiusX, float radiusY, float rotationDegrees, bool clockwise, bool largeArc);
  void EndFigure(bool closed);
  // Adds a whole ellipse as one closed figure.
  void AddEllipse(const Ellipse& ellipse);

  // This geometry with `other` cut out (combine mode "exclude"). `other` must be a plain
  // path, not itself a cut-out: E_INVALIDARG, reported, and the result is empty.
  Geometry Exclude(const Geometry& other) const;

  bool Empty() const { return commands_.empty(); }
  bool HasCutOuts() const { return !cutOuts_.empty(); }
  // The bounds of the path's points (control points included) under a transform.
  Rect Bounds(const Matrix& transform = Matrix::Identity()) const;

  // The module's own form of a path: MoveTo (1 point), LineTo (1), CubicTo (3), Close
  // (0); arcs and quadratic curves are kept as cubic curves.
  enum class Op : uint8_t { MoveTo, LineTo, CubicTo, Close };
  struct Command {
    Op op;
    Point p[3];
  };
  struct Path {
    std::vector<Command> commands;
    FillMode fillMode = FillMode::Alternate;
  };

 private:
  friend struct Internal;
  std::vector<Command> commands_;
  std::vector<Path> cutOuts_;
  FillMode fillMode_ = FillMode::Alternate;
  Point figureStart_;
  Point current_;
  bool inFigure_ = false;
};

// ---------------------------------------------------------------------------------------
// Recording: drawings kept as commands (a command list) to draw later, as often as
// needed, under any transform. Target a canvas at it, draw, Close, then draw it with
// Canvas::DrawRecording or blur it with Canvas::DrawShadow. It is laid down as one
// picture: its drawings combine among themselves (a copy blend inside replaces only what
// the recording drew), then the whole blends over the target. Move-only; make a new one
// for each use (a closed recording takes no more drawing).

class Recording {
 public:
  Recording();
  ~Recording();
  Recording(Recording&& other) noexcept;
  Recording& operator=(Recording&& other) noexcept;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  void Close();
  bool IsClosed() const { return closed_; }
  // The bounds of what was drawn, in the recording's own units; empty when nothing was.
  Rect InkBounds() const;
  cairo_surface_t* NativeSurface() const { return surface_.get(); }

 private:
  friend struct Internal;
  SurfaceHandle surface_;
  bool closed_ = false;
  uint64_t serial_ = 0;  // tells recordings apart in the canvas's raster cache
};

// ---------------------------------------------------------------------------------------
// Effects on bitmaps. Each reads `area` of the source (which may reach beyond the source:
// what lies outside counts as transparent, or as repeated edge pixels for a hard blur) and
// writes it to the output's pixels (0, 0) .. (area.width, area.height); the output must be
// at least that large. Without an area the whole source goes to an output of at least its
// size. The output may be the source itself when the area is the whole source. They run in
// row bands on the worker pool; call them from one thread per scratch.

// Working memory that the blur and the shadow reuse from call to call.
class EffectScratch {
 public:
  EffectScratch();
  ~EffectScratch();
  EffectScratch(const EffectScratch&) = delete;
  EffectScratch& operator=(const EffectScratch&) = delete;
  struct Memory;

 private:
  friend struct Internal;
  std::unique_ptr<Memory> memory_;
};

// Gaussian blur of premultiplied pixels with a standard deviation in source pixels
// (0 copies). Three box passes each way, sized for the exact variance and within about 1 %
// of the true curve's integral; from a deviation of 4 the passes run on a copy shrunk by
// 2, 4 or 8, so a whole frame costs about the same at any deviation.
[[nodiscard]] HRESULT GaussianBlur(const Bitmap& source, const PixelRect& area, Bitmap& output, float sigma,
                     BorderMode border, EffectScratch& scratch);
[[nodiscard]] HRESULT GaussianBlur(const Bitmap& source, Bitmap& output, float sigma, BorderMode border,
                     EffectScratch& scratch);

// The colour matrix on each pixel: un-premultiply, apply, clamp to 0..1, premultiply.
[[nodiscard]] HRESULT ApplyColourMatrix(const Bitmap& source, const PixelRect& area, Bitmap& output,
                          const ColourMatrix& matrix);
[[nodiscard]] HRESULT ApplyColourMatrix(const Bitmap& source, Bitmap& output, const ColourMatrix& matrix);

// A drop shadow: the source's alpha blurred (transparent beyond the source) and painted
// in the colour (its alpha included). Give an area larger than the source by about three
// deviations to keep the whole soft edge.
[[nodiscard]] HRESULT DropShadow(const Bitmap& source, const PixelRect& area, Bitmap& output, float sigma, Colour colour,
                   EffectScratch& scratch);

// ---------------------------------------------------------------------------------------
// Canvas: draws on a target bitmap or recording. Holds the drawing state (transform,
// antialias mode, primitive blend, the stack of clips and layers) and scratch memory that
// it reuses from frame to frame. Not copyable.
//
// Scoping: BeginDraw starts collecting failures, EndDraw pops whatever clips or layers are
// still pushed (a failure), and returns the first failure since BeginDraw, else S_OK.
// Drawing between them is the normal use; drawing outside them still draws, and its
// failures show at the next EndDraw.
//
// The canvas keeps a reference to its target: the bitmap or recording must outlive its
// time as the target (until SetTarget of another, ClearTarget, or the canvas's end).

// What a layer lets through. Content bounds clip to their bounding box on the target,
// widened to whole pixels. On a bitmap a layer costs a clear and a blend of its area (the
// visible part of its bounds), so bounds are worth giving where they are known.
struct LayerParameters {
  std::optional<Rect> contentBounds;    // in user space at push time; none = unbounded
  const Geometry* geometricMask = nullptr;  // in user space at push time, then maskTransform
  Matrix maskTransform;
  Antialias maskAntialias = Antialias::PerPrimitive;
  float opacity = 1;
  const Brush* opacityBrush = nullptr;  // its alpha multiplies the layer's content
};

// A vertical stretch of a picture's rows: pieces from the top, each from drawn row
// `drawnFrom` (source row `sourceFrom`) on with `slope` drawn rows a source row; the first
// reaches up without end. No pieces: no stretch. The pieces must meet and grow downwards.
struct RowStretch {
  struct Piece {
    float drawnFrom = 0, sourceFrom = 0, slope = 1;
  };
  std::array<Piece, 3> pieces{};
  int count = 0;
  float SourceRow(float drawnRow) const;  // the source row drawn at drawnRow
  float DrawnRow(float sourceRow) const;
};

class Canvas {
 public:
  Canvas();
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Target switching keeps the transform, antialias mode and blend. Switching while clips
  // or layers are pushed is a failure; they are dropped. A recording must still be open.
  void SetTarget(Bitmap& target);
  void SetTarget(Recording& target);
  void ClearTarget();
  Bitmap* TargetBitmap() const { return targetBitmap_; }
  Recording* TargetRecording() const { return targetRecording_; }

  void BeginDraw();
  [[nodiscard]] HRESULT EndDraw();
  // Makes every drawing so far visible in the target's pixels (before reading them).
  void Flush();

  void SetTransform(const Matrix& transform);
  const Matrix& GetTransform() const { return transform_; }
  void SetAntialias(Antialias mode);
  Antialias GetAntialias() const { return antialias_; }
  void SetPrimitiveBlend(PrimitiveBlend blend);
  PrimitiveBlend GetPrimitiveBlend() const { return blend_; }

  // Sets every pixel inside the current clips to the colour, whatever the transform.
  void Clear(Colour colour);

  // Draws a bitmap's source area (whole bitmap by default) into the destination rectangle
  // (the bitmap's own size at the origin by default), in user space, at an opacity of
  // 0..1. Beyond the bitmap's edges its edge pixels repeat; linear sampling just inside a
  // source rectangle also reads the pixel beyond it. The target itself cannot be drawn.
  void DrawBitmap(const Bitmap& bitmap);
  void DrawBitmap(const Bitmap& bitmap, const Rect& destination, float opacity = 1,
                  Interpolation interpolation = Interpolation::Linear, const Rect* source = nullptr);

  // Draws the bitmap at the origin of user space with its rows through the stretch, at an
  // opacity, sampled as DrawBitmap samples (edge pixels repeat, the outline is smooth), over
  // what is there, in row bands on the pool. False, with nothing drawn, where the target or
  // the current clips do not allow it (a recording, a clip that is not whole pixels, the
  // copy blend): the caller draws another way.
  bool DrawStretchedBitmap(const Bitmap& bitmap, const RowStretch& rows, float opacity = 1);

  void FillRectangle(const Rect& rect, const Brush& brush);
  void DrawRectangle(const Rect& rect, const Brush& brush, float strokeWidth = 1);
  void FillRoundedRectangle(const RoundedRect& rounded, const Brush& brush);
  void DrawRoundedRectangle(const RoundedRect& rounded, const Brush& brush, float strokeWidth = 1);
  void FillEllipse(const Ellipse& ellipse, const Brush& brush);
  void DrawEllipse(const Ellipse& ellipse, const Brush& brush, float strokeWidth = 1);
  void DrawLine(Point from, Point to, const Brush& brush, float strokeWidth = 1);
  // Fills a geometry; with an opacity brush, the brush's alpha also masks the fill.
  void FillGeometry(const Geometry& geometry, const Brush& brush, const Brush* opacityBrush = nullptr);
  void DrawGeometry(const Geometry& geometry, const Brush& brush, float strokeWidth = 1);

  // A layer gathers what is drawn until its PopLayer and then lays it on what is below,
  // through its content bounds, geometric mask, opacity and opacity brush. Layers and
  // clips nest; each pop must match the last push.
  void PushLayer(const LayerParameters& parameters);
  void PopLayer();
  // Clips to the axis-aligned bounds of the rectangle under the current transform;
  // aliased clips snap to whole pixels.
  void PushAxisAlignedClip(const Rect& rect, Antialias mode);
  void PopAxisAlignedClip();

  // Draws a closed recording at the current transform.
  void DrawRecording(const Recording& recording);

  // Effects drawn straight onto the target, at the origin of user space: only the part
  // that can show through the current clips and layers is computed, in scratch memory.
  // Blurred source (deviation in source pixels):
  void DrawBlurred(const Bitmap& source, float sigma, BorderMode border = BorderMode::Hard);
  // Source through a colour matrix:
  void DrawColourMatrix(const Bitmap& source, const ColourMatrix& matrix);
  // The drop shadow of a bitmap or of a recording (deviation in its own units); move the
  // transform to offset it.
  void DrawShadow(const Bitmap& source, float sigma, Colour colour);
  void DrawShadow(const Recording& source, float sigma, Colour colour);

  // The Cairo context of the current target with the canvas transform set, for the text
  // layer; valid until the next call on the canvas. Null without a target.
  cairo_t* NativeContext();

  struct Impl;

 private:
  friend struct Internal;
  void Retarget(Bitmap* bitmap, Recording* recording, const char* refusal);
  bool HasRaster(const Recording& recording, const PixelRect& area) const;
  bool RasteriseRecording(const Recording& recording, const PixelRect& area);
  std::unique_ptr<Impl> impl_;
  Bitmap* targetBitmap_ = nullptr;
  Recording* targetRecording_ = nullptr;
  Matrix transform_;
  Antialias antialias_ = Antialias::PerPrimitive;
  PrimitiveBlend blend_ = PrimitiveBlend::SourceOver;
};

}  // namespace gfx
