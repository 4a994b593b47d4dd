// Worn items: hair, hats, glasses and beards from the built-in catalogue, and the bald cap.
// Each is placed by its catalogue numbers, the face or picture it sits on and the user's fit
// for its slot, and records its preview box.
#include "figures/worn_items.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "figures/sprite_faces.h"
#include "platform/picture/picture.h"

namespace figures {

namespace {

// Fits catalogue pictures onto a drawn head and paints them. InitWornItems must come first, since
// the rest works on the shared state it creates; LoadWornItems then notes which files exist, and
// each is decoded when first worn. WearOnCharacter and WearOnSprite turn a drawn figure's layout
// into points in a frame of its own, and WearItems draws beard, hair, glasses and hat there,
// handing the hair's extent on to the hat. ItemMatrix does the placing for all four kinds.
// DrawBald is separate: it paints a cap in skin colour sampled from the camera.
constexpr float Degrees = 57.29577951308232f;
constexpr uint8_t OpaqueAlpha = 128;

float Smoothstep(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return (3 - 2 * x) * x * x;
}

float Length(gfx::Point a, gfx::Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

// The three numbers are width, offset and jaw line, and their units depend on the kind. Hair
// counts in widths and heights of the first character's picture, hats in head widths. Glasses and
// beards have a width in eye distances and an offset as a fraction of their own picture's height.
// A scene stores row indices into this table, so reordering it changes what those indices mean.
// Width 0 marks the bald row, which has no picture.
const std::array<Accessory, WornItemCount> AccessoryCatalogue = {{
    {HairKind, "swept", "Swept", 1.12f, -0.21f, 0},
    {HairKind, "spiky", "Spiky", 1.18f, -0.21f, 0},
    {HairKind, "bob", "Black bob", 1.5f, -0.29f, 0},
    {HairKind, "wavy", "Long wavy", 1.75f, -0.3f, 0},
    {HairKind, "pixie", "Platinum pixie", 1.3f, -0.28f, 0},
    {HairKind, "afro", "Afro", 2.25f, -0.3f, 0},
    {HairKind, "mullet", "Mullet", 1.65f, -0.36f, 0},
    {HairKind, "elvis", "Elvis", 1.17f, -0.39f, 0},
    {HairKind, "bowl", "Bowl cut", 1.34f, -0.25f, 0},
    {HairKind, "bald", "Bald", 0, 0, 0},
    {HatKind, "tophat", "Top hat", 0.95f, 0.32f, 0},
    {HatKind, "santa", "Santa hat", 1.2f, 0.42f, 0},
    {HatKind, "cowboy", "Cowboy hat", 1.7f, 0.36f, 0},
    {HatKind, "cap", "Cap", 1.1f, 0.5f, 0},
    {HatKind, "party", "Party hat", 0.5f, 0.08f, 0},
    {HatKind, "crown", "Crown", 0.8f, 0.14f, 0},
    {HatKind, "beanie", "Beanie", 1.1f, 0.68f, 0},
    {HatKind, "wizard", "Wizard hat", 1.45f, 0.34f, 0},
    {GlassesKind, "aviator", "Aviators", 2.3f, 0.5f, 0},
    {GlassesKind, "classic", "Classic square", 2.3f, 0.5f, 0},
    {GlassesKind, "round", "Round", 2.2f, 0.5f, 0},
    {GlassesKind, "black", "Thick frames", 2.3f, 0.5f, 0},
    {GlassesKind, "star", "Stars", 2.6f, 0.5f, 0},
    {GlassesKind, "wire", "Gold wire", 2.2f, 0.5f, 0},
    {GlassesKind, "browline", "Browline", 2.3f, 0.52f, 0},
    {GlassesKind, "crystal", "Clear frames", 2.3f, 0.5f, 0},
    {GlassesKind, "cateye", "Cat-eye", 2.4f, 0.52f, 0},
    {BeardKind, "full", "Full beard", 2.4f, 0.29f, 0.41f},
    {BeardKind, "goatee", "Short beard", 2.0f, 0.305f, 0.46f},
    {BeardKind, "handlebar", "Handlebar", 1.6f, 1.2f, 0},
    {BeardKind, "santa", "Santa beard", 2.9f, 0.245f, 0.313f},
    {BeardKind, "pencil", "Pencil", 1.1f, 1.6f, 0},
}};

// Both kind and name must match because names repeat between kinds: "santa" is a hat and a beard.
// -1 means no such row.
int32_t FindAccessory(int32_t kind, std::string_view name) {
  for (size_t i = 0; i < AccessoryCatalogue.size(); ++i)
    if (AccessoryCatalogue[i].kind == kind && name == AccessoryCatalogue[i].name) return static_cast<int32_t>(i);
  return -1;
}

// The kind is the index into the word table, so the table must keep the order of the kind
// constants. The santa hat becomes "acc_hat_santa.png" and the bob "wig_bob.png"; the bald row
// yields an empty name, which callers take as no picture.
std::string AccessoryFile(const Accessory& row) {
  if (row.kind == HairKind) return row.width > 0 ? std::string("wig_") + row.name + ".png" : std::string();
  static const char* const kinds[] = {"", "hat", "glasses", "beard"};
  return std::string("acc_") + kinds[row.kind] + "_" + row.name + ".png";
}

// The range-checked at() throws on a row outside the catalogue.
WornItemName WornItemAt(size_t row) {
  const Accessory& item = AccessoryCatalogue.at(row);
  return {item.kind, item.name, item.label};
}

std::string WornItemFile(size_t row) { return AccessoryFile(AccessoryCatalogue.at(row)); }

// How far above the eye line the wig's hairline sits, in DrawHair's lift units. WearItems makes a
// unit 0.2 face widths, so "swept" lies 0.4 face widths above the eyes and an unlisted name 0.2.
float HairLift(std::string_view name) {
  if (name == "swept" || name == "spiky" || name == "pixie") return 2.0f;
  if (name == "elvis") return 1.8f;
  if (name == "wavy") return 1.6f;
  if (name == "afro") return 1.5f;
  return 1.0f;
}

// Finds the hole a face shows through. The pixels must be four bytes each with alpha last and rows
// packed without padding. Top and width come back as fractions of the picture's width, even the
// vertical one, so the caller can multiply both by the drawn width.
WigOpening MeasureWigOpening(const uint8_t* pixels, int w, int h) {
  WigOpening opening;
  if (!pixels || w < 2 || h < 2) return opening;
  const auto opaque = [&](int x, int y) { return pixels[(static_cast<size_t>(y) * w + x) * 4 + 3] > OpaqueAlpha; };
  // The hairline: in the middle columns, the first clear row below the hair.
  std::vector<int> rows;
  // For a width of 600 this looks at 21 columns, from 250 to 350 in steps of 5. A column that is
  // wholly clear, or whose hair reaches the bottom edge, ends at h and gives no hairline.
  for (int x = w / 2 - w / 12; x <= w / 2 + w / 12; x += std::max(1, w / 120)) {
    int y = 0;
    while (y < h && !opaque(x, y)) ++y;
    while (y < h && opaque(x, y)) ++y;
    if (y < h && y > 0) rows.push_back(y);
  }
  // A third of the height stands in when no column has a hairline. Otherwise the median is taken,
  // so a few stray strands do not shift it.
  int e = h / 3;
  if (!rows.empty()) {
    std::sort(rows.begin(), rows.end());
    e = rows[rows.size() / 2];
  }
  // The opening's widest span just below the hairline.
  int widest = 0;
  float centre = 0.5f * w;
  for (int y = e; y < std::min(h, e + h / 5); ++y) {
    int l = w / 2, r = w / 2;
    while (l > 0 && !opaque(l, y)) --l;
    while (r < w - 1 && !opaque(r, y)) ++r;
    // A row counts only when hair stops the walk on both sides. If none does, the width stays 0
    // and DrawHair falls back to the catalogue numbers.
    if (l > 0 && r < w - 1 && opaque(l, y) && opaque(r, y) && r - l > widest) {
      widest = r - l;
      centre = (l + r) / 2.0f;
    }
  }
  opening.top = static_cast<float>(e) / w;
  opening.width = static_cast<float>(widest) / w;
  opening.centre = widest > 0 ? centre / w : 0.5f;
  return opening;
}

// Factors apply from left to right: the picture's centre moves to the origin first, so scale and
// turn work about the centre, and only then does it go to its position. The fit's shifts are in
// multiples of `unit`, with positive y upwards, hence the minus; its turn is in radians.
gfx::Matrix ItemMatrix(gfx::Point position, const ItemFit& fit, float pictureWidth, float pictureHeight,
                       float drawnWidth, float unit) {
  const float k = fit.scale * drawnWidth / std::max(pictureWidth, 1.0f);
  return gfx::Matrix::Translation(-pictureWidth / 2, -pictureHeight / 2) * gfx::Matrix::Scale(k, k) *
         gfx::Matrix::Rotation(fit.turn * Degrees) *
         gfx::Matrix::Translation(position.x + fit.x * unit, position.y - fit.y * unit);
}

// Writes a copy of the beard whose part below the mouth is drawn out downwards by up to `drop`
// picture rows, and returns how many rows of `out` are in use. 0 means nothing was written and the
// plain picture should be drawn.
int StretchBeard(const WornItemPicture& beard, float mouthRow, float drop, float ramp, gfx::Bitmap& out) {
  const int w = static_cast<int>(beard.width), h = static_cast<int>(beard.height);
  const int room = h + static_cast<int>(0.8f * h) + 2;
  // The bitmap has room for the longest stretch, 0.8 of the height, so it is kept from frame to
  // frame while the jaw moves.
  if (out.Width() != w || out.Height() != room) out = gfx::Bitmap::Create(w, room);
  if (out.Empty() || beard.pixels.size() < static_cast<size_t>(w) * h * 4) return 0;
  uint8_t* target = out.Data();
  const int stride = out.Stride();
  const int r0 = std::clamp(static_cast<int>(mouthRow), 0, h);
  const int used = std::min(room, h + static_cast<int>(std::ceil(drop)) + 1);
  for (int i = 0; i < r0; ++i) std::copy_n(&beard.pixels[static_cast<size_t>(i) * w * 4], w * 4, target + i * stride);
  // How far each column is pulled: most in the middle, nothing at the sides.
  std::vector<float> pull(w);
  // Halfway from the centre to a side the pull is half of `drop`.
  for (int j = 0; j < w; ++j) pull[j] = (1 - Smoothstep(std::fabs(j + 0.5f - w / 2.0f) / (w / 2.0f))) * drop;
  const uint8_t clear[4] = {0, 0, 0, 0};
  const auto row = [&](int y) { return y >= 0 && y < h ? &beard.pixels[static_cast<size_t>(y) * w * 4] : nullptr; };
  for (int i = r0; i < used; ++i) {
    const float s = Smoothstep((i - r0) / std::max(ramp, 1.0f));
    uint8_t* line = target + i * stride;
    for (int j = 0; j < w; ++j) {
      // Works backwards from target to source: with a pull of 40 and the ramp completed, target
      // row 200 shows source row 160. Just below the mouth s is near 0, so the stretched part
      // joins the copied rows without a step.
      const float source = i - s * pull[j];
      const int y0 = static_cast<int>(std::floor(source));
      const int weight = static_cast<int>((source - y0) * 256);
      const uint8_t* a = row(y0);
      const uint8_t* b = row(y0 + 1);
      // Rows beyond the picture read as clear, so the lower edge blends out instead of repeating
      // the last row.
      a = a ? a + j * 4 : clear;
      b = b ? b + j * 4 : clear;
      // Blends two rows with weights that add up to 256. Alpha is mixed like the colours, which is
      // right because the pixels are premultiplied.
      for (int c = 0; c < 4; ++c) line[j * 4 + c] = static_cast<uint8_t>((a[c] * (256 - weight) + b[c] * weight) >> 8);
    }
  }
  // The bitmap is reused, so rows left from a longer stretch must be wiped.
  for (int i = used; i < room; ++i) std::fill_n(target + i * stride, w * 4, uint8_t{0});
  out.MarkDirty();
  return used;
}

// ---------------------------------------------------------------------------------------
// The figures' worn items.

int32_t Figures::WornItemRow(int32_t slot, std::string_view name) { return FindAccessory(slot, name); }

namespace {

// Decodes a catalogue picture into `entry` with what its kind needs; false when it does not load.
bool DecodeWornItem(const std::filesystem::path& path, const Accessory& row, WornItemPicture& entry) {
  // Any early return may leave `entry` half filled; WornItemPictureFor replaces it with an empty
  // one.
  picture::BgraPicture decoded;
  if (Failed(DecodePictureFile(path, decoded, "figures: "))) return false;
  entry.bitmap = gfx::Bitmap::FromMemory(decoded.pixels.data(), decoded.stride, decoded.width, decoded.height,
                                         gfx::AlphaMode::Premultiplied);
  if (!entry.bitmap) return false;
  entry.width = static_cast<float>(decoded.width);
  entry.height = static_cast<float>(decoded.height);
  entry.padded = PaddedCopy(entry.bitmap, PictureMargin);
  if (row.kind == HairKind || row.kind == BeardKind) {
    // Decoded rows may be wider than their pixels, while MeasureWigOpening and StretchBeard step
    // by width * 4, so the rows are packed first. Hair keeps only the measured opening, and a
    // beard keeps the pixels for stretching.
    std::vector<uint8_t> tight(static_cast<size_t>(decoded.width) * decoded.height * 4);
    for (int y = 0; y < decoded.height; ++y)
      std::copy_n(decoded.pixels.data() + static_cast<size_t>(y) * decoded.stride, static_cast<size_t>(decoded.width) * 4,
                  tight.data() + static_cast<size_t>(y) * decoded.width * 4);
    if (row.kind == HairKind) entry.opening = MeasureWigOpening(tight.data(), decoded.width, decoded.height);
    else entry.pixels = std::move(tight);
  }
  return true;
}

}  // namespace

// Clearing the map destroys the pictures, so no pointer from WornItemPictureFor may be kept across
// this call. The count is of files found, not of files that decode.
int Figures::LoadWornItems(const std::filesystem::path& folder) {
  WornItems& items = *worn_;
  items.pictures.clear();
  items.folder = folder;
  int count = 0;
  for (const Accessory& row : AccessoryCatalogue) {
    const std::string file = AccessoryFile(row);
    if (file.empty()) continue;
    // Only looked for here: the picture is decoded when it is first worn.
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder / file, error)) {
      Log("missing picture %s", file.c_str());
      continue;
    }
    // An empty entry records that the file exists; a name without an entry is never tried later.
    items.pictures[file] = WornItemPicture{};
    ++count;
  }
  Log("worn items: %d pictures", count);
  return count;
}

// Returns null for an empty slot, the bald row, an absent file or one that failed to decode. The
// pointer belongs to the map.
const WornItemPicture* Figures::WornItemPictureFor(const PersonScene& scene, int slot) {
  const int32_t row = scene.wornRows[slot];
  if (row < 0) return nullptr;
  const Accessory& accessory = AccessoryCatalogue[row];
  const std::string file = AccessoryFile(accessory);
  const auto found = worn_->pictures.find(file);
  if (found == worn_->pictures.end()) return nullptr;
  WornItemPicture& entry = found->second;
  if (!entry.decoded) {
    // Set before the attempt and again after a failure, so a broken file is tried and logged once
    // rather than on each frame.
    entry.decoded = true;
    // A picture that does not load is left out; the others still serve.
    if (!DecodeWornItem(worn_->folder / file, accessory, entry)) {
      entry = WornItemPicture{};
      entry.decoded = true;
      Log("missing picture %s", file.c_str());
    }
  }
  return entry.bitmap.Empty() ? nullptr : &entry;
}

// The frame pass and the art pass have separate placed copies for each slot, so drawing one does
// not disturb the other's. Without a padded picture the bitmap is drawn directly.
void Figures::DrawItemPicture(gfx::Canvas& canvas, int slot, const WornItemPicture& picture, const gfx::Matrix& matrix) {
  if (picture.padded.Empty()) {
    canvas.SetTransform(matrix);
    canvas.DrawBitmap(picture.bitmap, {0, 0, picture.width, picture.height}, 1, gfx::Interpolation::Linear);
    return;
  }
  DrawPlaced(canvas, (artPass_ ? worn_->placedArt : worn_->placed)[slot], picture.padded, PictureMargin, matrix);
}

// The two vectors are one step of the fit to the right and one up, so `size` must be the unit
// given to ItemMatrix, or a drag would move the item by the wrong amount. The preview numbers must
// follow PreviewHair in the order of the kinds.
void Figures::RecordItemBox(const PersonScene& scene, int kind, const gfx::Matrix& matrix, const WornItemPicture& picture,
                            float size, const gfx::Matrix& outer) {
  // The window picks items where the frame's pass drew them.
  if (scene.recordBox && !artPass_)
    scene.recordBox(PreviewHair + kind, {0, 0, picture.width, picture.height}, matrix, {size, 0}, {0, -size}, outer);
}

// Returns false with the outputs untouched when nothing is drawn. The first character must be
// loaded even for hair placed by its opening, because the check comes before either method is
// chosen.
bool Figures::DrawHair(const PersonScene& scene, const gfx::Matrix& outer, float* hairTop, float* hairWidth, float x,
                       float eyeLineY, float headTopY, float headWidth, float faceWidth, float liftUnit) {
  const WornItemPicture* picture = WornItemPictureFor(scene, HairKind);
  const CharacterPicture& murrel = CharacterAt(0);
  if (!picture || !murrel.Loaded() || murrel.head.width < 1) return false;
  const Accessory& row = AccessoryCatalogue[scene.wornRows[HairKind]];
  const ItemFit& fit = scene.wornFits[HairKind];
  const float MW = murrel.width, MH = murrel.height, MT = murrel.head.top, MHW = murrel.head.width;
  const float ME = murrel.layout.leftEye.y * MH;
  // By the catalogue: the picture's top lies `offset` Murrel heights above Murrel's head.
  const float m = MT + row.offset * MH;
  const float k = headWidth / MHW;
  float l = row.width * MW * k;
  // y grows downwards, so the smaller value is the higher position: the wig takes the higher of
  // its places relative to the eye line and to the head top.
  float o = std::min(eyeLineY - (ME - m) * k, headTopY - (MT - m) * k);
  // By the opening: the face fills the opening, whose top sits at the hairline.
  const WigOpening& opening = picture->opening;
  if (faceWidth > 0 && opening.width > 0) {
    // The opening is drawn at 0.92 of the face width so that hair overlaps the face's edges. A
    // face 200 wide and an opening of 0.4 give l = 460 and an opening of 184.
    l = 0.92f * faceWidth / opening.width;
    // Shifts the picture so that the opening, not the picture, is centred on the head: a centre of
    // 0.52 at l = 460 moves it 9.2 to the left.
    x += (0.5f - opening.centre) * l;
    // The hairline goes to its lift above the eyes, but the picture's top always stays at least
    // 0.1 head widths above the head.
    o = std::min(headTopY - 0.1f * headWidth, eyeLineY - HairLift(row.name) * liftUnit - opening.top * l);
  }
  const float v = picture->height * l / picture->width;
  const gfx::Matrix matrix = ItemMatrix({x, o + v / 2}, fit, picture->width, picture->height, l, headWidth) * outer;
  RecordItemBox(scene, HairKind, matrix, *picture, headWidth, outer);
  DrawItemPicture(*scene.canvas, HairKind, *picture, matrix);
  // Reports the hair as the user fitted it, moved and scaled about its centre, so that a hat
  // follows. A turn is not counted.
  if (hairTop) *hairTop = o + v / 2 - fit.y * headWidth - fit.scale * v / 2;
  if (hairWidth) *hairWidth = fit.scale * l;
  return true;
}

// Draws a hat, glasses or a beard; any slot that is neither hat nor glasses is handled as a beard.
// Positions are in the frame that `outer` maps to the canvas. `pose` and `mouthEllipse` matter
// only to the beard, the hair pointers only to the hat.
void Figures::DrawWornItem(const PersonScene& scene, int slot, const gfx::Matrix& outer, gfx::Point leftEye,
                           gfx::Point rightEye, gfx::Point mouth, const float* hairTop, const float* hairWidth,
                           float headWidth, float headTop, float jawDrop, const gfx::Ellipse* mouthEllipse,
                           const float* centreX, const HeadPose* pose) {
  const WornItemPicture* picture = WornItemPictureFor(scene, slot);
  if (!picture) return;
  gfx::Canvas& canvas = *scene.canvas;
  const Accessory& row = AccessoryCatalogue[scene.wornRows[slot]];
  ItemFit fit = scene.wornFits[slot];
  const float pw = picture->width, ph = picture->height;
  const float C = Length(leftEye, rightEye);
  const gfx::Point mid{(leftEye.x + rightEye.x) / 2, (leftEye.y + rightEye.y) / 2};
  const gfx::Rect whole{0, 0, pw, ph};

  if (slot == HatKind) {
    if (hairTop && hairWidth) {
      // A hat over big hair grows and rises with it. With a head 100 wide and hair 150 wide, the
      // hat is sized for 120; hair starting at 40 then gives a top of 46, used if the head's own
      // top is lower. The width must be updated first, as the second line uses it.
      headWidth = std::max(headWidth, 0.8f * *hairWidth);
      headTop = std::min(headTop, *hairTop + 0.05f * headWidth);
    }
    const float drawn = row.width * headWidth;
    const float height = ph * drawn / pw;
    // The hat's lower edge lies `offset` head widths below the head top.
    const gfx::Point centre{centreX ? *centreX : mid.x, headTop + row.offset * headWidth - height / 2};
    const gfx::Matrix matrix = ItemMatrix(centre, fit, pw, ph, drawn, headWidth) * outer;
    RecordItemBox(scene, HatKind, matrix, *picture, headWidth, outer);
    DrawItemPicture(canvas, HatKind, *picture, matrix);
    return;
  }
  if (slot == GlassesKind) {
    // The fit is a local copy, so the tilt of the eye line can be added to the user's own turn.
    fit.turn += std::atan2(rightEye.y - leftEye.y, rightEye.x - leftEye.x);
    const float drawn = row.width * C;
    const float height = ph * drawn / pw;
    // The offset is the part of the picture's height that lies on the eye line: 0.5 centres it,
    // and 0.52 raises it by 0.02 of its height.
    const gfx::Point centre{mid.x, mid.y + (0.5f - row.offset) * height};
    const gfx::Matrix matrix = ItemMatrix(centre, fit, pw, ph, drawn, C) * outer;
    RecordItemBox(scene, GlassesKind, matrix, *picture, C, outer);
    DrawItemPicture(canvas, GlassesKind, *picture, matrix);
    return;
  }

  // The beard hangs from the mouth line.
  const float F = pose ? pose->frontalEyeDistance : C;
  const float G = row.width * F;
  // The offset tells which height of the picture lies on the mouth. The handlebar's 1.2 puts the
  // centre 0.7 picture heights above the mouth, so the whole picture sits over the lip.
  const gfx::Point centre{mouth.x, mouth.y + (0.5f - row.offset) * (G * ph / pw)};
  const gfx::Matrix matrix = ItemMatrix(centre, fit, pw, ph, G, F) * outer;
  RecordItemBox(scene, BeardKind, matrix, *picture, F, outer);
  const gfx::Bitmap* bitmap = &picture->bitmap;
  gfx::Rect drawnArea = whole;
  if (row.jawLine > 0 && jawDrop > 0.5f && !picture->pixels.empty()) {
    // Converts the drop from frame pixels to picture rows: 20 pixels at a drawn scale of 0.5 are
    // 40 rows. The cap of 0.8 heights matches the room StretchBeard allots.
    float d = jawDrop / std::max(fit.scale * G / pw, 0.001f);
    d = std::min(d, 0.8f * ph);
    // The stretch builds up over 1.6 times the distance from mouth to jaw line, 0.192 of the
    // height for the full beard. The santa beard would get 0.109 and is lifted to 0.12.
    float ramp = std::max((row.jawLine - row.offset) * ph * 1.6f, 0.12f * ph);
    // Smoothstep rises at most 1.5 per ramp, so with a ramp of 1.7 d the pull grows by no more
    // than 0.88 rows per row. Source rows therefore keep advancing and the beard does not fold
    // back on itself.
    if (mouthEllipse) ramp = std::max(ramp, 1.7f * d);
    WornItems& items = *worn_;
    // One stretched bitmap serves all beards, so it is dropped when another picture takes over.
    if (items.stretchedFor != picture) items.stretched = gfx::Bitmap();
    const int used = StretchBeard(*picture, row.offset * ph, d, ramp, items.stretched);
    items.stretchedFor = picture;
    if (used > 0) {
      bitmap = &items.stretched;
      // Only the rows in use are drawn. The matrix still measures in the original picture's
      // pixels, so the extra rows simply hang further down.
      drawnArea = {0, 0, pw, static_cast<float>(used)};
    }
  }
  int layers = 0;
  if (mouthEllipse) {
    // The mouth stays visible through the beard.
    gfx::Brush& edge = worn_->edge;
    canvas.SetTransform(outer);
    // Spreads the unit brush over the mouth ellipse: clear up to 0.72 of its radius, opaque at the
    // rim. The 0.01 floor keeps the scale from collapsing to zero when the mouth has no size.
    edge.SetTransform(gfx::Matrix::Scale(std::max(mouthEllipse->radiusX, 0.01f), std::max(mouthEllipse->radiusY, 0.01f)) *
                      gfx::Matrix::Translation(mouthEllipse->centre.x, mouthEllipse->centre.y));
    gfx::LayerParameters layer;
    layer.opacityBrush = &edge;
    canvas.PushLayer(layer);
    ++layers;
  }
  if (!pose && bitmap == &picture->bitmap) {
    DrawItemPicture(canvas, BeardKind, *picture, matrix);
  } else if (!pose) {
    canvas.SetTransform(matrix);
    // The placed copy holds the unstretched picture, so a stretched beard has to be drawn
    // directly.
    canvas.DrawBitmap(*bitmap, drawnArea, 1, gfx::Interpolation::Linear, &drawnArea);
  } else {
    // Two halves about the beard's centre line, each as wide as its cheek is seen.
    const float line = mouth.x + fit.x * F;
    const float halfWidth = fit.scale * G / 2;
    for (int side : {-1, 1}) {
      const float ratio = side < 0 ? pose->leftCheek : pose->rightCheek;
      canvas.SetTransform(outer);
      // The clip is set under `outer` alone, before the item's own matrix, so it stays upright in
      // the face's frame. Unsmoothed edges let the halves meet without a faint seam.
      canvas.PushAxisAlignedClip(side < 0 ? gfx::Rect{line - 100000, -100000, line, 100000}
                                          : gfx::Rect{line, -100000, line + 100000, 100000},
                                 gfx::Antialias::Aliased);
      // A cheek seen edge-on fades towards its outer side.
      gfx::Brush fade;
      const bool faded = ratio < 0.75f;
      if (faded) {
        // Fading starts at a cheek ratio of 0.75 and is complete at 0.3; at 0.525 the amount is
        // 0.5. More fading also shortens the reach, there to 0.34 of the half width.
        const float amount = std::min(1.0f, (0.75f - ratio) / 0.45f);
        const gfx::GradientStop stops[] = {{0, {1, 1, 1, 1}}, {1, {1, 1, 1, 1 - amount}}};
        const float reach = side * halfWidth * ratio * (1 - 0.7f * amount);
        fade = gfx::Brush::LinearGradient({line, 0}, {line + reach, 0}, stops);
        gfx::LayerParameters layer;
        layer.opacityBrush = &fade;
        canvas.PushLayer(layer);
      }
      // The scale about the line is applied in the face's frame, before the outer transform.
      canvas.SetTransform(ItemMatrix(centre, fit, pw, ph, G, F) * gfx::Matrix::Scale(ratio, 1, {line, 0}) * outer);
      canvas.DrawBitmap(*bitmap, drawnArea, 1, gfx::Interpolation::Linear, &drawnArea);
      // Layer and clip are undone in reverse order, and the layer only when this side pushed one.
      if (faded) canvas.PopLayer();
      canvas.PopAxisAlignedClip();
    }
  }
  while (layers-- > 0) canvas.PopLayer();
}

// The drawing order is the stacking order, with the hat on top. Hair must also come before the
// hat, which needs its top and width; when no hair was drawn, null pointers make the hat sit on
// the bare head.
void Figures::WearItems(const PersonScene& scene, const gfx::Matrix& outer, gfx::Point leftEye, gfx::Point rightEye,
                        gfx::Point mouth, const gfx::Ellipse* mouthEllipse, float headCentreX, float headTop,
                        float headWidth, float faceWidth, float eyeLineY, float jawDrop) {
  DrawWornItem(scene, BeardKind, outer, leftEye, rightEye, mouth, nullptr, nullptr, headWidth, headTop, jawDrop,
               mouthEllipse, nullptr, nullptr);
  float hairTop = 0, hairWidth = 0;
  const bool hair = DrawHair(scene, outer, &hairTop, &hairWidth, headCentreX, eyeLineY, headTop, headWidth, faceWidth,
                             0.2f * faceWidth);
  for (int slot : {GlassesKind, HatKind})
    DrawWornItem(scene, slot, outer, leftEye, rightEye, mouth, hair ? &hairTop : nullptr, hair ? &hairWidth : nullptr,
                 headWidth, headTop, jawDrop, mouthEllipse, nullptr, nullptr);
}

void Figures::WearOnCharacter(const PersonScene& scene, const CharacterPicture& picture, const Face& face,
                              const gfx::Matrix& outer, float x, float y, float size, float roll) {
  const FaceLayout& layout = picture.layout;
  const float w = picture.width, h = picture.height;
  // Frame pixels per picture pixel, chosen so that the picture's face comes out `size` wide: a
  // face of 0.5 in a picture 800 wide, at size 200, gives 0.5.
  const float u = size / (layout.faceWidth * w);
  const float hs = layout.heightScale;
  // Points of the picture, from its anchor, in frame pixels.
  const auto place = [&](gfx::Point p) { return gfx::Point{(p.x - layout.anchor.x * w) * u, (p.y - layout.anchor.y * h) * u * hs}; };
  const float drop = std::max(0.0f, face.mouthOpen * face.mouthWidth);
  const float fs = layout.featureScale;
  // The drop is in frame pixels, so it is divided by the scale that place() applies again. For a
  // drop of 20 and a feature scale of 1, the mouth hole's centre moves down 17 pixels and the
  // beard's anchor 7.
  const gfx::Point mouthDestination{layout.mouth.x * w, layout.mouth.y * h + drop * 0.85f * fs / (hs * u)};
  const gfx::Point mouth{mouthDestination.x, mouthDestination.y - drop * 0.5f * fs / (hs * u)};
  // A nearly shut mouth still counts as a quarter of its width high, so the hole in the beard
  // never closes fully.
  const float mouthHeight = std::max(face.mouthHeight, 0.25f * face.mouthWidth);
  const gfx::Ellipse ellipse{place(mouthDestination), 0.5f * face.mouthWidth * fs,
                             fs * std::max(0.62f * mouthHeight, 0.14f * face.mouthWidth)};
  const gfx::Point left = place({layout.leftEye.x * w, layout.leftEye.y * h});
  const gfx::Point right = place({layout.rightEye.x * w, layout.rightEye.y * h});
  const gfx::Point head = place({picture.head.centreX, picture.head.top});
  // place() has put the layout's anchor at the origin, so the roll turns everything about it
  // before it moves to x, y.
  const gfx::Matrix frame = gfx::Matrix::Rotation(roll * Degrees) * gfx::Matrix::Translation(x, y) * outer;
  WearItems(scene, frame, left, right, place(mouth), &ellipse, head.x, head.y, picture.head.width * u,
            picture.head.faceWidth * u, (left.y + right.y) / 2, drop * 0.85f * fs);
}

void Figures::WearOnSprite(const PersonScene& scene, Effect kind, const Face& face, const gfx::Matrix& outer,
                           float eyeMidX, float eyeMidY, float eyeDistance, float roll) {
  const SpriteFace& sprite = Sprite(kind);
  if (!sprite.Loaded()) return;
  const AnimalFace& f = sprite.layout;
  const float W = sprite.width, H = sprite.height;
  // Makes the picture's eye distance `spacing` times the wearer's. With eyes at 0.365 and 0.694 of
  // a picture 1000 wide, spacing 1.7 and a wearer's distance of 100, S is 170 / 329, or 0.52. The
  // floor of 1 prevents division by zero.
  const float S = f.spacing * eyeDistance / std::max((f.rightEye.x - f.leftEye.x) * W, 1.0f);
  const gfx::Point mid{(f.leftEye.x + f.rightEye.x) / 2 * W, (f.leftEye.y + f.rightEye.y) / 2 * H};
  const auto place = [&](gfx::Point p) { return gfx::Point{(p.x - mid.x) * S, (p.y - mid.y) * S}; };
  // Turned by the roll so that the face drops along the tilted head rather than straight down the
  // frame.
  const gfx::Point drop = RotateVector({0, f.down * eyeDistance}, roll);
  // The items' frame has the picture's eye midpoint at its origin, so a mirrored sprite
  // mirrors its items about x = 0.
  const gfx::Matrix frame = (spriteFlip_ ? gfx::Matrix::Scale(-1, 1) : gfx::Matrix::Identity()) *
                            gfx::Matrix::Rotation(roll * Degrees) *
                            gfx::Matrix::Translation(eyeMidX + drop.x, eyeMidY + drop.y) * outer;
  const gfx::Point head = place({sprite.head.centreX, sprite.head.top});
  // The eye line is 0 because the eye midpoint is this frame's origin. No mouth ellipse is passed,
  // so a beard gets no hole here but still stretches with the jaw.
  WearItems(scene, frame, place({f.leftEye.x * W, f.leftEye.y * H}), place({f.rightEye.x * W, f.rightEye.y * H}),
            place({f.mouth.x * W, f.mouth.y * H}), nullptr, head.x, head.y, sprite.head.width * S,
            sprite.head.faceWidth * S, 0, std::max(face.mouthOpen, 0.0f) * f.jaw * H * S);
}

// Averages a square of the camera picture into red, green and blue from 0 to 1. A square that is
// under 2 pixels wide or crosses the frame's border returns false and leaves `colour` unset.
bool Figures::SampleCameraPatch(const PersonScene& scene, gfx::Point centre, float side, std::array<float, 3>& colour) {
  const float left = centre.x - side / 2, top = centre.y - side / 2;
  if (side < 2 || left < 0 || top < 0 || left + side > scene.frameWidth - 1 || top + side > scene.frameHeight - 1)
    return false;
  // About nine samples a side whatever the size: a side of 40 steps by 5.
  const int step = std::max(1, static_cast<int>(side / 8));
  const uint8_t* pixels = scene.camera->Data();
  const int stride = scene.camera->Stride();
  double sum[3] = {0, 0, 0};
  int count = 0;
  for (int y = static_cast<int>(top); y <= static_cast<int>(top + side); y += step)
    for (int x = static_cast<int>(left); x <= static_cast<int>(left + side); x += step) {
      const uint8_t* p = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
      // Camera pixels store blue first, so the index is reversed.
      for (int c = 0; c < 3; ++c) sum[c] += p[2 - c];
      ++count;
    }
  for (int c = 0; c < 3; ++c) colour[c] = static_cast<float>(sum[c] / count / 255.0);
  return true;
}

// The two eye parameters say where to draw, while the eyes in `face` are camera positions and
// serve only for sampling the skin.
void Figures::DrawBald(const PersonScene& scene, const Face& face, const gfx::Matrix& outer, gfx::Point leftEye,
                       gfx::Point rightEye, float crownX, float headWidth, float E, float yaw) {
  WornItems& items = *worn_;
  // The skin, sampled from the camera's cheeks and forehead at most every 6 frames.
  if (items.baldFrame < 0 || scene.frameNumber - items.baldFrame >= 6 || scene.frameNumber < items.baldFrame) {
    items.baldFrame = scene.frameNumber;
    const float J = Length(face.leftEye, face.rightEye);
    const gfx::Point cameraMid{(face.leftEye.x + face.rightEye.x) / 2, (face.leftEye.y + face.rightEye.y) / 2};
    std::array<float, 3> cheeks{0, 0, 0};
    int found = 0;
    for (int side : {-1, 1}) {
      const gfx::Point offset = RotateVector({side * 0.62f * J, 0.62f * J}, face.roll);
      std::array<float, 3> patch;
      if (SampleCameraPatch(scene, {cameraMid.x + offset.x, cameraMid.y + offset.y}, 0.3f * J, patch)) {
        for (int c = 0; c < 3; ++c) cheeks[c] += patch[c];
        ++found;
      }
    }
    for (int c = 0; c < 3 && found > 0; ++c) cheeks[c] /= found;
    std::array<float, 3> forehead;
    const gfx::Point up = RotateVector({0, -0.5f * J}, face.roll);
    const bool foreheadFound = SampleCameraPatch(scene, {cameraMid.x + up.x, cameraMid.y + up.y}, 0.28f * J, forehead);
    // The floor of 0.01 keeps the divisions below finite for black patches.
    const auto luma = [](const std::array<float, 3>& c) { return std::max(0.3f * c[0] + 0.6f * c[1] + 0.1f * c[2], 0.01f); };
    std::optional<std::array<float, 3>> sample;
    if (foreheadFound) {
      bool useForehead = found == 0;
      if (!useForehead) {
        float distance = 0;
        for (int c = 0; c < 3; ++c) {
          // Dividing by brightness compares hue alone. The forehead is used only if its hue is
          // close to the cheeks' and its brightness is 0.6 to 1.7 times theirs, so a fringe there
          // does not colour the cap. Without cheeks it is taken unchecked.
          const float d = forehead[c] / luma(forehead) - cheeks[c] / luma(cheeks);
          distance += d * d;
        }
        const float ratio = luma(forehead) / luma(cheeks);
        useForehead = std::sqrt(distance) < 0.22f && ratio >= 0.6f && ratio <= 1.7f;
      }
      sample = useForehead ? forehead : cheeks;
    } else if (found > 0) {
      sample = cheeks;
    }
    if (sample) {
      for (int c = 0; c < 3; ++c)
        items.baldColour[c] = items.baldValid ? items.baldColour[c] + ((*sample)[c] - items.baldColour[c]) * 0.2f : (*sample)[c];
      items.baldValid = true;
    }
  }
  if (!items.baldValid || E <= 1) return;

  const ItemFit& fit = scene.wornFits[HairKind];
  const gfx::Point mid{(leftEye.x + rightEye.x) / 2, (leftEye.y + rightEye.y) / 2};
  const std::array<float, 3>& colour = items.baldColour;
  const auto tone = [&](float k) {
    return gfx::Colour{std::min(1.0f, colour[0] * k), std::min(1.0f, colour[1] * k), std::min(1.0f, colour[2] * k), 1};
  };
  const gfx::Point cap{crownX + fit.x * 2.2f * E, mid.y - 0.55f * E - E * fit.y * 2.2f};
  // U and V are the cap's radii, not its full width and height.
  const float U = fit.scale * headWidth * 1.12f, V = fit.scale * E * 1.72f;
  const gfx::GradientStop stops[] = {{0, tone(1.05f)}, {0.05f, tone(1.05f)}, {1, tone(0.74f)}};
  const gfx::Brush skin =
      gfx::Brush::RadialGradient({cap.x - 0.25f * U, cap.y - 0.4f * V}, {0, 0}, 1.7f * U, 1.7f * V, stops);
  // Leaves the face uncovered: the mask is clear in the inner half of this ellipse and opaque at
  // its rim. It shifts with the yaw.
  items.faceGuard.SetTransform(gfx::Matrix::Scale(1.15f * E, 1.5f * E) *
                               gfx::Matrix::Translation(mid.x - E * yaw * 0.4f, mid.y + 0.3f * E));
  // The cap is clear from 0.2 eye distances above the eyes and reaches full strength at 0.6, so it
  // has no hard edge on the forehead.
  items.fade.SetLinearPoints({0, mid.y - 0.2f * E}, {0, mid.y - 0.6f * E});
  items.fade.SetTransform(gfx::Matrix::Identity());
  // Centre and radii must equal those of the shine ellipse filled below, so that the highlight
  // reaches zero exactly at its rim.
  items.shine.SetTransform(gfx::Matrix::Scale(0.42f * U, 0.3f * V) *
                           gfx::Matrix::Translation(cap.x - 0.3f * U, cap.y - 0.5f * V));
  gfx::Canvas& canvas = *scene.canvas;
  canvas.SetTransform(outer);
  const gfx::Rect bounds{cap.x - U - 1, cap.y - V - 1, cap.x + U + 1, cap.y + V + 1};
  gfx::LayerParameters guard;
  guard.contentBounds = bounds;
  guard.opacityBrush = &items.faceGuard;
  canvas.PushLayer(guard);
  gfx::LayerParameters fade;
  fade.contentBounds = bounds;
  fade.opacityBrush = &items.fade;
  // Nesting the layers multiplies the masks, so the cap shows only where both let it through.
  canvas.PushLayer(fade);
  canvas.FillEllipse({cap, U, V}, skin);
  canvas.FillEllipse({{cap.x - 0.3f * U, cap.y - 0.5f * V}, 0.42f * U, 0.3f * V}, items.shine);
  canvas.PopLayer();
  canvas.PopLayer();
}

// The radial brushes are built on a unit circle, and each use stretches them by a transform. In
// the masks only alpha counts: 0 hides, 1 shows.
void Figures::InitWornItems() {
  worn_ = std::make_unique<WornItems>();
  const gfx::GradientStop edge[] = {{0, {1, 1, 1, 0}}, {0.72f, {1, 1, 1, 0}}, {1, {1, 1, 1, 1}}};
  worn_->edge = gfx::Brush::RadialGradient({0, 0}, {0, 0}, 1, 1, edge);
  const gfx::GradientStop guard[] = {{0, {1, 1, 1, 0}}, {0.5f, {1, 1, 1, 0}}, {1, {1, 1, 1, 1}}};
  worn_->faceGuard = gfx::Brush::RadialGradient({0, 0}, {0, 0}, 1, 1, guard);
  const gfx::GradientStop shine[] = {{0, {1, 1, 1, 0.12f}}, {1, {1, 1, 1, 0}}};
  worn_->shine = gfx::Brush::RadialGradient({0, 0}, {0, 0}, 1, 1, shine);
  const gfx::GradientStop fade[] = {{0, {1, 1, 1, 0}}, {1, {1, 1, 1, 1}}};
  // These end points are placeholders until DrawBald sets them for each drawing.
  worn_->fade = gfx::Brush::LinearGradient({0, 0}, {0, 1}, fade);
}

}  // namespace figures
