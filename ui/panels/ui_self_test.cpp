// The timed UI self-test, armed by QV_ADJUST_OPEN at start-up: over its first seconds it
// selects a figure part, tilts it and tilts it back, writes window dumps, and at a chosen
// second drives the Adjust editor with mouse messages sent to the main window, logging one
// PASS or FAIL line per check. UI thread only.
#include "ui/panels/ui_self_test.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <numbers>
#include <thread>

#include "base/base.h"
#include "base/debug_switches.h"
#include "ui/choices.h"
#include "ui/panels/adjust_editor.h"
#include "ui/toolkit.h"

// Runs a scripted check of the Adjust editor inside the live program. ArmSelfTest resets the state
// and reads the debug switches; SelfTestTick then counts seconds from its first call and passes
// each one to SelfTestSecond, which does whatever is due at that second. The mouse test paints,
// looks up where parts and handles were drawn, sends mouse messages there and compares values and
// positions before and after. A paint has to come before such a lookup, because hit regions and
// handles are those of the last paint.
double (*SelfTestClock)() = [] { return NowMilliseconds(); };
int SelfTestWaitMs = 300;

namespace {


// The state of the one run. pick, tilt and mouseSecond come from the switches, while start, second
// and tiltBefore change as it goes. A pick of -1 selects nothing, and a start of 0 means that no
// tick has come yet.
struct SelfTest {
  bool armed = false;
  int32_t pick = -1;
  bool tiltSet = false;
  float tilt = 0;
  int32_t mouseSecond = 0;  // 0: the mouse test does not run
  double start = 0;
  int32_t second = 0;
  float tiltBefore = 0;
} test;

// The limit passed on is buffer - 1, so 8 asks for at most 7 units. buffer must be at least 1, as
// 0 would wrap round to a huge size.
std::string Variable(DebugSwitch id, size_t buffer) {
  return std::string(Utf16Prefix(DebugSwitchText(id), buffer - 1));
}

// Any other text, "head" included, gives 0, so a pick that is not empty ends up selecting some
// part. Upper and lower case matter.
int32_t PartFromName(const std::string& name) {
  if (name == "body") return 5;
  if (name == "hair") return 1;
  if (name == "hat") return 2;
  if (name == "glasses") return 3;
  if (name == "beard") return 4;
  return 0;
}

// The order has to match the numbers of PartFromName. A number out of range gives an empty string,
// which the log can still print.
const char* PartName(int32_t part) {
  static constexpr const char* Names[] = {"Head", "Hair", "Hat", "Glasses", "Beard", "Body"};
  return part >= 0 && part <= 5 ? Names[part] : "";
}

const char* Verdict(bool pass) { return pass ? "PASS" : "FAIL"; }

// An exception from drawing becomes a logged failure code, so one bad paint does not end the test.
// Only the check of the remade target reads the result.
HRESULT PaintNow() {
  try {
    return PaintMainWindowNow();
  } catch (const std::exception& error) {
    Log("window dump: drawing threw: %s", error.what());
    return E_FAIL;
  }
}

void Wait() { std::this_thread::sleep_for(std::chrono::milliseconds(SelfTestWaitMs)); }

void Down(gfx::Point p) { SendMainWindowMouse(513, p); }
void Move(gfx::Point p) { SendMainWindowMouse(512, p); }
void Up(gfx::Point p) { SendMainWindowMouse(514, p); }
void Click(gfx::Point p) {
  Down(p);
  Up(p);
}

float Distance(gfx::Point a, gfx::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Null when the editor has no piece for the part. The pointer leads into the editor's own list, so
// it is for immediate use.
const AdjustFigurePiece* Piece(int32_t part) {
  for (const AdjustFigurePiece& piece : AdjustEditor().pieces)
    if (piece.item == part) return &piece;
  return nullptr;
}

// Tells whether a press at p could take hold of a handle instead of what lies under it. The zones
// are squares: with the knob at 100,50 a point at 114,50 is near and one at 115,50 is not. Nothing
// is near while no handles are drawn.
bool NearAdjustHandle(gfx::Point p) {
  const AdjustEditorState& s = AdjustEditor();
  if (!s.handlesShown) return false;
  if (std::fabs(p.x - s.knob.x) <= 14 && std::fabs(p.y - s.knob.y) <= 14) return true;
  for (const gfx::Point& c : s.corners)
    if (std::fabs(p.x - c.x) <= 13 && std::fabs(p.y - c.y) <= 13) return true;
  return false;
}

// The piece's box is in fractions of the card, which is 1.12 times as high as wide. With a width
// of 200, a box from 0.25 to 0.75 both ways has its middle at 100,112 before the part's matrix
// moves it. A missing piece gives 0,0, so callers that need a real place must know that the piece
// exists.
gfx::Point AdjustPieceCentre(int32_t part) {
  const AdjustFigurePiece* piece = Piece(part);
  if (!piece) return {0, 0};
  const float w = AdjustEditor().cardWidth;
  return AdjustItemMatrix(part).TransformPoint(
      {(piece->box[0] + piece->box[2]) / 2 * w, (piece->box[1] + piece->box[3]) / 2 * w * 1.12f});
}

// Finds a point where a press really takes this part. The centre alone will not do, as another
// part may cover it or the piece may have a gap there, so the '1' cells of its rows are mapped
// onto the card and the usable one nearest the centre wins. On false, out is left as it was.
bool FindAdjustPiecePoint(int32_t part, gfx::Point& out) {
  const AdjustFigurePiece* piece = Piece(part);
  const AdjustEditorState& s = AdjustEditor();
  if (!piece || s.cardWidth < 1 || piece->rows.empty()) return false;
  const gfx::Matrix m = AdjustItemMatrix(part);
  const gfx::Point centre = AdjustPieceCentre(part);
  const gfx::Rect& card = s.cardBox;
  bool found = false;
  float best = 0;
  for (size_t l = 0; l < piece->rows.size(); ++l)
    for (size_t i = 0; i < piece->rows[l].size(); ++i) {
      if (piece->rows[l][i] != '1') continue;
      // The added half aims at the middle of a cell: with 50 columns and a card width of 200, cell
      // 10 gives 10.5 / 50 * 200 = 42.
      const gfx::Point p = m.TransformPoint({(i + 0.5f) / s.columns * s.cardWidth,
                                             (l + 0.5f) / s.rows * 1.12f * s.cardWidth});
      if (p.x < card.left + 2 || p.x > card.right - 2 || p.y < card.top + 2 || p.y > card.bottom - 2) continue;
      // The editor's own hit test decides, so a cell lying under another part is skipped, as is
      // one where the press would grab a handle.
      if (HitTestAdjustFigure(p.x, p.y) != part || NearAdjustHandle(p)) continue;
      const float d = Distance(p, centre);
      if (!found || d < best) {
        found = true;
        best = d;
        out = p;
      }
    }
  return found;
}

// Tries the card's corners, 6 in from the edges and the bottom ones first, and clicks the first
// that holds neither a piece nor a handle. The paint before it brings the layout up to date, the
// one after shows the outcome. When all four are taken it clicks nothing and returns false.
bool ClickEmptyCard() {
  PaintNow();
  const gfx::Rect& c = AdjustEditor().cardBox;
  for (const gfx::Point p : {gfx::Point{c.left + 6, c.bottom - 6}, gfx::Point{c.right - 6, c.bottom - 6},
                             gfx::Point{c.left + 6, c.top + 6}, gfx::Point{c.right - 6, c.top + 6}}) {
    if (HitTestAdjustFigure(p.x, p.y) >= 0 || NearAdjustHandle(p)) continue;
    Click(p);
    PaintNow();
    return true;
  }
  return false;
}

bool ClickAdjustReset() {
  PaintNow();
  const HitRegion* reset = nullptr;
  for (const HitRegion& r : HitRegions)
    if (r.kind == ActionId::ResetAdjust) reset = &r;
  if (!reset) return false;
  // Both coordinates are worked out before the click is sent, because reset points into
  // HitRegions, which a repaint fills anew.
  Click({(reset->left + reset->right) / 2, (reset->top + reset->bottom) / 2});
  PaintNow();
  return true;
}

// The picture centre of a part in output pixels, x as the preview shows it; false without a box.
bool PictureCentre(int32_t part, gfx::Point& out) {
  RefreshPreviewObjects();
  const ObjectBox* box = FindPreviewObject(part);
  if (!box) return false;
  // The box edges are fractions of the picture: left 0.2 and right 0.4 give 384, or 896 when
  // mirrored. Without the flip, x would run against the pointer's direction in a mirrored preview.
  float x = (box->left + box->right) / 2 * 1280;
  if (UiChoices.mirrorPreview) x = 1280 - x;
  out = {x, (box->top + box->bottom) / 2 * 720};
  return true;
}

// Compares with tolerances because the values pass through float arithmetic. The tilt limit is
// 0.001 degrees, so a change of 0.01 already counts.
bool SameFit(const AdjustFit& a, const AdjustFit& b) {
  return std::fabs(a.size - b.size) < 1e-4f && std::fabs(a.tilt - b.tilt) < 1e-3f && std::fabs(a.x - b.x) < 1e-5f &&
         std::fabs(a.y - b.y) < 1e-5f;
}

// Callers pass 0 for no dump. The request has to be set before the paint that is to answer it.
void RequestDump(int32_t number) {
  if (UiGraphics.windowDumpPrefix.empty() || number == 0) return;
  UiGraphics.windowDumpRequest = number;
  PaintNow();
}

// Puts one part through a drag, a corner pull and a knob turn, each with its own verdict. They
// build on one another: the drag selects the part, which brings up the handles that the other two
// need, and either gives up if these are not shown. Neither travel may be 0, since the piece must
// move the pointer's way on both axes to pass.
void AdjustDragCheck(int32_t part, int32_t dumpA, int32_t dumpB, float travelX, float travelY) {
  const char* name = PartName(part);
  ClickEmptyCard();
  gfx::Point P;
  if (!FindAdjustPiecePoint(part, P)) {
    Log("adjust mouse: %s: FAIL, no place on the card to press it", name);
    return;
  }
  // The other part is the control that must not move: the body, or the head while the body is
  // dragged.
  const int32_t other = part == 5 ? 0 : 5;
  const AdjustFit fitBefore = GetAdjustItemFit(part), otherBefore = GetAdjustItemFit(other);
  const gfx::Point c0 = AdjustPieceCentre(part);
  gfx::Point pictureBefore, otherPictureBefore;
  Wait();
  const bool seenBefore = PictureCentre(part, pictureBefore);
  Wait();
  const bool otherSeenBefore = PictureCentre(other, otherPictureBefore);

  Down(P);
  const bool took = UiChoices.selectedPreviewObject == part && AdjustEditor().dragKind == AdjustDrag::Move;
  // About 2.2 pt of travel, still inside the 3 pt in which the piece has to stay where it is.
  Move({P.x + 2, P.y + 1});
  const float first = Distance(AdjustPieceCentre(part), c0);
  std::vector<float> steps;
  std::string stepText;
  gfx::Point last = AdjustPieceCentre(part), end = P;
  // Six equal moves, measured one by one so that a jump shows up: a travel of 30,18 makes steps of
  // 5,3.
  for (int i = 1; i <= 6; ++i) {
    end = {P.x + i * travelX / 6, P.y + i * travelY / 6};
    Move(end);
    const gfx::Point now = AdjustPieceCentre(part);
    const float step = Distance(now, last);
    last = now;
    // A step that moved nothing is kept out of the evenness check but still appears in the logged
    // text.
    if (step > 0.001f) steps.push_back(step);
    char text[32];
    std::snprintf(text, sizeof text, "%s%.2f", i == 1 ? "" : " ", step);
    stepText += text;
  }
  Up(end);
  const AdjustFit fitAfter = GetAdjustItemFit(part), otherAfter = GetAdjustItemFit(other);
  const gfx::Point c1 = AdjustPieceCentre(part);
  gfx::Point pictureAfter, otherPictureAfter;
  Wait();
  const bool seenAfter = PictureCentre(part, pictureAfter);
  Wait();
  const bool otherSeenAfter = PictureCentre(other, otherPictureAfter);

  const float moveX = c1.x - c0.x, moveY = c1.y - c0.y;
  bool even = !steps.empty();
  if (even) {
    std::vector<float> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    const float median = sorted[sorted.size() / 2];
    // Neither the first step nor the largest may exceed the median by more than a quarter. With
    // steps of 5.8 the limit is 7.26, so a piece that makes up the held-back start in one leap
    // fails.
    even = steps.front() <= 1.25f * median + 0.01f && sorted.back() <= 1.25f * median + 0.01f;
  }
  const bool otherSame = SameFit(otherBefore, otherAfter);
  const bool pass = took && moveX * travelX > 0 && moveY * travelY > 0 && first < 0.01f && even &&
                    std::fabs(fitAfter.size - fitBefore.size) < 1e-4f && std::fabs(fitAfter.tilt - fitBefore.tilt) < 1e-3f &&
                    otherSame;
  Log("adjust mouse: %s drag %s | pressed at %.1f,%.1f took=%d | pointer travel %.1f,%.1f | piece travel on the card "
      "%.2f,%.2f (inside the first 3 pt: %.2f; each step: %s; pointer step %.2f) | value x %.4f -> %.4f, y %.4f -> "
      "%.4f | size %.3f -> %.3f, tilt %.2f -> %.2f",
      name, Verdict(pass), P.x, P.y, took ? 1 : 0, travelX, travelY, moveX, moveY, first, stepText.c_str(),
      std::hypot(travelX, travelY) / 6, fitBefore.x, fitAfter.x, fitBefore.y, fitAfter.y, fitBefore.size,
      fitAfter.size, fitBefore.tilt, fitAfter.tilt);
  // What the live picture shows is only logged; it has no part in the verdict.
  const bool seen = seenBefore && seenAfter;
  const bool sameWay = seen && (pictureAfter.x - pictureBefore.x) * travelX > 0 && (pictureAfter.y - pictureBefore.y) * travelY > 0;
  const bool otherSeen = otherSeenBefore && otherSeenAfter;
  Log("adjust mouse: %s drag, live picture (as shown): piece %.0f,%.0f -> %.0f,%.0f (%s, same way as the pointer: %s) "
      "| %s values %s (x %.4f -> %.4f, y %.4f -> %.4f), in the picture %.0f,%.0f -> %.0f,%.0f (%s)",
      name, pictureBefore.x, pictureBefore.y, pictureAfter.x, pictureAfter.y, seen ? "seen" : "NOT seen",
      sameWay ? "yes" : "NO", PartName(other), otherSame ? "unchanged" : "CHANGED", otherBefore.x, otherAfter.x,
      otherBefore.y, otherAfter.y, otherPictureBefore.x, otherPictureBefore.y, otherPictureAfter.x,
      otherPictureAfter.y, otherSeen ? "seen" : "NOT seen");
  RequestDump(dumpA);
  PaintNow();

  // A corner pulled 20 pt outward.
  const AdjustEditorState& s = AdjustEditor();
  if (!s.handlesShown || UiChoices.selectedPreviewObject != part) {
    Log("adjust mouse: %s corner FAIL, no box drawn (picked %d)", name, UiChoices.selectedPreviewObject);
    return;
  }
  const gfx::Rect& card = s.cardBox;
  int chosen = -1;
  // Starting below zero lets the first corner on the card be taken whatever its distance.
  float far = -1;
  for (int i = 0; i < 4; ++i) {
    const gfx::Point c = s.corners[static_cast<size_t>(i)];
    if (c.x < card.left || c.x > card.right || c.y < card.top || c.y > card.bottom) continue;
    const float d = Distance(c, s.centre);
    if (d > far) {
      far = d;
      chosen = i;
    }
  }
  if (chosen < 0) {
    Log("adjust mouse: %s corner FAIL, no corner of its box is on the card", name);
    return;
  }
  // Copied out of s, which is a live reference: the handles move during the pull, while the
  // gesture is measured from where they stood at its start.
  const gfx::Point corner = s.corners[static_cast<size_t>(chosen)], middle = s.centre;
  // At least 1, so that a corner lying on the middle does not cause a division by zero.
  const float d = std::max(1.0f, Distance(corner, middle));
  const gfx::Point unit{(corner.x - middle.x) / d, (corner.y - middle.y) / d};
  const AdjustFit sizeBefore = GetAdjustItemFit(part);
  Down(corner);
  // Read between the press and the release, while the drag is in progress.
  const bool tookCorner = s.dragKind == AdjustDrag::Size;
  const gfx::Point pulled{corner.x + 20 * unit.x, corner.y + 20 * unit.y};
  Move({corner.x + 10 * unit.x, corner.y + 10 * unit.y});
  Move(pulled);
  Up(pulled);
  const AdjustFit sizeAfter = GetAdjustItemFit(part);
  PaintNow();
  const float cornerEnd = Distance(s.corners[static_cast<size_t>(chosen)], pulled);
  const bool head3d = part == 0 && IsModelHeadActive();
  const float most = head3d ? 3 : part == 5 ? 1.5f : 1.6f;
  // The size should grow with the distance from the middle: at 80 pt and size 1.0, pulling 20 pt
  // further gives 1.25, unless the part's limit is lower.
  const float expected = std::min(most, sizeBefore.size * (d + 20) / d);
  // The corner has to end within 1.5 pt of the pointer, except where the size is at its limit or
  // above 1.6. Place and tilt must not have changed.
  const bool cornerPass = tookCorner && sizeAfter.size > sizeBefore.size && std::fabs(sizeAfter.size - expected) < 0.02f &&
                          (cornerEnd < 1.5f || sizeAfter.size >= most - 0.001f || sizeAfter.size > 1.6f) &&
                          std::fabs(sizeAfter.x - sizeBefore.x) < 1e-5f && std::fabs(sizeAfter.y - sizeBefore.y) < 1e-5f &&
                          std::fabs(sizeAfter.tilt - sizeBefore.tilt) < 1e-3f;
  Log("adjust mouse: %s corner %s | took=%d | corner %.1f pt from the middle, pulled 20 pt out | size %.3f -> %.3f "
      "(expected %.3f, most %.2f) | the corner ended %.2f pt from the pointer | x %.4f -> %.4f, y %.4f -> %.4f, tilt "
      "%.2f -> %.2f",
      name, Verdict(cornerPass), tookCorner ? 1 : 0, d, sizeBefore.size, sizeAfter.size, expected, most, cornerEnd,
      sizeBefore.x, sizeAfter.x, sizeBefore.y, sizeAfter.y, sizeBefore.tilt, sizeAfter.tilt);
  PaintNow();

  // The knob turned 15 degrees clockwise round the box's middle.
  if (!s.handlesShown || UiChoices.selectedPreviewObject != part) {
    Log("adjust mouse: %s knob FAIL, no box drawn (picked %d)", name, UiChoices.selectedPreviewObject);
    return;
  }
  const gfx::Point K = s.knob, A = s.knobAnchor, M = s.centre;
  const bool held = Distance(K, A) > 0.02f;
  const float r = Distance(M, K), a0 = std::atan2(K.y - M.y, K.x - M.x);
  const float anchorAngle0 = std::atan2(A.y - M.y, A.x - M.x);
  const AdjustFit tiltBefore = GetAdjustItemFit(part);
  Down(K);
  const bool tookKnob = s.dragKind == AdjustDrag::Tilt;
  gfx::Point at = K;
  for (const float step : {5.0f, 10.0f, 15.0f}) {
    // Each angle is measured from the start, so the turn ends at 15 degrees, not at the sum of the
    // steps. With y growing downwards, a larger angle is clockwise on the screen.
    const float a = a0 + step * std::numbers::pi_v<float> / 180;
    at = {M.x + r * std::cos(a), M.y + r * std::sin(a)};
    Move(at);
  }
  Up(at);
  const AdjustFit tiltAfter = GetAdjustItemFit(part);
  PaintNow();
  // Measured at the anchor, as the knob itself may be held back at the card's edge. The difference
  // of two such angles can be a full turn off: from 175 to -170 it is -345, and adding 360 gives
  // the true 15.
  float turned = (std::atan2(s.knobAnchor.y - M.y, s.knobAnchor.x - M.x) - anchorAngle0) * 180 / std::numbers::pi_v<float>;
  if (turned > 180) turned -= 360;
  if (turned < -180) turned += 360;
  // A knob held away from its anchor cannot follow the pointer, so its distance then counts as 0
  // and the other conditions decide.
  const bool compared = !held && Distance(s.knob, s.knobAnchor) <= 0.02f;
  const float knobEnd = compared ? Distance(s.knob, at) : 0;
  // The sign of the expected tilt depends on the mirror: the same clockwise turn on the screen
  // adds 15 in a mirrored preview and takes 15 away otherwise.
  const float expectedTilt = UiChoices.mirrorPreview ? 15 : -15;
  const bool knobPass = tookKnob && std::fabs((tiltAfter.tilt - tiltBefore.tilt) - expectedTilt) < 1 &&
                        std::fabs(turned - 15) < 1.5f && knobEnd < 1.5f &&
                        std::fabs(tiltAfter.size - tiltBefore.size) < 1e-4f && std::fabs(tiltAfter.x - tiltBefore.x) < 1e-5f &&
                        std::fabs(tiltAfter.y - tiltBefore.y) < 1e-5f;
  Log("adjust mouse: %s knob %s | took=%d | pointer 15.0 degrees clockwise round the box's middle (radius %.1f pt) | "
      "tilt value %.2f -> %.2f (change %.2f, expected %.1f with mirror %d) | the drawn box turned %.2f degrees "
      "clockwise, the knob ended %.2f pt from the pointer%s | size %.3f -> %.3f, x %.4f -> %.4f, y %.4f -> %.4f",
      name, Verdict(knobPass), tookKnob ? 1 : 0, r, tiltBefore.tilt, tiltAfter.tilt, tiltAfter.tilt - tiltBefore.tilt,
      expectedTilt, UiChoices.mirrorPreview ? 1 : 0, turned, knobEnd,
      compared ? "" : " (not compared: the knob is held on the card, it would stand past the tray's edge)",
      tiltBefore.size, tiltAfter.size, tiltBefore.x, tiltAfter.x, tiltBefore.y, tiltAfter.y);
  RequestDump(dumpB);
}

// The head's and the body's values as the reset checks read them.
AdjustFit HeadValues() { return GetAdjustItemFit(0); }
AdjustFit BodyValues() { return GetAdjustItemFit(5); }
AdjustFit HatValues() { return GetAdjustItemFit(2); }
// The defaults are those of a newly made AdjustFit, so this check follows if they change.
bool AtDefault(const AdjustFit& f) { return SameFit(f, AdjustFit{}); }

// The order matters: the drags come first and move the parts off their defaults, which gives the
// Reset checks something to undo. A part that is not present gets no drag check.
void AdjustMouseTest() {
  PaintNow();
  RefreshPreviewObjects();
  const AdjustEditorState& s = AdjustEditor();
  Log("adjust mouse: start | card %.0f x %.0f pt at %.0f,%.0f | mirror %d | 3D head %d | in the tray: head %d, hat %d, "
      "glasses %d, hair %d, beard %d, body %d",
      s.cardBox.right - s.cardBox.left, s.cardBox.bottom - s.cardBox.top, s.cardBox.left, s.cardBox.top,
      UiChoices.mirrorPreview ? 1 : 0, IsModelHeadActive() ? 1 : 0, IsPreviewObjectPresent(0) ? 1 : 0,
      IsPreviewObjectPresent(2) ? 1 : 0, IsPreviewObjectPresent(3) ? 1 : 0, IsPreviewObjectPresent(1) ? 1 : 0,
      IsPreviewObjectPresent(4) ? 1 : 0, IsPreviewObjectPresent(5) ? 1 : 0);
  if (IsPreviewObjectPresent(0)) {
    if (IsModelHeadActive()) AdjustDragCheck(0, 101, 103, 30, 18);
    else AdjustDragCheck(0, 101, 103, 12, 8);
  }
  if (IsPreviewObjectPresent(5)) AdjustDragCheck(5, 0, 0, 30, 18);
  if (IsPreviewObjectPresent(2)) AdjustDragCheck(2, 0, 0, 30, 18);

  // An empty place of the card lets go; a part picks it.
  ClickEmptyCard();
  // Three readings: none picked (negative), the head (0), none again. The first one shows that the
  // 0 comes from the click and not from an earlier selection.
  const int32_t a = UiChoices.selectedPreviewObject;
  gfx::Point head;
  if (FindAdjustPiecePoint(0, head)) Click(head);
  const int32_t b = UiChoices.selectedPreviewObject;
  const bool clicked = ClickEmptyCard();
  const int32_t c = UiChoices.selectedPreviewObject;
  Log("adjust mouse: empty click %s | picked %d after a first empty click, %d after a click on the head, %d after a "
      "click on the empty card (clicked=%d)",
      Verdict(a < 0 && b == 0 && c < 0 && clicked), a, b, c, clicked ? 1 : 0);

  // Reset with the head picked puts only the head back.
  PaintNow();
  if (FindAdjustPiecePoint(0, head)) Click(head);
  // The body is read as well, because a Reset that reached beyond the head would show as a change
  // in it.
  const AdjustFit headBefore = HeadValues(), bodyBefore = BodyValues();
  bool pressed = ClickAdjustReset();
  const AdjustFit headAfter = HeadValues(), bodyAfter = BodyValues();
  const bool bodySame = SameFit(bodyBefore, bodyAfter);
  Log("adjust mouse: Reset (head picked) %s | pressed=%d | head size %.3f tilt %.2f x %.4f y %.4f -> size %.3f tilt "
      "%.2f x %.4f y %.4f | body %s (size %.3f tilt %.2f x %.4f y %.4f)",
      Verdict(pressed && UiChoices.selectedPreviewObject == 0 && AtDefault(headAfter) && bodySame), pressed ? 1 : 0,
      headBefore.size, headBefore.tilt, headBefore.x, headBefore.y, headAfter.size, headAfter.tilt, headAfter.x,
      headAfter.y, bodySame ? "unchanged" : "CHANGED", bodyAfter.size, bodyAfter.tilt, bodyAfter.x, bodyAfter.y);

  // Reset with nothing picked puts the body and the hat back.
  ClickEmptyCard();
  const AdjustFit body0 = BodyValues(), hat0 = HatValues();
  pressed = ClickAdjustReset();
  const AdjustFit body1 = BodyValues(), hat1 = HatValues();
  Log("adjust mouse: Reset (nothing picked) %s | pressed=%d | body size %.3f tilt %.2f x %.4f y %.4f -> size %.3f tilt "
      "%.2f x %.4f y %.4f | hat size %.3f tilt %.2f x %.4f y %.4f -> size %.3f tilt %.2f x %.4f y %.4f",
      Verdict(pressed && AtDefault(body1) && AtDefault(hat1)), pressed ? 1 : 0, body0.size, body0.tilt, body0.x,
      body0.y, body1.size, body1.tilt, body1.x, body1.y, hat0.size, hat0.tilt, hat0.x, hat0.y, hat1.size, hat1.tilt,
      hat1.x, hat1.y);

  // The drawing target made again: the figure's pictures follow it.
  const int32_t t0 = UiGraphics.renderTargetGeneration, p0 = s.picturesGeneration;
  // One discard must raise the target's number by exactly one, with the pictures made again for
  // it: from 4 and 4 to 5 and 5. The second paint would reveal a target that is remade each time,
  // as the number would then reach 6.
  DiscardDeviceResources();
  const HRESULT e1 = PaintNow();
  const HRESULT e2 = PaintNow();
  int pictures = 0;
  for (const AdjustFigurePiece& piece : s.pieces) pictures += piece.picture.Empty() ? 0 : 1;
  const int32_t t1 = UiGraphics.renderTargetGeneration, p1 = s.picturesGeneration;
  Log("adjust mouse: target remade %s | target %d -> %d, pictures made for %d -> %d, %d of 7 pictures | drawn %08X, then "
      "%08X",
      Verdict(t1 == t0 + 1 && p1 == t1 && p0 == t0 && pictures == 7 && e1 == S_OK && e2 == S_OK), t0, t1, p0, p1,
      pictures, static_cast<unsigned>(e1), static_cast<unsigned>(e2));
  Log("adjust mouse: done");
}

// The count goes up first, so the first second is 1. Actions are matched by equality and so run
// once at their second: picks at 3 and 9, dumps at 6 and 13, the tilt at 10 and its return at 16.
void SelfTestSecond() {
  ++test.second;
  if (test.mouseSecond > 0 && test.mouseSecond == test.second) AdjustMouseTest();
  if (!UiGraphics.windowDumpPrefix.empty() && (test.second == 6 || test.second == 13)) {
    UiGraphics.windowDumpRequest = test.second;
    Log("window dump: second %d", test.second);
    PaintNow();
  }
  // The repeat at 9 brings the selection back in case it changed, just before the tilt at 10 acts
  // on whatever is selected.
  if (test.pick >= 0 && (test.second == 3 || test.second == 9)) {
    UiChoices.selectedPreviewObject = test.pick;
    if (ui::Window* window = PanelWindow()) window->Invalidate();
  }
  const int32_t selected = UiChoices.selectedPreviewObject;
  const bool figurePart = selected >= 0 && selected <= 5;
  if (test.tiltSet && test.second == 10 && figurePart) {
    test.tiltBefore = GetAdjustItemFit(selected).tilt;
    // The test's tilt never reaches the settings file.
    SaveSuppressed = true;
    // The call takes a turn in radians, not a target: going from 5 to 20 degrees passes 15
    // degrees, about 0.262.
    RotateSelectedObject((test.tilt - test.tiltBefore) * std::numbers::pi_v<float> / 180);
  }
  if (SaveSuppressed && test.tiltSet && test.second == 16 && figurePart) {
    SaveSuppressed = false;
    // The way back is worked out from the tilt as it is now, not by reversing the first turn, so
    // it still aims at tiltBefore if that turn came out differently.
    RotateSelectedObject((test.tiltBefore - GetAdjustItemFit(selected).tilt) * std::numbers::pi_v<float> / 180);
    SaveSettings();
  }
}

}  // namespace

void ArmSelfTest() {
  test = SelfTest{};
  // Without this switch the fresh state stays disarmed, and the ticks do nothing.
  if (Variable(DebugSwitch::AdjustOpen, 8).empty()) return;
  test.armed = true;
  OpenAdjustPanel();
  AdjustEditor().stamp = AdjustClock() - 1000;  // fully shown at once
  if (const std::string pick = Variable(DebugSwitch::AdjustPick, 16); !pick.empty()) test.pick = PartFromName(pick);
  if (const std::string tilt = Variable(DebugSwitch::AdjustTilt, 16); !tilt.empty()) {
    test.tiltSet = true;
    // Text that is not a number reads as 0, which asks for an upright part. strtof also accepts
    // "nan" and "inf", and these cancel the tilt.
    test.tilt = std::strtof(tilt.c_str(), nullptr);
    if (!std::isfinite(test.tilt)) test.tiltSet = false;
  }
  if (const std::string file = Variable(DebugSwitch::AdjustFile, 260); !file.empty()) PlayVideoFileAsSource(file);
  if (const std::string dump = Variable(DebugSwitch::AdjustDump, 260); !dump.empty()) {
    UiGraphics.windowDumpPrefix = dump;
    DiscardDeviceResources();
  }
  // Text without a number, or with one below 1, becomes second 1, so any value that is not empty
  // runs the mouse test.
  if (const std::string mouse = Variable(DebugSwitch::AdjustMouse, 16); !mouse.empty())
    test.mouseSecond = std::max(1, static_cast<int32_t>(std::strtol(mouse.c_str(), nullptr, 10)));
  // Only whether the switch has text matters here; the model chosen has a fixed name.
  if (const std::string model = Variable(DebugSwitch::AdjustModel, 260); !model.empty()) {
    UiChoices.faceKind = MyFace;
    UiChoices.model = "adjusttest";
    ApplyChoices();
  }
}

void SelfTestTick() {
  if (!test.armed) return;
  const double now = SelfTestClock();
  // The seconds count from the first tick, not from the arming, so a slow start-up uses none of
  // them up.
  if (test.start == 0) test.start = now;
  // At most one second a tick: a late tick catches up over the next ones.
  if (now - test.start >= 1000) {
    // Moving on by a whole second instead of to now keeps the time owed: with start at 1000 and a
    // tick at 3500, start becomes 2000 and the next tick runs another second.
    test.start += 1000;
    SelfTestSecond();
  }
}

bool SelfTestArmed() { return test.armed; }

void InstallUiSelfTest(PanelServices& services) {
  services.armSelfTest = ArmSelfTest;
  services.selfTestTick = SelfTestTick;
}
