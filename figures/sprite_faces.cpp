// Sprite faces: the kitten and the animal faces of the packs. A flat picture brought to life
// by redrawing parts of itself: the mouth opens (state pictures, a frame sheet, a warp of the
// open picture, or a drawn mouth hole), the eyes close, the brows lift, the eyes go wide
// when the wearer is loud, and arms flex from a sheet.
#include "figures/sprite_faces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "figures/pack_items.h"
#include "platform/picture/picture.h"

namespace figures {

namespace {

// Turns a face picture and its JSON layout into a sprite, then redraws that sprite on a wearer
// frame by frame. Loading checks the numbers, decodes the pictures and measures the pixels; a
// failed load leaves an empty sprite, which drawing passes over. Drawing works in the picture's
// own pixels under one canvas transform, so the layout's fractions are multiplied by the width or
// height first. Mouth level, wide-eye amount, flex timer and placed copies live in the sprite
// between frames. The soft ellipse brush soft72_ is shared by the drawing steps, each setting it
// before use.
constexpr float Degrees = 57.29577951308232f;
// Frame sheets hold a few dozen cells; a larger count is a broken pack, not a sheet.
constexpr int32_t MaxSheetFrames = 1024;
// Layout fractions beyond these lie far outside any picture.
constexpr double MaxPlace = 4.0, MaxSize = 4.0;

// Clamping first makes values outside 0 to 1 stick at the ends, so callers may pass an unbounded
// ratio. The curve is flat at both ends: 0.25 gives (3 - 0.5) * 0.0625, about 0.16, and 0.5 stays
// 0.5.
float Smoothstep(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return (3 - 2 * x) * x * x;
}

// The numbers of `key`'s array; empty when the key has none.
std::vector<double> ArrayOf(std::string_view text, std::string_view key) {
  const std::string section = JsonSection(text, key, '[', ']');
  return section.empty() ? std::vector<double>{} : ParseNumbers(section);
}

// Reads the JSON's values over a layout, checking each before it is kept.
class FaceReader {
 public:
  FaceReader(std::string_view text) : text_(text) {}

  // Sets `out` from the key's array when it holds exactly `count` numbers.
  bool Array(const char* key, size_t count, float* out, double low, double high) {
    const std::vector<double> numbers = ArrayOf(text_, key);
    if (numbers.size() != count) return true;
    return Take(key, numbers, out, low, high);
  }
  // The present value of `out` goes into the lookup, and whatever comes back is range-checked
  // before it replaces that value. On refusal `out` is unchanged.
  bool Number(const char* key, float& out, double low, double high) {
    const double value = JsonNumber(text_, key, out);
    if (!CheckedMeasure(value, low, high)) return Refuse(key, value);
    out = static_cast<float>(value);
    return true;
  }
  // Six numbers are wanted: the frame count, the columns and four sizes. With another amount the
  // sheet stays not given, and that counts as success.
  bool Sheet(const char* key, SheetNumbers& sheet) {
    const std::vector<double> numbers = ArrayOf(text_, key);
    if (numbers.size() != 6) return true;
    int32_t count = 0, columns = 1;
    if (!CheckedCount(numbers[0], 0, MaxSheetFrames, count)) return Refuse(key, numbers[0]);
    // Zero or negative columns are raised to 1, because drawing later divides the frame index by
    // the column count.
    if (!CheckedCount(std::max(numbers[1], 1.0), 1, MaxSheetFrames, columns)) return Refuse(key, numbers[1]);
    const std::vector<double> sizes(numbers.begin() + 2, numbers.end());
    if (!Take(key, sizes, sheet.sizes.data(), -MaxPlace, MaxPlace)) return false;
    sheet.given = true;
    sheet.count = count;
    sheet.columns = columns;
    return true;
  }
  const std::string& Refusal() const { return refusal_; }

 private:
  bool Take(const char* key, const std::vector<double>& numbers, float* out, double low, double high) {
    // Checking everything before writing anything means `out` receives either the whole set or
    // nothing.
    for (double value : numbers)
      if (!CheckedMeasure(value, low, high)) return Refuse(key, value);
    for (size_t i = 0; i < numbers.size(); ++i) out[i] = static_cast<float>(numbers[i]);
    return true;
  }
  // The constant false result lets a check return the refusal directly. Callers chain their reads
  // with &&, so reading stops here and the text names the first bad key.
  bool Refuse(const char* key, double value) {
    char text[160];
    std::snprintf(text, sizeof text, "\"%s\" holds %g, out of range", key, value);
    refusal_ = text;
    return false;
  }
  std::string_view text_;
  std::string refusal_;
};

}  // namespace

// Starts from the default layout and lays the file's values over it. Some reads write straight
// into `file`, so after a false result it may be half filled and must be dropped; `refusal` then
// says which key was at fault.
bool ReadAnimalFaceFile(std::string_view text, AnimalFaceFile& file, std::string& refusal) {
  file = AnimalFaceFile{};
  AnimalFace& f = file.layout;
  FaceReader r(text);
  float eyes[4] = {f.leftEye.x, f.leftEye.y, f.rightEye.x, f.rightEye.y};
  float eyeR[2] = {f.eyeRadiusX, f.eyeRadiusY};
  float mouth[2] = {f.mouth.x, f.mouth.y};
  float brows[4] = {}, browR[2] = {};
  // The boxes start at zero instead of from the layout and are written back at the end even when
  // their keys are absent. Zero thus means the feature is missing, and the drawing code tests the
  // widths for that.
  float mouthBox[4] = {}, eyeBox[2] = {}, wideBox[4] = {}, loud[2] = {f.loudLow, f.loudHigh};
  float warp[3] = {}, wideEye[2] = {};
  bool ok = r.Array("eyes", 4, eyes, -MaxPlace, MaxPlace) && r.Array("eyeR", 2, eyeR, 0, MaxSize) &&
            r.Array("mouth", 2, mouth, -MaxPlace, MaxPlace) && r.Number("mouthW", f.mouthWidth, 0, MaxSize) &&
            r.Number("jaw", f.jaw, 0, MaxSize) && r.Number("spacing", f.spacing, 0.01, 100) &&
            r.Number("down", f.down, -100, 100);
  // "lid" takes its first number and, when there is one, its second.
  const std::vector<double> lid = ArrayOf(text, "lid");
  // The reader's Array wants an exact count, while this key may hold one number or more, so it is
  // checked by hand and words its own refusal. An earlier refusal skips this block and is reported
  // below.
  if (ok && !lid.empty()) {
    ok = CheckedMeasure(lid[0], -100, 100) && (lid.size() < 2 || CheckedMeasure(lid[1], -100, 100));
    if (ok) {
      f.lidShift = static_cast<float>(lid[0]);
      if (lid.size() >= 2) f.lidShade = static_cast<float>(lid[1]);
    } else {
      refusal = "\"lid\" holds a number out of range";
      return false;
    }
  }
  // The brows count only when both of their keys are complete.
  const bool browsGiven = ArrayOf(text, "brows").size() == 4 && ArrayOf(text, "browR").size() == 2;
  if (ok && browsGiven) ok = r.Array("brows", 4, brows, -MaxPlace, MaxPlace) && r.Array("browR", 2, browR, 0, MaxSize);
  ok = ok && r.Array("mouthBox", 4, mouthBox, -MaxPlace, MaxPlace) && r.Array("eyeBox", 2, eyeBox, 0, MaxSize) &&
       r.Array("wideBox", 4, wideBox, -MaxPlace, MaxPlace) && r.Array("loud", 2, loud, -10, 10) &&
       r.Sheet("mouthFrames", file.mouthFrames) && r.Sheet("flexFrames", file.flexFrames) &&
       r.Array("mouthWarp", 3, warp, -MaxPlace, MaxPlace) && r.Array("wideEye", 2, wideEye, 0, MaxSize);
  // The count is tested first because Array also returns true for a wrong count, which would set
  // hasFries without any values behind it.
  if (ok && ArrayOf(text, "fries").size() == 4) {
    ok = r.Array("fries", 4, file.fries.data(), -MaxPlace, MaxPlace);
    file.hasFries = ok;
  }
  if (!ok) {
    refusal = r.Refusal();
    return false;
  }
  f.leftEye = {eyes[0], eyes[1]};
  f.rightEye = {eyes[2], eyes[3]};
  f.eyeRadiusX = eyeR[0], f.eyeRadiusY = eyeR[1];
  f.mouth = {mouth[0], mouth[1]};
  if (browsGiven) {
    f.leftBrow = {brows[0], brows[1]};
    f.rightBrow = {brows[2], brows[3]};
    f.browRadiusX = browR[0], f.browRadiusY = browR[1];
  }
  f.mouthBox = {mouthBox[0], mouthBox[1], mouthBox[2], mouthBox[3]};
  f.eyeBoxW = eyeBox[0], f.eyeBoxH = eyeBox[1];
  f.wideBox = {wideBox[0], wideBox[1], wideBox[2], wideBox[3]};
  f.loudLow = loud[0];
  // Drawing divides by loudHigh - loudLow, so the two are kept at least 0.01 apart. A pair of 0.5
  // and 0.5 becomes 0.5 and 0.51.
  f.loudHigh = std::max(loud[1], loud[0] + 0.01f);
  f.warpTop = warp[0], f.warpLip = warp[1], f.warpBottom = warp[2];
  f.wideEyeW = wideEye[0], f.wideEyeH = wideEye[1];
  return true;
}

// Moves the midpoint of the picture's eyes to the origin, scales, rotates, then carries it to the
// wearer's eye midpoint. `roll` is in radians and is converted for the matrix. `down` shifts along
// the face's own downward direction, so a tilted head takes the shift with it.
gfx::Matrix SpriteFaceTransform(const SpriteFace& sprite, float eyeMidX, float eyeMidY, float eyeDistance,
                                float roll) {
  const AnimalFace& f = sprite.layout;
  const float w = sprite.width, h = sprite.height;
  // The horizontal eye gap in picture pixels, held to at least 1 so the division below stays
  // finite. With a width of 400 and eyes at 0.3 and 0.7 the gap is 160; an eyeDistance of 80 and a
  // spacing of 1 then give a scale of 0.5.
  const float span = std::max(w * (f.rightEye.x - f.leftEye.x), 1.0f);
  const float scale = f.spacing * eyeDistance / span;
  return gfx::Matrix::Translation(-w * (f.leftEye.x + f.rightEye.x) / 2, -h * (f.leftEye.y + f.rightEye.y) / 2) *
         gfx::Matrix::Scale(scale, scale) * gfx::Matrix::Rotation(roll * Degrees) *
         gfx::Matrix::Translation(eyeMidX - f.down * eyeDistance * std::sin(roll),
                                  eyeMidY + f.down * eyeDistance * std::cos(roll));
}

// Picks the arm frame for time `t` in seconds. Frame 0 means rest, for which the caller draws the
// plain picture, and n is the last frame of the sheet.
int FlexFrame(SpriteFace& sprite, double t, float flexOption) {
  const int n = sprite.layout.flexFrameCount - 1;
  if (n < 1 || sprite.flexSheet.Empty()) return 0;
  // A non-negative option fixes the frame and leaves the timer alone. With n = 8, an option of 0.5
  // gives frame 4, and options above 1 stop at n.
  if (flexOption >= 0) return std::clamp(static_cast<int>(std::lround(n * flexOption)), 0, n);
  // Two 0.9-second swings, 4 s after the first drawing and then every 8 to 14 s.
  if (sprite.nextFlex == 0) sprite.nextFlex = t + 4;
  // A negative flexStart means no flex is running. The start is the time of this drawing and not
  // the planned time, so a late drawing still plays the movement from its beginning.
  if (sprite.flexStart < 0 && t >= sprite.nextFlex) sprite.flexStart = t;
  if (sprite.flexStart < 0) return 0;
  const double p = (t - sprite.flexStart) / 0.9;
  if (p >= 2) {
    sprite.flexStart = -1;
    sprite.nextFlex = t + 8 + std::rand() * 6.0 / RAND_MAX;
    return 0;
  }
  const double f = p - std::floor(p);
  // The fraction of the current swing becomes a rise and fall between 0 and 1, then is eased. With
  // n = 8, a quarter of the way through gives tri = 0.5 and frame 4, halfway gives frame 8, and
  // three quarters gives 4 again.
  const double tri = f < 0.5 ? 2 * f : 2 * (1 - f);
  return static_cast<int>(std::lround((3 - 2 * tri) * tri * tri * n));
}

// ---------------------------------------------------------------------------------------
// Loading.

namespace {

// Width and height are written only on success. `pixels` may be null when the caller needs just
// the bitmap.
bool LoadSpritePicture(const std::filesystem::path& path, gfx::Bitmap& bitmap, std::vector<uint8_t>* pixels,
                       int& width, int& height) {
  picture::BgraPicture decoded;
  if (Failed(DecodePictureFile(path, decoded, "figures: "))) return false;
  bitmap = gfx::Bitmap::FromMemory(decoded.pixels.data(), decoded.stride, decoded.width, decoded.height,
                                   gfx::AlphaMode::Premultiplied);
  if (!bitmap) return false;
  width = decoded.width;
  height = decoded.height;
  if (pixels) {
    // The measuring functions receive a width and height but no stride, so the rows are packed
    // tightly, dropping whatever padding the decoded stride holds. The size_t casts keep the
    // products out of int arithmetic.
    pixels->resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
      std::copy_n(decoded.pixels.data() + static_cast<size_t>(y) * decoded.stride, static_cast<size_t>(width) * 4,
                  pixels->data() + static_cast<size_t>(y) * width * 4);
  }
  return true;
}

// An optional picture of the face: kept only when it exists, loads and (when asked) has the
// face's own size.
gfx::Bitmap OptionalPicture(const std::filesystem::path& folder, const std::string& name, const char* suffix,
                            int faceWidth, int faceHeight, bool sameSize) {
  const std::filesystem::path path = ItemFileIn(folder, "face_", name, suffix);
  gfx::Bitmap bitmap;
  int w = 0, h = 0;
  if (path.empty() || !LoadSpritePicture(path, bitmap, nullptr, w, h)) return {};
  // State and brow pictures are drawn with the face's own pixel coordinates, so one of another
  // size would put its features in the wrong place. Sheets are cut into cells instead and may have
  // a size of their own.
  if (sameSize && (w != faceWidth || h != faceHeight)) return {};
  return bitmap;
}

// The measurements every sprite needs from its pixels: head, neck and skin.
void MeasureSprite(SpriteFace& sprite, const std::vector<uint8_t>& pixels, int w, int h) {
  const AnimalFace& f = sprite.layout;
  FaceLayout layout;
  layout.anchor = {(f.leftEye.x + f.rightEye.x) / 2, (f.leftEye.y + f.rightEye.y) / 2};
  layout.leftEye = f.leftEye;
  layout.rightEye = f.rightEye;
  layout.mouth = f.mouth;
  layout.faceWidth = std::fabs(f.rightEye.x - f.leftEye.x) * 1.43f;
  sprite.head = MeasureHead(pixels.data(), w, h, layout);
  sprite.neck = MeasureNeck(pixels.data(), w, h, f.mouth.y, static_cast<float>(w), static_cast<float>(h));
  // The layout above stays in fractions of the picture, but here the eye positions go in as
  // pixels.
  SampleSkinColour(pixels.data(), w, h, true, {f.leftEye.x * w, f.leftEye.y * h}, {f.rightEye.x * w, f.rightEye.y * h},
                   false, sprite.skin);
}

}  // namespace

// Only remembers the folder and forgets the previous kitten; decoding waits until Sprite first
// asks for it. True means the file exists, not that it can be decoded.
bool Figures::LoadKitten(const std::filesystem::path& folder) {
  *kitten_ = SpriteFace{};
  kittenFolder_ = folder;
  kittenDecoded_ = false;
  std::error_code error;
  return std::filesystem::is_regular_file(folder / "kitten_face.png", error);
}

// Kinds other than Kitten get the animal sprite. The method is const, yet the first kitten request
// decodes the picture, so that call takes longer than later ones.
SpriteFace& Figures::Sprite(Effect kind) const {
  if (kind != Kitten) return *animal_;
  if (kittenDecoded_) return *kitten_;
  // Set before the attempt, so an unreadable picture is tried once and not on every frame.
  // LoadKitten clears it again.
  kittenDecoded_ = true;
  SpriteFace& kitten = *kitten_;
  std::vector<uint8_t> pixels;
  int w = 0, h = 0;
  if (!LoadSpritePicture(kittenFolder_ / "kitten_face.png", kitten.bitmap, &pixels, w, h)) {
    kitten = SpriteFace{};
    return kitten;
  }
  kitten.width = static_cast<float>(w);
  kitten.height = static_cast<float>(h);
  kitten.brush = gfx::Brush::FromBitmap(kitten.bitmap);
  kitten.padded = PaddedCopy(kitten.bitmap, PictureMargin);
  MeasureSprite(kitten, pixels, w, h);
  return kitten;
}

// The old animal is dropped first, so an empty name or a failure leaves none. The new one is built
// in a local and moved in at the end, which keeps a half-loaded face from being drawn.
void Figures::LoadAnimalFace(const std::string& name) {
  *animal_ = SpriteFace{};
  if (name.empty()) return;
  // The name becomes part of file names below, so it is checked before a path is built from it.
  if (!IsPlainItemName(name)) {
    Log("animal face: a name that is not a plain name is refused");
    return;
  }
  const std::filesystem::path folder = FacesPackFolder();
  const std::filesystem::path jsonPath = ItemFileIn(folder, "face_", name, ".json");
  std::vector<uint8_t> bytes;
  if (jsonPath.empty() || Failed(ReadWholeFile(jsonPath, bytes)) || bytes.empty()) {
    Log("animal face %s: no json", name.c_str());
    return;
  }
  const std::string text(bytes.begin(), bytes.end());
  AnimalFaceFile file;
  std::string refusal;
  if (!ReadAnimalFaceFile(text, file, refusal)) {
    Log("animal face %s: refused: %s", name.c_str(), refusal.c_str());
    return;
  }
  SpriteFace loaded;
  loaded.layout = file.layout;
  std::vector<uint8_t> pixels;
  int w = 0, h = 0;
  const std::filesystem::path picturePath = ItemFileIn(folder, "face_", name, ".png");
  if (picturePath.empty() || !LoadSpritePicture(picturePath, loaded.bitmap, &pixels, w, h)) {
    Log("animal face %s: cannot read its picture", name.c_str());
    return;
  }
  loaded.width = static_cast<float>(w);
  loaded.height = static_cast<float>(h);
  // The namespace is spelled out because the unqualified name would find the member function of
  // the same name, which takes no argument.
  loaded.takesWornItems = figures::AnimalFaceTakesWornItems(name);
  loaded.flips = name == "beastmurrel";
  loaded.brush = gfx::Brush::FromBitmap(loaded.bitmap);
  loaded.padded = PaddedCopy(loaded.bitmap, PictureMargin);

  AnimalFace& f = loaded.layout;
  // At least two frames are needed, since frame 0 is the closed mouth the face picture already
  // shows. The layout takes the sheet's numbers only once its picture has loaded, so drawing does
  // not meet a frame count without a sheet.
  if (file.mouthFrames.given && file.mouthFrames.count >= 2) {
    loaded.mouthSheet = OptionalPicture(folder, name, "_mouth.png", w, h, false);
    if (loaded.mouthSheet) {
      f.mouthFrameCount = file.mouthFrames.count;
      f.mouthFrameColumns = file.mouthFrames.columns;
      f.mouthFrameX = file.mouthFrames.sizes[0], f.mouthFrameY = file.mouthFrames.sizes[1];
      f.mouthCellW = file.mouthFrames.sizes[2], f.mouthCellH = file.mouthFrames.sizes[3];
    }
  }
  if (file.flexFrames.given && file.flexFrames.count >= 2) {
    loaded.flexSheet = OptionalPicture(folder, name, "_flex.png", w, h, false);
    if (loaded.flexSheet) {
      f.flexFrameCount = file.flexFrames.count;
      f.flexFrameColumns = file.flexFrames.columns;
      // The same four slots mean something else here than for the mouth: band top, band height,
      // piece width and inset, not a position and a cell size.
      f.flexTop = file.flexFrames.sizes[0], f.flexHeight = file.flexFrames.sizes[1];
      f.flexPieceWidth = file.flexFrames.sizes[2], f.flexInset = file.flexFrames.sizes[3];
    }
  }
  if (file.hasFries) {
    loaded.brows = OptionalPicture(folder, name, "_brows.png", w, h, true);
    if (loaded.brows) {
      f.fries = file.fries;
      f.browsPicture = true;
    }
  }
  // The order must match the state indexes such as StateHalf and StateOpen, because the loop
  // position is used as the index.
  const char* suffixes[SpriteStateCount] = {"_half.png", "_open.png", "_shut.png", "_wide.png", "_plain.png"};
  for (int s = 0; s < SpriteStateCount; ++s) {
    loaded.states[s] = OptionalPicture(folder, name, suffixes[s], w, h, true);
    if (loaded.states[s]) loaded.stateBrushes[s] = gfx::Brush::FromBitmap(loaded.states[s]);
  }
  MeasureSprite(loaded, pixels, w, h);
  *animal_ = std::move(loaded);
}

bool Figures::AnimalFaceLoaded() const { return animal_->Loaded(); }

const SpriteFace* Figures::LoadedSprite(Effect effect) const {
  // Other effects are turned away here because Sprite would answer them with the animal. Asking
  // for the kitten may decode it.
  const SpriteFace* sprite = effect == Kitten || effect == Animal ? &Sprite(effect) : nullptr;
  return sprite && sprite->Loaded() ? sprite : nullptr;
}
bool AnimalFaceTakesWornItems(std::string_view name) { return name == "evilmurrel" || name == "beastmurrel"; }

bool Figures::AnimalFaceTakesWornItems() const { return animal_->Loaded() && animal_->takesWornItems; }
bool Figures::AnimalFaceFlips() const { return animal_->Loaded() && animal_->flips; }
bool Figures::AnimalFaceHasFlexSheet() const { return animal_->Loaded() && !animal_->flexSheet.Empty(); }

// ---------------------------------------------------------------------------------------
// Drawing.

namespace {

// A bitmap brush laid over the picture's pixels through the sprite brush's soft ellipse.
void FillSoft(gfx::Canvas& canvas, const gfx::Geometry& shape, const gfx::Brush& brush, gfx::Brush& soft,
              gfx::Point centre, float radiusX, float radiusY) {
  // The brush has unit radii and gets its real size from the transform; the 0.001 floor keeps that
  // matrix invertible. The transform stays on the brush afterwards, and the lid shading relies on
  // it.
  soft.SetRadii(1, 1);
  soft.SetTransform(gfx::Matrix::Scale(std::max(radiusX, 0.001f), std::max(radiusY, 0.001f)) *
                    gfx::Matrix::Translation(centre.x, centre.y));
  canvas.FillGeometry(shape, brush, &soft);
}

}  // namespace

void Figures::DrawSoftPicture(gfx::Canvas& canvas, gfx::Brush& picture, gfx::Point centre, float radiusX,
                              float radiusY, float opacity) {
  picture.SetOpacity(std::clamp(opacity, 0.0f, 1.0f));
  FillSoft(canvas, gfx::Geometry::FromEllipse({centre, radiusX, radiusY}), picture, soft72_, centre, radiusX, radiusY);
  // The brush belongs to the sprite and is used again, so its opacity goes back to 1.
  picture.SetOpacity(1);
}

void Figures::DrawWarpBand(gfx::Canvas& canvas, const SpriteFace& sprite, float sourceTop, float sourceBottom,
                           float destinationTop, float destinationBottom) {
  // An empty or reversed band draws nothing, which also keeps the division for k away from zero.
  if (destinationBottom <= destinationTop || sourceBottom <= sourceTop) return;
  const SpriteBox& box = sprite.layout.mouthBox;
  const float w = sprite.width, h = sprite.height;
  const gfx::Point centre{box.x * w, box.y * h};
  // Both radii are fractions of the width, while the centre's y is a fraction of the height.
  const float rx = box.w * w, ry = box.h * w;
  // Only the vertical scale and shift move the source band onto the destination band.
  const float k = (destinationBottom - destinationTop) / (sourceBottom - sourceTop);
  gfx::Brush open = sprite.stateBrushes[StateOpen];
  // Subtracts the source top, scales, then adds the destination top. For a source of 100 to 120
  // shown at 100 to 130, k is 1.5 and row 110 lands on 115.
  open.SetTransform(gfx::Matrix::Translation(0, -sourceTop) * gfx::Matrix::Scale(1, k) *
                    gfx::Matrix::Translation(0, destinationTop));
  open.SetOpacity(sprite.stateBrushes[StateOpen].GetOpacity());
  // The extra half pixel at the bottom overlaps the next band, so no hairline shows between them.
  // The ellipse is that of the whole mouth box for each band, so together they fade as one patch.
  FillSoft(canvas,
           gfx::Geometry::FromRect({centre.x - rx, destinationTop, centre.x + rx, destinationBottom + 0.5f}), open,
           soft72_, centre, rx, ry);
}

// (x, y) is the middle of the straight line between the mouth corners, `w` the width and `d` the
// depth. The upper edge dips to y + 0.1d in the middle and the lower one reaches y + d.
void Figures::DrawMouthHole(gfx::Canvas& canvas, float x, float y, float w, float d) {
  gfx::Geometry path;
  path.BeginFigure({x - w / 2, y});
  path.QuadraticTo({x - 0.22f * w, y - 0.05f * d}, {x, y + 0.1f * d});
  path.QuadraticTo({x + 0.22f * w, y - 0.05f * d}, {x + w / 2, y});
  path.CubicTo({x + 0.45f * w, y + 0.75f * d}, {x + 0.28f * w, y + d}, {x, y + d});
  path.CubicTo({x - 0.28f * w, y + d}, {x - 0.45f * w, y + 0.75f * d}, {x - w / 2, y});
  path.EndFigure(true);
  auto rgb = [](float r, float g, float b, float a = 1) { return gfx::Colour{r / 255, g / 255, b / 255, a}; };
  const gfx::GradientStop throat[] = {{0, rgb(30, 7, 9)}, {1, rgb(90, 26, 32)}};
  canvas.FillGeometry(path, gfx::Brush::LinearGradient({x, y}, {x, y + std::max(d, 0.01f)}, throat));
  gfx::LayerParameters clip;
  clip.contentBounds = gfx::Rect{x - w / 2 - 1, y - d - 1, x + w / 2 + 1, y + d + 1};
  // The mask trims the tongue and teeth to the mouth's outline. It is held by pointer, so `path`
  // has to stay alive until the layer is popped.
  clip.geometricMask = &path;
  canvas.PushLayer(clip);
  canvas.FillEllipse({{x, y + d - 0.1375f * d}, 0.28f * w, 0.275f * d}, gfx::Brush::Solid(rgb(217, 136, 146)));
  const gfx::Brush teeth = gfx::Brush::Solid(rgb(247, 243, 238));
  for (int side : {-1, 1}) {
    // The depth limits the teeth while the mouth is barely open, the width once it is wide. With w
    // = 100 and d = 20 the height is min(6, 11) = 6 and the base 3.3.
    const float h = std::min(0.3f * d, 0.11f * w), base = 0.55f * h;
    const float cx = x + side * 0.3f * w + side * 0.15f * base, top = y + 0.02f * d;
    gfx::Geometry tooth;
    tooth.BeginFigure({cx - base / 2, top});
    tooth.LineTo({cx + base / 2, top});
    tooth.LineTo({cx, top + h});
    tooth.EndFigure(true);
    canvas.FillGeometry(tooth, teeth);
  }
  canvas.PopLayer();
  // Stroked after the layer is popped, so the mask does not cut off the outer half of the line.
  canvas.DrawGeometry(path, gfx::Brush::Solid(rgb(142, 95, 102, 0.85f)), std::max(1.0f, 0.025f * w));
}

// Gives -1 for fully lowered to 1 for fully raised. An option above -5 replaces the measurement;
// otherwise brows 9% above the usual give 0.09 / 0.15 = 0.6. Without a usual value the lift is 0.
float Figures::BrowLift(const PersonScene& scene, const Face& face) const {
  float lift = 0;
  if (scene.browOption > -5) lift = scene.browOption;
  else if (tracking_.winks.usualBrow > 0) lift = face.browRaise / tracking_.winks.usualBrow - 1;
  return std::clamp(lift / 0.15f, -1.0f, 1.0f);
}

// Paints from the bottom up: picture, mouth, brows, wide eyes, lids, brows picture, then the
// wearer's own mouth. Later steps cover earlier ones, so their order matters.
void Figures::DrawSpriteFace(const PersonScene& scene, Effect kind, const Face& face, const gfx::Matrix& outer,
                             float eyeMidX, float eyeMidY, float eyeDistance, float roll) {
  SpriteFace& sprite = Sprite(kind);
  if (!sprite.Loaded()) return;
  const bool animal = kind == Animal;
  gfx::Canvas& canvas = *scene.canvas;
  const AnimalFace& f = sprite.layout;
  const float W = sprite.width, H = sprite.height;
  const gfx::Point leftEye{f.leftEye.x * W, f.leftEye.y * H}, rightEye{f.rightEye.x * W, f.rightEye.y * H};
  const gfx::Point mouth{f.mouth.x * W, f.mouth.y * H};
  // Mirrored, the picture turns about the vertical through its eyes' midpoint, so it stays
  // on the face.
  const float mirrorX = (leftEye.x + rightEye.x) / 2;
  const gfx::Matrix mirror = spriteFlip_ ? gfx::Matrix::Scale(-1, 1, {mirrorX, 0}) : gfx::Matrix::Identity();
  const gfx::Matrix placement = mirror * SpriteFaceTransform(sprite, eyeMidX, eyeMidY, eyeDistance, roll);
  canvas.SetTransform(placement * outer);
  // On the art layer what moves between frames holds still: it moved in the frame's pass.
  const bool step = !artPass_;
  PlacedCopy& placed = artPass_ ? sprite.placedArt : sprite.placed;

  // The picture, with the flexing arms from their sheet in the band's sides.
  const int e = animal ? FlexFrame(sprite, drawTimeMs_ / 1000.0, scene.flexOption) : 0;
  if (e > 0) {
    // Whole-pixel edges together with aliased drawing make the pieces meet exactly, without seams
    // or doubled edges. The three parts leave out the sides of the band, which the sheet's pieces
    // fill.
    const float top = std::round(f.flexTop * H), band = std::round(f.flexHeight * H);
    const float inset = std::round(f.flexInset * W), piece = std::round(f.flexPieceWidth * W);
    const gfx::Antialias previous = canvas.GetAntialias();
    canvas.SetAntialias(gfx::Antialias::Aliased);
    const gfx::Rect parts[3] = {{0, 0, W, top}, {0, top + band, W, H}, {inset, top, W - inset, top + band}};
    for (const gfx::Rect& part : parts)
      if (part.Width() > 0 && part.Height() > 0) canvas.DrawBitmap(sprite.bitmap, part, 1, gfx::Interpolation::Linear, &part);
    // A frame takes two neighbouring cells, left arm then right, so flexFrameColumns counts pairs.
    // With 4 columns, frame 5 lies in row 1, cells 2 and 3.
    const int column = 2 * (e % f.flexFrameColumns), row = e / f.flexFrameColumns;
    const gfx::Rect left{column * piece, row * band, (column + 1) * piece, (row + 1) * band};
    const gfx::Rect right{(column + 1) * piece, row * band, (column + 2) * piece, (row + 1) * band};
    canvas.DrawBitmap(sprite.flexSheet, {0, top, piece, top + band}, 1, gfx::Interpolation::Linear, &left);
    canvas.DrawBitmap(sprite.flexSheet, {W - piece, top, W, top + band}, 1, gfx::Interpolation::Linear, &right);
    canvas.SetAntialias(previous);
  } else if (!sprite.padded.Empty()) {
    DrawPlaced(canvas, placed, sprite.padded, PictureMargin, placement * outer);
    // Set again because the steps below draw in picture pixels, whatever transform DrawPlaced left
    // behind.
    canvas.SetTransform(placement * outer);
  } else {
    canvas.DrawBitmap(sprite.bitmap, {0, 0, W, H}, 1, gfx::Interpolation::Linear);
  }

  if (scene.shapeFaces == ShapeWhole) {
    DrawWholeFace(scene, face, placement.TransformPoint(leftEye), placement.TransformPoint(rightEye),
                  placement.TransformPoint(mouth), sprite.skin, outer, 0, 0);
    return;
  }

  // Openings from 0.03 to 0.25 run from shut to fully open. An opening of 0.14 gives o = 0.5 and
  // an eased P of 0.5.
  const float o = std::clamp((face.mouthOpen - 0.03f) / 0.22f, 0.0f, 1.0f);
  const float P = (3 - 2 * o) * o * o;
  const SpriteBox& box = f.mouthBox;
  const gfx::Point boxCentre{box.x * W, box.y * H};
  const bool hasBox = box.w > 0;
  bool wearerMouth = false;
  // The first method whose pictures exist wins. Here the plain picture only hides the animal's
  // mouth; the wearer's mouth follows at the end, above the lids and brows.
  if (animal && scene.shapeFaces == ShapeMouth && sprite.Has(StatePlain) && hasBox) {
    DrawSoftPicture(canvas, sprite.stateBrushes[StatePlain], boxCentre, box.w * W, box.h * W, 1);
    wearerMouth = true;
  } else if (animal && !sprite.mouthSheet.Empty() && f.mouthFrameCount > 1 && hasBox) {
    const float target = Smoothstep(std::clamp((face.mouthOpen - 0.03f) / 0.39f, 0.0f, 1.0f));
    // Covers 60% of the remaining distance per frame, which smooths jumps. From 0 towards 1 it
    // goes 0.6, 0.84, 0.94; with five mouth frames that shows frames 2, 3 and 4.
    if (step) sprite.mouthLevel += (target - sprite.mouthLevel) * 0.6f;
    const int index = std::clamp(static_cast<int>(std::lround(sprite.mouthLevel * (f.mouthFrameCount - 1))), 0,
                                 f.mouthFrameCount - 1);
    if (index >= 1) {
      const float cw = std::round(f.mouthCellW * W), ch = std::round(f.mouthCellH * H);
      const float x = f.mouthFrameX * W, y = f.mouthFrameY * H;
      const float sx = (index % f.mouthFrameColumns) * cw, sy = (index / f.mouthFrameColumns) * ch;
      // One pixel is left off each side so that linear filtering does not pull in the neighbouring
      // cell. The destination shrinks equally, so the size is unchanged.
      const gfx::Rect source{sx + 1, sy + 1, sx + cw - 1, sy + ch - 1};
      soft72_.SetRadii(1, 1);
      soft72_.SetTransform(gfx::Matrix::Scale(box.w * W, box.h * W) * gfx::Matrix::Translation(boxCentre.x, boxCentre.y));
      gfx::LayerParameters layer;
      layer.contentBounds = gfx::Rect{x, y, x + cw, y + ch};
      layer.opacityBrush = &soft72_;
      canvas.PushLayer(layer);
      canvas.DrawBitmap(sprite.mouthSheet, {x + 1, y + 1, x + cw - 1, y + ch - 1}, 1, gfx::Interpolation::Linear, &source);
      canvas.PopLayer();
    }
  } else if (animal && sprite.Has(StateOpen) && hasBox) {
    if (P > 0.01f) {
      gfx::Brush& open = sprite.stateBrushes[StateOpen];
      const float top = f.warpTop * H, lip = f.warpLip * H, bottom = f.warpBottom * H;
      // The three lines must lie in strict order for the warp. Without a "mouthWarp" key they are
      // all zero, and the mouth fades between pictures instead.
      if (top < lip && lip < bottom) {
        const float s = Smoothstep(std::clamp((face.mouthOpen - 0.25f) / 0.2f, 0.0f, 1.0f));
        // L is where the open picture's lip line is shown. With top 100, lip 120 and bottom 150, P
        // = 0.5 and s = 0 put it at 111, and both at 1 put it at 128. The cap keeps at least 35%
        // of the stretch below the lip, so the last band cannot collapse.
        const float L = std::min(bottom - (bottom - lip) * 0.35f, top + (lip - top) * (s * 0.4f + P * 0.9f + 0.1f));
        open.SetOpacity(Smoothstep(std::clamp(P / 0.18f, 0.0f, 1.0f)));
        const float boxTop = boxCentre.y - box.h * W, boxBottom = boxCentre.y + box.h * W;
        // The outer two bands keep their scale; only the two that meet at the lip line are
        // squeezed or stretched.
        DrawWarpBand(canvas, sprite, boxTop, top, boxTop, top);
        DrawWarpBand(canvas, sprite, top, lip, top, L);
        DrawWarpBand(canvas, sprite, lip, bottom, L, bottom);
        DrawWarpBand(canvas, sprite, bottom, boxBottom, bottom, boxBottom);
        open.SetOpacity(1);
      } else if (sprite.Has(StateHalf)) {
        // The half-open picture reaches full strength at P = 0.5, and only then does the open one
        // fade in over it. At P = 0.75 the half is at 1 and the open at 0.5.
        DrawSoftPicture(canvas, sprite.stateBrushes[StateHalf], boxCentre, box.w * W, box.h * W, std::min(1.0f, 2 * P));
        if (P > 0.5f) DrawSoftPicture(canvas, open, boxCentre, box.w * W, box.h * W, (P - 0.5f) * 2);
      } else {
        DrawSoftPicture(canvas, open, boxCentre, box.w * W, box.h * W, P);
      }
    }
  } else if (P > 0.01f) {
    // The lower jaw drops: the picture below the mouth line again, stretched down, and the
    // mouth hole over the gap.
    const float drop = P * W * f.jaw;
    const gfx::Rect below{0, mouth.y, W, H};
    canvas.DrawBitmap(sprite.bitmap, {0, mouth.y, W, H + drop}, 1, gfx::Interpolation::Linear, &below);
    DrawMouthHole(canvas, mouth.x, mouth.y - 0.004f * W, f.mouthWidth * W * (0.15f * P + 0.85f), drop);
  }

  // Brows: the picture's own brow area lifted and turned.
  const float lift = BrowLift(scene, face);
  // An animal with a wide picture skips this, because raised brows bring in that picture further
  // down.
  if (f.browRadiusX > 0 && (!animal || !sprite.Has(StateWide)) && std::fabs(lift) > 0.03f) {
    const gfx::Point brows[2] = {{f.leftBrow.x * W, f.leftBrow.y * H}, {f.rightBrow.x * W, f.rightBrow.y * H}};
    const gfx::Point eyes[2] = {leftEye, rightEye};
    for (int i = 0; i < 2; ++i) {
      // Only lowered brows turn, by up to 0.32 radians and in opposite directions.
      const float angle = (i == 0 ? -1.0f : 1.0f) * std::min(lift, 0.0f) * 0.32f;
      gfx::Brush brush = sprite.brush;
      // The picture is stretched about the eye while the soft ellipse stays at the brow's resting
      // place. At a lift of 0.5 the factor is 1.45, so a brow 20 pixels above the eye shows 29
      // above it.
      brush.SetTransform(gfx::Matrix::Translation(-eyes[i].x, -eyes[i].y) * gfx::Matrix::Scale(1, 1 + 0.9f * lift) *
                         gfx::Matrix::Rotation(angle * Degrees) * gfx::Matrix::Translation(eyes[i].x, eyes[i].y));
      const float rx = f.browRadiusX * W, ry = f.browRadiusY * W;
      FillSoft(canvas, gfx::Geometry::FromEllipse({brows[i], rx, ry}), brush, soft72_, brows[i], rx, ry);
    }
  }

  // How closed the eyes are, and how wide they go when the wearer is loud or raises the brows.
  const WinkState& winks = tracking_.winks;
  // Measured against the wearer's own openness, with a 0.05 floor for the division. At 35% of it
  // or less the eye counts as shut, from 75% as open; 55% gives a closure of 0.5.
  const float q = std::clamp((face.eyeOpen / std::max(winks.eyeOpenness, 0.05f) - 0.35f) / 0.4f, 0.0f, 1.0f);
  const float closure = 1 - (3 - 2 * q) * q * q;
  if (animal && sprite.Has(StateWide)) {
    const float level = scene.microphoneLevel ? scene.microphoneLevel() : 0;
    const float a = Smoothstep((level - f.loudLow) / (f.loudHigh - f.loudLow));
    const float b = Smoothstep((lift - 0.6f) / 0.4f);
    // Widening is immediate, narrowing takes 0.06 off per frame, so a full 1 needs 17 frames to
    // vanish. This keeps the eyes from flickering between syllables.
    if (step) sprite.wideAmount = std::max(std::max(a, b), sprite.wideAmount - 0.06f);
    if (sprite.wideAmount > 0.02f) {
      gfx::Brush& wide = sprite.stateBrushes[StateWide];
      if (f.wideEyeW > 0) {
        for (const gfx::Point& eye : {leftEye, rightEye})
          DrawSoftPicture(canvas, wide, eye, f.wideEyeW * W, f.wideEyeH * W, sprite.wideAmount);
      } else if (f.wideBox.w > 0) {
        DrawSoftPicture(canvas, wide, {f.wideBox.x * W, f.wideBox.y * H}, f.wideBox.w * W, f.wideBox.h * W,
                        sprite.wideAmount);
      }
    }
  }

  // Lids, per eye, with a wink closing one side; the mirrored picture shows each eye on the
  // other side.
  const int side = spriteFlip_ ? -winks.lastWink : winks.lastWink;
  const float wink = winks.level;
  const float midX = (leftEye.x + rightEye.x) / 2;
  if (closure > 0.02f || (side != 0 && wink > 0.02f)) {
    const float S = f.eyeRadiusX * W, R = f.eyeRadiusY * W;
    for (const gfx::Point& eye : {leftEye, rightEye}) {
      float t = closure;
      if (side != 0) {
        const bool winking = side < 0 ? eye.x < midX : eye.x >= midX;
        // The winking eye takes the stronger of blink and wink, while the other is opened as the
        // wink grows. A closure of 0.5 with a wink of 0.8 gives 0.8 on one side and 0.1 on the
        // other.
        t = winking ? std::max(closure, wink) : (1 - wink) * closure;
      }
      if (t <= 0.02f) continue;
      if (animal && sprite.Has(StateShut) && f.eyeBoxW > 0) {
        DrawSoftPicture(canvas, sprite.stateBrushes[StateShut], eye, f.eyeBoxW * W, f.eyeBoxH * W, t);
        continue;
      }
      // The lid's lower edge travels from 1.25R above the eye's centre at t = 0 to 1.25R below it
      // at t = 1, crossing the centre at 0.5. The clip reveals the lid down to that edge.
      const float edge = eye.y - 1.25f * R + 2.5f * R * t;
      canvas.PushAxisAlignedClip({eye.x - 2 * S, eye.y - 3 * R, eye.x + 2 * S, edge}, gfx::Antialias::PerPrimitive);
      gfx::Brush skin = sprite.brush;
      // The lid is filled with the face's own pixels; a positive shift brings down those from
      // above the eye.
      skin.SetTransform(gfx::Matrix::Translation(0, f.lidShift * R));
      const gfx::Geometry lid = gfx::Geometry::FromEllipse({eye, 1.3f * S, 1.4f * R});
      FillSoft(canvas, lid, skin, soft72_, eye, 1.3f * S, 1.4f * R);
      // The shade needs soft72_ exactly as FillSoft left it, on the same ellipse, so nothing may
      // change the brush in between.
      if (f.lidShade < 1) canvas.FillGeometry(lid, gfx::Brush::Solid({0, 0, 0, 1 - f.lidShade}), &soft72_);
      canvas.PopAxisAlignedClip();
      // The lash line is drawn after the clip is popped so that it is not cut. It follows the edge
      // down to 0.9R below the centre, appearing at t = 0.3 and reaching full strength at 0.925.
      if (t > 0.3f)
        canvas.FillEllipse({{eye.x, std::min(edge, eye.y + 0.9f * R)}, 0.95f * S, 0.16f * R},
                           gfx::Brush::Solid({0.3f, 0.27f, 0.28f, std::min(1.0f, (t - 0.3f) * 1.6f)}));
    }
  }

  // The brows picture's halves, turned about their pivots.
  if (animal && f.browsPicture && !sprite.brows.Empty()) {
    const float m = std::max(sprite.wideAmount, lift);
    const float turn = (m > 0 ? 0.17f : 0.12f) * m, rise = (m > 0 ? 0.055f : 0.02f) * W * m;
    const gfx::Rect halves[2] = {{0, 0, midX, H}, {midX, 0, W, H}};
    for (int i = 0; i < 2; ++i) {
      // `fries` holds the pivots as two x, y pairs, left half first. The halves turn in opposite
      // directions, before the placement, so the pivots and the rise are in picture pixels.
      const gfx::Point pivot{f.fries[2 * i] * W, f.fries[2 * i + 1] * H};
      const float angle = (i == 0 ? -1.0f : 1.0f) * turn;
      canvas.SetTransform(gfx::Matrix::Rotation(angle * Degrees, pivot) * gfx::Matrix::Translation(0, -rise) *
                          placement * outer);
      canvas.DrawBitmap(sprite.brows, halves[i], 1, gfx::Interpolation::Linear, &halves[i]);
    }
    canvas.SetTransform(placement * outer);
  }

  if (wearerMouth) {
    DrawSoftPicture(canvas, sprite.stateBrushes[StatePlain], {boxCentre.x, boxCentre.y + 0.03f * H}, box.w * W,
                    box.h * W * 0.8f, 1);
    const float k = f.spacing * 1.4f / 1.75f;
    // The scale SpriteFaceTransform uses, output per picture pixel. Dividing by it turns the drop,
    // measured on the wearer's face, into picture pixels: 12 at a scale of 0.5 becomes 24.
    const float toPicture = f.spacing * eyeDistance / std::max(1.0f, (f.rightEye.x - f.leftEye.x) * W);
    const float drop = std::max(face.mouthOpen * face.mouthWidth, 0.0f) * 0.85f * k * 0.5f / toPicture;
    // The patch height is at least a quarter of the mouth's width, so closed lips still get a
    // usable strip.
    DrawFeaturePatch(scene, face, face.mouth, {boxCentre.x, boxCentre.y + drop}, placement, outer,
                     0.72f * face.mouthWidth, std::max(0.85f * face.mouthHeight, 0.25f * face.mouthWidth), roll, k);
  }
  // The steps above leave the last ellipse's transform on this shared brush, so it is cleared for
  // the next user.
  soft72_.SetTransform(gfx::Matrix::Identity());
}

}  // namespace figures
