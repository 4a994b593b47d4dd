// The Adjust editor: the figure's data and pictures, the item fits and transforms, the hit
// test on the figure's grid, and the pointer on the card.
#include "ui/panels/adjust_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>

#include "base/base.h"
#include "platform/picture/picture.h"
#include "ui/choices.h"
#include "ui/toolkit.h"

// Empty means the program's own folder. The figure file is read once, so a folder set after that
// affects only the pictures loaded later.
std::filesystem::path AdjustFigureFolder;
double (*AdjustClock)() = [] { return NowMilliseconds(); };

namespace {

// The order is back to front, and the hit test walks it in reverse, so the hat is tried before the
// body. The name builds both the JSON key and the picture's file name; the number is the item,
// with -1 for a piece that cannot be picked.
AdjustEditorState state{.pieces = {{{"body", 5},
                                    {"neck", -1},
                                    {"head", 0},
                                    {"hair", 1},
                                    {"beard", 4},
                                    {"glasses", 3},
                                    {"hat", 2}}}};

constexpr float CardWidth = 254.57143f;
// Height over width: a card 254.57 wide is about 285.12 high.
constexpr float CardAspect = 1.12f;
constexpr float Degrees = 57.29578f;

void Repaint() {
  if (ui::Window* window = PanelWindow()) window->Invalidate();
}

std::filesystem::path FigureFolder() { return AdjustFigureFolder.empty() ? ExeFolder() : AdjustFigureFolder; }

// Refuses a missing, empty or oversized file before reading it, and succeeds only when as many
// bytes arrive as the file system reported. After a failure bytes may hold a part of the file.
bool ReadWhole(const std::filesystem::path& path, std::string& bytes, uintmax_t most) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size < 1 || size > most) return false;
  std::ifstream file(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(file), {});
  return file.good() || file.eof() ? bytes.size() == size : false;
}

// Each stage keeps what was read before it: without a valid grid the pieces are not read, and a
// piece that is missing or not an array is skipped while the others load. Must run only once,
// because rows are appended to the pieces.
void ReadFigureFile() {
  std::string text;
  JsonValue root;
  const char* cursor = nullptr;
  if (ReadWhole(FigureFolder() / "adjust_figure.json", text, 64u << 20)) cursor = text.c_str();
  if (!cursor || !ParseJson(cursor, root)) {
    Log("adjust: adjust_figure.json could not be read");
    return;
  }
  const JsonValue* grid = JsonFindMember(root, "grid");
  if (!grid || grid->kind != JsonValue::Array || grid->items.size() != 2 || grid->items[0].kind != JsonValue::Number ||
      grid->items[1].kind != JsonValue::Number)
    return;
  // Clamps before the cast, since converting a double outside the int32 range is undefined, and
  // keeps at least 1 because the boxes divide by these counts. So 0 becomes 1 and 2.9 becomes 2.
  const auto whole = [](double v) { return std::max<int32_t>(1, static_cast<int32_t>(std::clamp(v, -1e9, 1e9))); };
  state.columns = whole(grid->items[0].number);
  state.rows = whole(grid->items[1].number);
  const JsonValue* pieces = JsonFindMember(root, "pieces");
  if (!pieces) return;
  for (AdjustFigurePiece& piece : state.pieces) {
    const JsonValue* member = JsonFindMember(*pieces, piece.name);
    if (!member || member->kind != JsonValue::Array || member->items.empty()) continue;
    int32_t minColumn = INT32_MAX, minRow = INT32_MAX, maxColumn = -1, maxRow = -1;
    for (const JsonValue& row : member->items) {
      // A row that is not a string still adds an empty line, so the rows after it keep their
      // numbers.
      const std::string line = row.kind == JsonValue::String ? row.text : std::string();
      const int32_t r = static_cast<int32_t>(piece.rows.size());
      for (int32_t c = 0; c < static_cast<int32_t>(line.size()); ++c) {
        if (line[static_cast<size_t>(c)] != '1') continue;
        minColumn = std::min(minColumn, c);
        maxColumn = std::max(maxColumn, c);
        minRow = std::min(minRow, r);
        maxRow = std::max(maxRow, r);
      }
      piece.rows.push_back(line);
    }
    // The box is stored as fractions of the grid with exclusive right and bottom edges: marks in
    // columns 20 to 39 of 100 give 0.2 to 0.4. A piece with no marks keeps its default box.
    if (maxColumn >= 0) {
      const float n = static_cast<float>(state.columns), m = static_cast<float>(state.rows);
      piece.box[0] = minColumn / n;
      piece.box[1] = minRow / m;
      piece.box[2] = (maxColumn + 1) / n;
      piece.box[3] = (maxRow + 1) / m;
    }
  }
}

// The colour is multiplied by the coverage because the bitmap is premultiplied, in blue, green,
// red, alpha order. Coverage 0.5 with the colour 0.94, 0.66, 0.23 gives the bytes 29, 84, 119,
// 127.
gfx::Bitmap MaskBitmap(const std::vector<float>& coverage, int w, int h, float r, float g, float b) {
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < coverage.size(); ++i) {
    const float e = std::min(coverage[i], 1.0f) * 255;
    pixels[i * 4] = static_cast<uint8_t>(e * b);
    pixels[i * 4 + 1] = static_cast<uint8_t>(e * g);
    pixels[i * 4 + 2] = static_cast<uint8_t>(e * r);
    pixels[i * 4 + 3] = static_cast<uint8_t>(e);
  }
  return gfx::Bitmap::FromMemory(pixels.data(), w * 4, w, h, gfx::AlphaMode::Premultiplied);
}

// One pass of a box filter along rows (step 1) or columns (step w); outside counts as 0.
void BoxPass(std::vector<float>& values, int w, int h, int radius, bool alongRows) {
  const std::vector<float> source = values;
  const int length = alongRows ? w : h, lines = alongRows ? h : w;
  const float window = 2.0f * radius + 1;
  for (int line = 0; line < lines; ++line) {
    const auto at = [&](int i) -> size_t {
      return alongRows ? static_cast<size_t>(line) * w + i : static_cast<size_t>(i) * w + line;
    };
    float sum = 0;
    for (int i = 0; i <= std::min(radius, length - 1); ++i) sum += source[at(i)];
    for (int i = 0; i < length; ++i) {
      values[at(i)] = sum / window;
      if (i + radius + 1 < length) sum += source[at(i + radius + 1)];
      if (i - radius >= 0) sum -= source[at(i - radius)];
    }
  }
}

void LoadPiecePictures(AdjustFigurePiece& piece) {
  // Cleared first, so a failed read leaves the piece without pictures rather than with those of an
  // earlier render target. A piece with an empty picture is also left out of the hit test.
  piece.picture = {};
  piece.accentMask = {};
  piece.whiteMask = {};
  piece.accentGlow = {};
  const std::filesystem::path path = FigureFolder() / ("adjust_" + std::string(piece.name) + ".png");
  std::string bytes;
  std::unique_ptr<picture::Decoder> decoder;
  picture::BgraPicture decoded;
  // The lower limit of 2 keeps the half-size masks below from having no pixels.
  if (!ReadWhole(path, bytes, 256u << 20) ||
      Failed(picture::Decoder::Open(std::vector<uint8_t>(bytes.begin(), bytes.end()), decoder)) ||
      Failed(decoder->DecodeFrame(0, decoded)) || decoded.width < 2 || decoded.height < 2 || decoded.width > 4096 ||
      decoded.height > 4096) {
    Log("adjust: %s could not be read", path.string().c_str());
    return;
  }
  piece.picture = gfx::Bitmap::FromMemory(decoded.pixels.data(), decoded.stride, decoded.width, decoded.height,
                                          gfx::AlphaMode::Premultiplied);
  // The masks are half the picture's size; the last column or row of an odd size is left out.
  const int w = decoded.width / 2, h = decoded.height / 2;
  std::vector<float> coverage(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto alpha = [&](int dx, int dy) {
        return decoded.pixels[static_cast<size_t>(2 * y + dy) * decoded.stride + static_cast<size_t>(2 * x + dx) * 4 + 3];
      };
      // Averages a 2 by 2 block of alpha bytes, 1020 being 4 times 255: two opaque and two clear
      // pixels give 0.5.
      coverage[static_cast<size_t>(y) * w + x] = (alpha(0, 0) + alpha(1, 0) + alpha(0, 1) + alpha(1, 1)) / 1020.0f;
    }
  piece.accentMask = MaskBitmap(coverage, w, h, 0.94f, 0.66f, 0.23f);
  piece.whiteMask = MaskBitmap(coverage, w, h, 1, 1, 1);
  std::vector<float> glow = coverage;
  // The blur grows with the picture: a mask 900 wide gets radius 10, and one under 270 gets 2.
  // Three box passes in each direction come close to a Gaussian.
  const int radius = std::max(2, w / 90);
  for (int pass = 0; pass < 3; ++pass) {
    BoxPass(glow, w, h, radius, true);
    BoxPass(glow, w, h, radius, false);
  }
  // Strengthens the blur, limits it to 0.8 and never lets it fall below the piece's own coverage.
  // Outside the piece a blurred 0.25 becomes 0.32, while a solid pixel stays at 1.
  for (size_t i = 0; i < glow.size(); ++i) glow[i] = std::max(coverage[i], std::min(1.0f, glow[i] * 1.6f) * 0.8f);
  piece.accentGlow = MaskBitmap(glow, w, h, 0.94f, 0.66f, 0.23f);
}

const AdjustFigurePiece* PieceOf(int32_t item) {
  for (const AdjustFigurePiece& piece : state.pieces)
    if (piece.item == item) return &piece;
  return nullptr;
}

bool Mirrored() { return UiChoices.mirrorPreview; }

// A worn 3D head takes precedence, even when the chosen face kind is a photo.
bool PhotoHead() { return !IsModelHeadActive() && UiChoices.faceKind == Photo; }

}  // namespace

AdjustEditorState& AdjustEditor() { return state; }

std::string AdjustItemName(int32_t item) {
  static constexpr std::array<const char*, 6> Names{"Head", "Hair", "Hat", "Glasses", "Beard", "Body"};
  return item >= 0 && item < 6 ? Names[static_cast<size_t>(item)] : "";
}

// The figure data is read once, the pictures again for each new render target generation. Both
// marks are set before the loading, so a missing file is not tried again on every call, only its
// picture with the next generation.
void LoadAdjustFigure() {
  if (!state.loaded) {
    state.loaded = true;
    ReadFigureFile();
  }
  if (state.picturesGeneration == UiGraphics.renderTargetGeneration) return;
  state.picturesGeneration = UiGraphics.renderTargetGeneration;
  ++state.targetsMade;
  for (AdjustFigurePiece& piece : state.pieces) LoadPiecePictures(piece);
}

// Brings the differently stored fits to one form with the tilt in degrees. An ItemFit turn is in
// radians with the opposite sign, so 0.5 becomes about -28.65. Items outside 0 to 5 get a default
// fit.
AdjustFit GetAdjustItemFit(int32_t item) {
  const UiChoicesRecord& c = UiChoices;
  const auto fromItem = [](const ItemFit& f) { return AdjustFit{f.scale, -f.turn * Degrees, f.x, f.y}; };
  if (item == 0) {
    if (IsModelHeadActive()) {
      // Adds a default fit for a model that has none yet, so this read can grow the map.
      const ModelFit& fit = UiChoices.modelFits.try_emplace(UiChoices.model).first->second;
      return {fit.scale, fit.tilt, fit.move.x, fit.move.y};
    }
    // A photo head takes its size from the face fit but its tilt and offsets from the photo's own
    // fit.
    if (PhotoHead()) return {c.faceFit.scale, c.photoFaceFit.tilt, c.photoFaceFit.x, c.photoFaceFit.y};
    return fromItem(c.faceFit);
  }
  if (item >= 1 && item <= 4) return fromItem(c.wearFits[static_cast<size_t>(item - 1)]);
  if (item == 5) return fromItem(c.torsoFit);
  return {};
}

gfx::Matrix AdjustItemMatrix(int32_t item) {
  const AdjustFigurePiece* piece = PieceOf(item);
  float x0 = 0, y0 = 0, x1 = 1, y1 = 1;
  // Without a usable box the whole card stands in for it, so the pivot is still defined.
  if (piece && piece->box[2] > piece->box[0]) {
    x0 = piece->box[0];
    y0 = piece->box[1];
    x1 = piece->box[2];
    y1 = piece->box[3];
  }
  const float L = CardWidth;
  // The body turns and sizes about the top centre of its box, the rest about their middle.
  const gfx::Point pivot{(x0 + x1) / 2 * L, (item == 5 ? y0 : (y0 + y1) / 2) * L * CardAspect};
  const AdjustFit fit = GetAdjustItemFit(item);
  // Limits only what the card draws: a 3D head stored at size 3 appears here at 1.6.
  const float m = std::clamp(fit.size, 0.6f, 1.6f);
  const AdjustFigurePiece* head = PieceOf(0);
  // Offsets are counted in head widths. With a head box 0.3 wide the unit is about 76.4, so an x
  // of 0.5 shifts the part by 38.2. Without a head box a quarter of the card's width is used.
  const float unit = head && head->box[2] > head->box[0] ? (head->box[2] - head->box[0]) * L : 0.25f * L;
  const float dx = std::clamp((Mirrored() ? -fit.x : fit.x) * unit, -0.3f * L, 0.3f * L);
  // The fit's y grows upwards and the card's downwards, hence the sign. The shift is held to 0.3
  // of the card's width either way.
  const float dy = std::clamp(-fit.y * unit, -0.3f * L, 0.3f * L);
  const float angle = Mirrored() ? fit.tilt : -fit.tilt;
  return gfx::Matrix::Scale(m, m, pivot) * gfx::Matrix::Rotation(angle, pivot) *
         gfx::Matrix::Translation(dx + state.cardOrigin.x, dy + state.cardOrigin.y);
}

// Carries the pointer back through each part's inverse matrix into the untransformed figure and
// looks up the grid cell there, so moved, turned and resized parts are hit where they are drawn.
// Returns the frontmost item, or -1.
int32_t HitTestAdjustFigure(float x, float y) {
  if (state.cardWidth < 1) return -1;
  for (auto piece = state.pieces.rbegin(); piece != state.pieces.rend(); ++piece) {
    if (piece->item < 0 || piece->rows.empty() || piece->picture.Empty() || !IsPreviewObjectPresent(piece->item))
      continue;
    gfx::Matrix inverse = AdjustItemMatrix(piece->item);
    if (!inverse.Invert()) continue;
    const gfx::Point uv = inverse.TransformPoint({x, y});
    // On a 100-column grid and a card 254.57 wide, an x of 127.3 falls in column 50.
    const float column = std::floor(uv.x / state.cardWidth * state.columns);
    const float row = std::floor(uv.y / (CardAspect * state.cardWidth) * state.rows);
    // Compared as floats before the casts, because a point far outside could give a value that
    // does not fit an index.
    if (column < 0 || row < 0 || row >= static_cast<float>(piece->rows.size())) continue;
    const std::string& line = piece->rows[static_cast<size_t>(row)];
    // A line may be shorter than the grid; cells past its end count as unmarked.
    if (column < static_cast<float>(line.size()) && line[static_cast<size_t>(column)] == '1') return piece->item;
  }
  return -1;
}

bool AdjustPanelOpen() { return UiAdjustOpen(); }

void OpenAdjustPanel() {
  // Opening an open panel must not renew the stamp.
  if (UiAdjustOpen()) return;
  UiAdjustOpen() = true;
  state.stamp = AdjustClock();
  Repaint();
}

void CloseAdjustPanel() {
  if (!UiAdjustOpen()) return;
  UiAdjustOpen() = false;
  state.stamp = AdjustClock();
  // Ends a running drag too, so later pointer moves no longer edit the part.
  state.dragKind = AdjustDrag::None;
  state.hoveredPart = -1;
  const int32_t selected = UiChoices.selectedPreviewObject;
  // Only the figure's items, 0 to 5, are deselected; another object selected in the preview stays
  // selected.
  if (selected >= 0 && selected <= 5) UiChoices.selectedPreviewObject = -1;
  Repaint();
}

// Records the fit, centre, distance and angle at the press, so each move is worked out from the
// start and rounding does not build up. The selected object must be a figure item, which
// AdjustMouseDown checks.
void StartAdjustDrag(gfx::Point at, AdjustDrag kind) {
  const AdjustFit fit = GetAdjustItemFit(UiChoices.selectedPreviewObject);
  state.startSize = fit.size;
  state.startTilt = fit.tilt;
  state.dragCentre = state.centre;
  // The minimum of 4 keeps a press near the centre from making the size ratio explode.
  state.startDistance = std::max(4.0f, std::hypot(at.x - state.centre.x, at.y - state.centre.y));
  // The y difference is negated because the screen's y grows downwards; angles then grow
  // counter-clockwise.
  state.startAngle = std::atan2(-(at.y - state.centre.y), at.x - state.centre.x);
  PushUndo(false, false);
  state.dragKind = kind;
}

void AdjustMouseDown() {
  const gfx::Point at = UiLastPointer();
  state.dragKind = AdjustDrag::None;
  const int32_t selected = UiChoices.selectedPreviewObject;
  if (state.handlesShown && selected >= 0 && selected <= 5) {
    // The handles are tried before the figure, since they can lie over it, and the tilt knob wins
    // where it overlaps a corner.
    if (std::fabs(at.x - state.knob.x) <= 10.5f && std::fabs(at.y - state.knob.y) <= 10.5f) {
      StartAdjustDrag(at, AdjustDrag::Tilt);
      return;
    }
    for (const gfx::Point& corner : state.corners)
      if (std::fabs(at.x - corner.x) <= 9 && std::fabs(at.y - corner.y) <= 9) {
        StartAdjustDrag(at, AdjustDrag::Size);
        return;
      }
  }
  const gfx::Rect& box = state.cardBox;
  // A press outside the card leaves the selection alone; one on an empty spot of the card clears
  // it.
  if (at.x < box.left || at.x >= box.right || at.y < box.top || at.y >= box.bottom) return;
  const int32_t part = HitTestAdjustFigure(at.x, at.y);
  if (part < 0) {
    DeselectFigurePart();
    return;
  }
  UiChoices.selectedPreviewObject = part;
  // Called on the press, before any move has changed the part.
  PushUndo(false, false);
  state.dragKind = AdjustDrag::Move;
  state.pressPoint = at;
  state.lastOffset = {0, 0};
  state.moved = false;
  Repaint();
}

void AdjustMouseMove(float x, float y) {
  const int32_t item = UiChoices.selectedPreviewObject;
  switch (state.dragKind) {
    case AdjustDrag::Move: {
      gfx::Point d{x - state.pressPoint.x, y - state.pressPoint.y};
      if (!state.moved) {
        // A click that shakes by up to 3 DIPs moves nothing. After a press at 100, a pointer at
        // 104 only starts the move, and the next one at 106 shifts the part by 2.
        if (std::hypot(d.x, d.y) <= 3) return;
        // The part starts from here, not with a jump by the threshold.
        state.moved = true;
        state.lastOffset = d;
        return;
      }
      const float du = d.x - state.lastOffset.x, dv = d.y - state.lastOffset.y;
      state.lastOffset = d;
      // The card stands for a 900 × 506.25 DIP picture of the 16:9 frame.
      MoveSelectedObject((Mirrored() ? -du : du) / 900, dv * 1.7777778f / 900);
      return;
    }
    case AdjustDrag::Tilt: {
      float most = 0;
      if (item == 0) most = IsModelHeadActive() ? 180 : PhotoHead() ? 25 : 45;
      else if (item >= 1 && item <= 5) most = 30;
      else return;
      float t = std::atan2(-(y - state.dragCentre.y), x - state.dragCentre.x) - state.startAngle;
      // Takes the short way round where atan2 jumps: from 170 to -170 degrees the raw difference
      // is -340, which becomes 20.
      if (t > std::numbers::pi_v<float>) t -= 2 * std::numbers::pi_v<float>;
      if (t < -std::numbers::pi_v<float>) t += 2 * std::numbers::pi_v<float>;
      const float turned = t * Degrees;
      const float tilt = std::clamp(state.startTilt + (Mirrored() ? -turned : turned), -most, most);
      // RotateSelectedObject takes a change, not a target, so the present tilt is subtracted: a
      // target of 30 with the part at 25 turns it by 5 degrees, about 0.087 radians.
      RotateSelectedObject((tilt - GetAdjustItemFit(item).tilt) * std::numbers::pi_v<float> / 180);
      return;
    }
    case AdjustDrag::Size: {
      // Written as a negation so that a NaN size is turned away along with zero and negative ones.
      if (!(state.startSize > 0)) return;
      float low = 0, high = 0;
      if (item == 5) low = 0.6f, high = 1.5f;
      else if (item >= 1 && item <= 4) low = 0.5f, high = 1.6f;
      else if (item == 0 && IsModelHeadActive()) low = 0.3f, high = 3;
      else if (item == 0) low = 0.6f, high = 1.6f;
      else return;
      const float distance = std::max(4.0f, std::hypot(x - state.dragCentre.x, y - state.dragCentre.y));
      // The size follows the distance from the centre: starting at size 1 and 50 away, a pointer
      // 75 away asks for 1.5. A hat now at 1.2 is then scaled by 1.25.
      const float size = std::clamp(distance * state.startSize / state.startDistance, low, high);
      const float current = GetAdjustItemFit(item).size;
      if (current > 0) ScaleSelectedObject(size / current);
      return;
    }
    // Only a pointer without a drag gets here; the drag cases return, so the hovered part does not
    // change while one runs.
    default: break;
  }
  // The hover: the part under the pointer while it is over the card.
  const std::optional<HitRegion> region = FindHitRegion({x, y});
  const int32_t hovered = region && region->kind == ActionId::AdjustCard ? HitTestAdjustFigure(x, y) : -1;
  // Repaints only when the hovered part changes, not on every pointer move.
  if (hovered != state.hoveredPart) {
    state.hoveredPart = hovered;
    Repaint();
  }
}

void AdjustMouseUp() {
  state.dragKind = AdjustDrag::None;
  // The moves of a drag do not save by themselves; the settings are saved once, at the release.
  SaveSettings();
  Repaint();
}

bool AdjustMouseWheel(float x, float y, float notches) {
  if (!UiAdjustOpen() || !PointInRect(state.panel, x, y)) return false;
  // Content 500 high in a view of 300 scrolls from 0 to 200, so one notch down from 180 stops at
  // 200. Content that fits keeps the scroll at 0.
  state.scroll = std::clamp(state.scroll - notches * 40, 0.0f, std::max(0.0f, state.contentHeight - state.viewHeight));
  Repaint();
  // Taken even at the end of the range, so the wheel does not pass through to what lies behind the
  // panel.
  return true;
}

// Fills in the Adjust entries alone and leaves the rest of the set as it was. The entries share
// this file's single state, so there is one editor however often they are installed.
void InstallAdjustEditor(PanelServices& services) {
  services.openAdjustPanel = OpenAdjustPanel;
  services.closeAdjustPanel = CloseAdjustPanel;
  services.adjustMouseDown = AdjustMouseDown;
  services.adjustMouseMove = AdjustMouseMove;
  services.adjustMouseUp = AdjustMouseUp;
  services.adjustMouseWheel = AdjustMouseWheel;
  services.adjustDragging = [] { return state.dragKind != AdjustDrag::None; };
  services.drawAdjustPanel = DrawAdjustPanel;
  services.drawAdjustButton = DrawAdjustButton;
}
