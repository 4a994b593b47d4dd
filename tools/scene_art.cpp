// Draws the built-in props, the room visitor and the torso as vector art with Cairo and
// writes them the way the pack readers take them: a JSON description, and per animation
// either a PNG picture sheet (frames row by row) or an MP4 clip of double height, the colour
// picture over its opacity as a grey picture, encoded by ffmpeg.
//
//   qv-scene-art <program folder>
//
// Props: "robot" (a walking clip with its feet), "dog" (a clip), "plant" and "balloon"
// (sheets). Visitor: "bird", a full-picture clip in which a bird flies in, hops and flies
// off, with its feet while it stands. Torso: "body_builder", with its head point and drawn
// arms, an idle and an explain clip and shrug and celebrate sheets.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/cairo_art.h"
#include "tools/jpeg_art.h"

// Each frame is drawn from its frame number alone, so the same drawer serves a clip or sheet and
// the thumbnail. DrawFrame clears a reusable surface and runs the drawer on it; WriteSheet then
// copies that surface into a grid, while WriteClip splits its colour from its opacity and feeds
// both to the process that StartEncoder launched. The feet lists come from the same pose functions
// as the pictures, so a changed pose moves both. Sizes, counts and rates in the JSON texts are
// written out by hand and have to follow the constants. main runs each writer even after an
// earlier one failed.
extern char** environ;

namespace {

namespace fs = std::filesystem;

using namespace art;

using FrameDrawer = std::function<void(cairo_t*, int frame)>;

// Only adds to the path; the caller fills or strokes it. The four arcs run clockwise from the top
// right corner, and cairo_arc itself draws the straight side from the end of one arc to the start
// of the next. The radius must be at most half the shorter side, or the corners overlap.
void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Without a new sub-path, a current point left by earlier drawing would be joined to the first
  // arc by a stray line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -Pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, Pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, Pi / 2, Pi);
  cairo_arc(cr, x + r, y + r, r, Pi, 1.5 * Pi);
  cairo_close_path(cr);
}

// A thick round-capped stroke from a to b.
void Limb(cairo_t* cr, double ax, double ay, double bx, double by, double width, Rgb colour) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // The outline is a wider, darker stroke laid under the real one: width 20 is stroked at 24
  // first, which leaves a 2 pixel rim all round. Stroking consumes the path, so the line is built
  // twice. The round cap and the last width stay set on the context afterwards.
  cairo_set_line_width(cr, width + 4);
  SetColour(cr, colour.Scaled(0.45));
  cairo_move_to(cr, ax, ay);
  cairo_line_to(cr, bx, by);
  cairo_stroke(cr);
  cairo_set_line_width(cr, width);
  SetColour(cr, colour);
  cairo_move_to(cr, ax, ay);
  cairo_line_to(cr, bx, by);
  cairo_stroke(cr);
}

Surface NewSurface(int width, int height) {
  // This format keeps colour premultiplied by opacity in one 32-bit word per pixel, which
  // WriteClip has to undo before encoding.
  return Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
}

// Each frame gets a fresh context, so line widths, caps and transforms set by one frame cannot
// leak into the next.
void DrawFrame(cairo_surface_t* surface, const FrameDrawer& draw, int frame) {
  const Context cr(cairo_create(surface));
  // Callers reuse one surface for all frames, so the last frame must be wiped to full
  // transparency. Painting with the normal operator would leave it showing through.
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr.get());
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_GOOD);
  draw(cr.get(), frame);
}

// Frame i at column i mod cols, row i div cols.
bool WriteSheet(const fs::path& path, int width, int height, int count, int cols, const FrameDrawer& draw) {
  // Rounds up, so a part-filled last row still gets its space: 12 frames in 6 columns give (12 +
  // 5) / 6 = 2 rows, and 13 would give 3.
  const int rows = (count + cols - 1) / cols;
  const Surface sheet = NewSurface(width * cols, height * rows);
  const Surface cell = NewSurface(width, height);
  const Context cr(cairo_create(sheet.get()));
  for (int i = 0; i < count; ++i) {
    DrawFrame(cell.get(), draw, i);
    // The paint covers the whole sheet, but a surface source is transparent outside its own
    // bounds, so the cells drawn before stay as they are. With 6 columns, frame 7 lands at column
    // 1, row 1.
    cairo_set_source_surface(cr.get(), cell.get(), (i % cols) * width, (i / cols) * height);
    cairo_paint(cr.get());
  }
  return WritePng(path, sheet.get(), "scene art");
}

// Runs ffmpeg with an argument list (no shell), its standard input from a pipe; returns the
// pipe's write end and the process, or -1.
int StartEncoder(const std::vector<std::string>& arguments, pid_t& process) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
  // The child must not keep the write end. If it did, ffmpeg would hold its own input open and
  // never see the end of the stream.
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  std::vector<char*> argv;
  // The pointers refer to the strings in the argument list, which outlives the spawn call. The
  // cast is needed because the call takes non-const pointers; the list must end with a null.
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Looks the program up on the PATH and returns an error number directly instead of setting
  // errno. `process` is meaningful only when this is 0.
  const int failed = posix_spawnp(&process, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has no use for the read end, whether or not the start worked. On success the caller
  // owns the write end and must close it and then wait for the process.
  close(pipeEnds[0]);
  if (failed != 0) {
    close(pipeEnds[1]);
    std::fprintf(stderr, "scene art: cannot start ffmpeg\n");
    return -1;
  }
  return pipeEnds[1];
}

// The colour picture (straight, not premultiplied) over its opacity as grey, H.264.
bool WriteClip(const fs::path& path, int width, int height, int count, double fps, const FrameDrawer& draw) {
  pid_t process = 0;
  // The input options describe the raw bytes built below: four bytes a pixel in blue, green, red,
  // opacity order, and twice the frame height. They stand before "-i" because ffmpeg applies
  // options to the file that follows them. The yuv420p output halves the colour resolution both
  // ways, so width and doubled height must be even.
  const int input = StartEncoder({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "bgra",
                                  "-s", std::to_string(width) + "x" + std::to_string(2 * height), "-r",
                                  std::to_string(fps), "-i", "-", "-c:v", "libx264", "-preset", "medium", "-crf", "14",
                                  "-pix_fmt", "yuv420p", "-movflags", "+faststart", path.string()},
                                 process);
  if (input < 0) return false;
  const Surface cell = NewSurface(width, height);
  // Holds one double-height picture without row padding. For the robot that is 240 × 320 × 2 × 4 =
  // 614400 bytes, sent once per frame.
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 2 * 4);
  bool written = true;
  for (int i = 0; i < count && written; ++i) {
    DrawFrame(cell.get(), draw, i);
    // Cairo requires a flush before the pixels are read directly, so that pending drawing has
    // reached memory.
    cairo_surface_flush(cell.get());
    const uint8_t* data = cairo_image_surface_get_data(cell.get());
    const int stride = cairo_image_surface_get_stride(cell.get());
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Cairo's rows may be longer than width × 4 bytes, so the source steps by the stride while
        // the packed picture steps by the width.
        const uint8_t* p = data + static_cast<size_t>(y) * stride + x * 4;
        uint8_t* colour = picture.data() + (static_cast<size_t>(y) * width + x) * 4;
        uint8_t* opacity = picture.data() + (static_cast<size_t>(y + height) * width + x) * 4;
        const int a = p[3];
        // Divides the opacity back out, rounding to nearest: a stored 64 at opacity 128 gives (64
        // × 255 + 64) / 128 = 128. Fully transparent pixels become black, which also avoids
        // dividing by zero.
        for (int c = 0; c < 3; ++c) colour[c] = a ? static_cast<uint8_t>(std::min(255, (p[c] * 255 + a / 2) / a)) : 0;
        colour[3] = 255;
        // Equal blue, green and red make grey, so the opacity survives in a video format that
        // carries no alpha. The same pixel sits exactly `height` rows lower than its colour.
        opacity[0] = opacity[1] = opacity[2] = static_cast<uint8_t>(a);
        opacity[3] = 255;
      }
    }
    size_t done = 0;
    // A pipe may take only part of a buffer per call, so the loop goes on from where the last
    // write stopped. A failed write ends this loop and, through `written`, the frame loop too.
    while (done < picture.size()) {
      const ssize_t n = write(input, picture.data() + done, picture.size() - done);
      if (n <= 0) {
        written = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  // Must come before the wait: ffmpeg finishes the file only when its input ends, so waiting first
  // would leave both processes waiting for each other.
  close(input);
  int status = 0;
  // Runs after a failed write as well, so the child is always collected.
  waitpid(process, &status, 0);
  // Success needs all three: all frames delivered, a normal exit rather than a signal, and exit
  // code 0.
  if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "scene art: ffmpeg could not write %s\n", path.c_str());
    return false;
  }
  return true;
}

bool WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // One test covers a failed open too, since writing to a stream that did not open leaves it in
  // the failed state.
  if (out) return true;
  std::fprintf(stderr, "scene art: cannot write %s\n", path.c_str());
  return false;
}

// One decimal keeps the per-frame lists short; 54.18 becomes "54.2".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// ---------------------------------------------------------------------------------------
// The walking robot: side-on, facing right, one second a step cycle.

constexpr int RobotW = 240, RobotH = 320, RobotFrames = 24;
constexpr double RobotGround = 312;

struct RobotLeg {
  double hipX, hipY, kneeX, kneeY, footX, footY;
};

// Solves one leg from its phase: a 48 pixel thigh and a 46 pixel shin, with angles measured from
// straight down and positive ones pointing forward. The lift turns the thigh forward by half its
// value and the shin back by all of it, which bends the knee. At phase 0 with the hip at (120,
// 204) the knee is near (131.9, 250.5) and the foot near (109.8, 290.9); at phase Pi the leg hangs
// straight and the foot is at (120, 298).
RobotLeg RobotLegAt(double phase, double hipX, double hipY) {
  const double swing = 0.42 * std::sin(phase);
  const double lift = std::max(0.0, std::cos(phase)) * 0.5;  // the knee bends while the leg comes forward
  RobotLeg leg{hipX, hipY, 0, 0, 0, 0};
  leg.kneeX = hipX + 48 * std::sin(swing + lift * 0.5);
  leg.kneeY = hipY + 48 * std::cos(swing + lift * 0.5);
  leg.footX = leg.kneeX + 46 * std::sin(swing - lift);
  // The foot point stays at least 8 pixels above the ground line, since the shoe drawn round it
  // reaches below the point.
  leg.footY = std::min(RobotGround - 8, leg.kneeY + 46 * std::cos(swing - lift));
  return leg;
}

void DrawRobot(cairo_t* cr, int frame) {
  // Frame 24 would equal frame 0, so the clip loops without showing one pose twice. This holds as
  // long as each motion uses a whole multiple of `p`, or its absolute sine.
  const double p = 2 * Pi * frame / RobotFrames;
  // The absolute value gives two rises per cycle, one for each step. Hips, body, head and arms
  // subtract it so that they move up together.
  const double bob = 3 * std::fabs(std::sin(p));
  const Rgb steel{0.62, 0.7, 0.82}, steelDark{0.28, 0.33, 0.45}, joint{0.35, 0.38, 0.46};
  const double hipY = 204 - bob;
  // `shade` darkens the whole limb, so one function draws both the near and the far leg.
  auto leg = [&](double phase, double shade) {
    const RobotLeg l = RobotLegAt(phase, 120, hipY);
    Limb(cr, l.hipX, l.hipY, l.kneeX, l.kneeY, 20, steel.Scaled(shade));
    Limb(cr, l.kneeX, l.kneeY, l.footX, l.footY, 18, steel.Scaled(shade));
    SetColour(cr, joint.Scaled(shade));
    EllipsePath(cr, l.kneeX, l.kneeY, 11, 11);
    cairo_fill(cr);
    RoundedRectPath(cr, l.footX - 14, l.footY - 4, 40, 14, 6);
    FillShaded(cr, l.footX, l.footY, 24, steel.Scaled(shade), steelDark.Scaled(shade), 2);
  };
  auto arm = [&](double phase, double shade) {
    const double a = 0.5 * std::sin(phase);
    const double sx = 120, sy = 128 - bob;
    const double ex = sx + 40 * std::sin(a), ey = sy + 40 * std::cos(a);
    const double hx = ex + 36 * std::sin(a + 0.5), hy = ey + 36 * std::cos(a + 0.5);
    Limb(cr, sx, sy, ex, ey, 15, steel.Scaled(shade));
    Limb(cr, ex, ey, hx, hy, 14, steel.Scaled(shade));
    SetColour(cr, joint.Scaled(shade));
    EllipsePath(cr, hx, hy, 10, 10);
    cairo_fill(cr);
  };
  // The far leg and arm first, darker.
  leg(p + Pi, 0.78);
  // Each arm swings half a cycle away from the leg on its own side: here the far arm uses p and
  // the far leg p + Pi.
  arm(p, 0.78);
  // Body.
  RoundedRectPath(cr, 78, 110 - bob, 86, 102, 18);
  // The body covers the tops of the far limbs; the near leg, the head and the near arm follow in
  // that order to lie in front.
  FillShaded(cr, 121, 150 - bob, 70, steel, steelDark, 3);
  SetColour(cr, {0.2, 0.85, 0.95}, 0.9);
  RoundedRectPath(cr, 96, 138 - bob, 50, 26, 6);
  cairo_fill(cr);
  for (int i = 0; i < 3; ++i) {
    // One of three lamps is lit, and it changes every 4 frames: lamp 0 at frame 0, lamp 2 at frame
    // 4, lamp 1 at frame 8. The 24 frames hold two full rounds, so the pattern loops.
    const bool lit = (frame / 4 + i) % 3 == 0;
    SetColour(cr, lit ? Rgb{1, 0.85, 0.2} : Rgb{0.35, 0.3, 0.15});
    EllipsePath(cr, 106 + i * 15, 186 - bob, 5, 5);
    cairo_fill(cr);
  }
  leg(p, 1);
  // Head with its visor looking ahead, antenna on a spring.
  const double headY = 36 - bob * 1.3;
  SetColour(cr, joint);
  cairo_rectangle(cr, 112, headY + 58, 18, 18);
  cairo_fill(cr);
  RoundedRectPath(cr, 82, headY, 80, 62, 16);
  FillShaded(cr, 120, headY + 26, 55, steel, steelDark, 3);
  RoundedRectPath(cr, 112, headY + 16, 46, 24, 10);
  SetColour(cr, {0.08, 0.1, 0.16});
  cairo_fill(cr);
  const Pattern glow(cairo_pattern_create_radial(142, headY + 28, 1, 142, headY + 28, 12));
  cairo_pattern_add_color_stop_rgba(glow.get(), 0, 0.7, 1, 1, 1);
  cairo_pattern_add_color_stop_rgba(glow.get(), 1, 0.1, 0.8, 1, 0);
  cairo_set_source(cr, glow.get());
  EllipsePath(cr, 142, headY + 28, 12, 12);
  cairo_fill(cr);
  const double tip = 4 * std::sin(2 * p);
  cairo_set_line_width(cr, 3);
  SetColour(cr, steelDark);
  cairo_move_to(cr, 122, headY);
  cairo_curve_to(cr, 122, headY - 10, 122 + tip, headY - 16, 122 + tip, headY - 24);
  cairo_stroke(cr);
  EllipsePath(cr, 122 + tip, headY - 27, 6, 6);
  FillShaded(cr, 122 + tip, headY - 27, 6, {1, 0.45, 0.4}, {0.7, 0.1, 0.1}, 0);
  Shine(cr, 100, headY + 12, 10, 5, -0.4);
  arm(p + Pi, 1);
}

std::string RobotFeet() {
  std::string feet;
  for (int i = 0; i < RobotFrames; ++i) {
    const double p = 2 * Pi * i / RobotFrames;
    const RobotLeg a = RobotLegAt(p, 120, 204), b = RobotLegAt(p + Pi, 120, 204);
    // Each shoe runs from 14 pixels behind its foot point to 26 ahead, so its middle is 6 ahead.
    // The entry spans both shoes: 40 pixels for one shoe, 4 for its edges, plus the distance
    // between the feet. Frame 0 has feet at 109.8 and 120, giving x 120.9 and width 54.2. The bob
    // can be left out because it does not affect x.
    const double x = (a.footX + b.footX) / 2 + 6;
    const double w = std::fabs(a.footX - b.footX) + 44;
    feet += (i ? "," : "") + std::string("[") + Number(x) + "," + Number(RobotGround) + "," + Number(w) + "]";
  }
  return feet;
}

// ---------------------------------------------------------------------------------------
// The dog: sitting, wagging its tail and panting.

constexpr int DogW = 280, DogH = 240, DogFrames = 24;

void DrawDog(cairo_t* cr, int frame) {
  const double p = 2 * Pi * frame / DogFrames;
  const Rgb fur{0.86, 0.62, 0.36}, furDark{0.52, 0.32, 0.16}, cream{0.98, 0.9, 0.76};
  // Body and chest swell by at most 2.5 percent, twice a cycle.
  const double breathe = 1 + 0.025 * std::sin(p * 2);
  // Tail behind, wagging twice a cycle.
  const double wag = 0.7 * std::sin(p * 2);
  cairo_save(cr);
  // The tail is drawn round its own base, so turning the axes swings it about the point where it
  // joins the body. The body is painted later and hides that joint.
  cairo_translate(cr, 196, 196);
  cairo_rotate(cr, -0.9 + wag);
  cairo_move_to(cr, 0, 0);
  cairo_curve_to(cr, 20, -6, 44, -18, 58, -44);
  cairo_curve_to(cr, 50, -14, 30, 8, 0, 12);
  cairo_close_path(cr);
  FillShaded(cr, 30, -14, 40, fur, furDark, 2.5);
  cairo_restore(cr);
  // Body and haunches.
  EllipsePath(cr, 150, 170, 66 * breathe, 56 * breathe);
  FillShaded(cr, 150, 170, 70, fur, furDark, 3);
  EllipsePath(cr, 186, 196, 40, 34);
  FillShaded(cr, 186, 196, 40, fur, furDark, 3);
  EllipsePath(cr, 136, 178, 30 * breathe, 40 * breathe);
  FillShaded(cr, 136, 178, 40, cream, fur, 0);
  // Front legs and paws.
  for (double x : {118.0, 152.0}) {
    RoundedRectPath(cr, x - 13, 170, 26, 58, 12);
    FillShaded(cr, x, 196, 34, fur, furDark, 2.5);
    EllipsePath(cr, x, 226, 17, 9);
    FillShaded(cr, x, 226, 17, cream, furDark, 2);
  }
  // Head, a little tilt with the panting.
  const double tilt = 0.05 * std::sin(p);
  cairo_save(cr);
  // From here to the restore, coordinates are relative to the middle of the head, so ears, eyes,
  // nose and tongue all tilt together. The ears come first so that the head covers their roots.
  cairo_translate(cr, 128, 82);
  cairo_rotate(cr, tilt);
  for (int side : {-1, 1}) {  // floppy ears
    cairo_move_to(cr, side * 30, -34);
    cairo_curve_to(cr, side * 62, -36, side * 66, 6, side * 52, 26);
    cairo_curve_to(cr, side * 42, 30, side * 32, 4, side * 26, -14);
    cairo_close_path(cr);
    FillShaded(cr, side * 46, -4, 36, furDark.Scaled(1.3), furDark.Scaled(0.7), 2.5);
  }
  EllipsePath(cr, 0, 0, 46, 42);
  FillShaded(cr, 0, 0, 48, fur, furDark, 3);
  EllipsePath(cr, 0, 20, 28, 20);
  FillShaded(cr, 0, 20, 28, cream, fur, 0);
  for (int side : {-1, 1}) {
    EllipsePath(cr, side * 17, -8, 7, 8);
    SetColour(cr, {0.1, 0.07, 0.05});
    cairo_fill(cr);
    EllipsePath(cr, side * 17 - 2, -11, 2.5, 2.5);
    SetColour(cr, {1, 1, 1});
    cairo_fill(cr);
  }
  EllipsePath(cr, 0, 10, 10, 7);
  FillShaded(cr, 0, 10, 10, {0.35, 0.25, 0.22}, {0.05, 0.03, 0.03}, 0);
  // Runs from 6 to 11, four times a cycle. A curve with both control points 2 × pant below its
  // ends dips three quarters of that, so the tongue hangs 9 to 16.5 pixels.
  const double pant = 6 + 5 * (0.5 + 0.5 * std::sin(p * 4));
  cairo_move_to(cr, -9, 26);
  cairo_curve_to(cr, -10, 26 + pant * 2, 10, 26 + pant * 2, 9, 26);
  cairo_close_path(cr);
  FillShaded(cr, 0, 30, 12, {1, 0.5, 0.55}, {0.75, 0.2, 0.3}, 1.5);
  cairo_set_line_width(cr, 2.5);
  SetColour(cr, furDark.Scaled(0.5));
  cairo_move_to(cr, -16, 24);
  cairo_curve_to(cr, -8, 30, 8, 30, 16, 24);
  cairo_stroke(cr);
  cairo_restore(cr);
  // Collar with its tag.
  cairo_set_line_width(cr, 9);
  SetColour(cr, {0.85, 0.15, 0.2});
  cairo_move_to(cr, 96, 124);
  cairo_curve_to(cr, 116, 136, 146, 136, 164, 122);
  cairo_stroke(cr);
  EllipsePath(cr, 130, 140 + 2 * std::sin(p * 2), 7, 7);
  FillShaded(cr, 130, 140, 7, {1, 0.9, 0.4}, {0.7, 0.5, 0.1}, 1.5);
}

// ---------------------------------------------------------------------------------------
// The potted plant: leaves swaying in a breeze.

constexpr int PlantW = 200, PlantH = 320, PlantFrames = 12;

// The leaf grows upwards from its base at (x, y), so angle 0 is upright, negative leans left and
// positive leans right. The second curve mirrors the first.
void Leaf(cairo_t* cr, double x, double y, double angle, double length, double width, Rgb light, Rgb dark) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  cairo_move_to(cr, 0, 0);
  cairo_curve_to(cr, width, -length * 0.3, width * 0.8, -length * 0.8, 0, -length);
  cairo_curve_to(cr, -width * 0.8, -length * 0.8, -width, -length * 0.3, 0, 0);
  cairo_close_path(cr);
  FillShaded(cr, 0, -length * 0.5, length * 0.6, light, dark, 2);
  cairo_set_line_width(cr, 1.5);
  SetColour(cr, dark.Scaled(0.7));
  cairo_move_to(cr, 0, -2);
  cairo_curve_to(cr, 1, -length * 0.4, 1, -length * 0.7, 0, -length * 0.92);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void DrawPlant(cairo_t* cr, int frame) {
  const double p = 2 * Pi * frame / PlantFrames;
  const Rgb green{0.45, 0.8, 0.35}, greenDark{0.1, 0.4, 0.15};
  // Ordered from the widest lean to the most upright, so the middle leaves are painted over the
  // outer ones. The different phases keep them from swaying in step.
  const struct {
    double angle, length, width, phase;
  } leaves[] = {{-1.05, 110, 28, 0}, {0.95, 115, 30, 1.3}, {-0.55, 150, 34, 2.1}, {0.45, 145, 32, 0.7},
                {-0.15, 175, 36, 2.8}, {0.12, 165, 30, 1.9}};
  for (const auto& leaf : leaves) {
    // At most 0.07 radians either way, which moves the tip of the 175 pixel leaf by about 12
    // pixels.
    const double sway = 0.07 * std::sin(p + leaf.phase);
    // All leaves share one base at (100, 236). The pot's rim, painted afterwards from 226 to 248,
    // hides where they meet.
    Leaf(cr, 100, 236, leaf.angle + sway, leaf.length, leaf.width, green, greenDark);
  }
  // Terracotta pot with a rim and a shadow band.
  const Rgb clay{0.86, 0.48, 0.3}, clayDark{0.5, 0.22, 0.12};
  cairo_move_to(cr, 56, 240);
  cairo_line_to(cr, 144, 240);
  cairo_line_to(cr, 132, 316);
  cairo_line_to(cr, 68, 316);
  cairo_close_path(cr);
  FillShaded(cr, 90, 270, 70, clay, clayDark, 3);
  RoundedRectPath(cr, 48, 226, 104, 22, 6);
  FillShaded(cr, 90, 232, 60, clay.Scaled(1.1), clayDark, 3);
  Shine(cr, 76, 276, 6, 22, 0.12, 0.25);
}

// ---------------------------------------------------------------------------------------
// The balloon: bobbing on its string above a little weight.

constexpr int BalloonW = 160, BalloonH = 360, BalloonFrames = 16;

void DrawBalloon(cairo_t* cr, int frame) {
  const double p = 2 * Pi * frame / BalloonFrames;
  const double y = 92 + 7 * std::sin(p), x = 80 + 4 * std::sin(p * 0.5 + 1);
  cairo_set_line_width(cr, 2);
  SetColour(cr, {0.35, 0.35, 0.4});
  cairo_move_to(cr, x, y + 74);
  // The lower end stays at (80, 336) while the upper follows the balloon. The weight and the knot
  // are painted over the two ends.
  cairo_curve_to(cr, x + 14, y + 140, 66, 260, 80, 336);
  cairo_stroke(cr);
  RoundedRectPath(cr, 68, 334, 24, 22, 5);
  FillShaded(cr, 80, 342, 14, {0.6, 0.62, 0.7}, {0.2, 0.22, 0.3}, 2);
  const Rgb red{1, 0.3, 0.35}, redDark{0.6, 0.04, 0.12};
  cairo_move_to(cr, x - 6, y + 78);
  cairo_line_to(cr, x + 6, y + 78);
  cairo_line_to(cr, x, y + 68);
  cairo_close_path(cr);
  FillShaded(cr, x, y + 74, 8, red, redDark, 1.5);
  cairo_move_to(cr, x, y + 70);
  cairo_curve_to(cr, x + 72, y + 30, x + 66, y - 78, x, y - 78);
  cairo_curve_to(cr, x - 66, y - 78, x - 72, y + 30, x, y + 70);
  cairo_close_path(cr);
  FillShaded(cr, x, y - 10, 80, red, redDark, 2.5);
  Shine(cr, x - 24, y - 38, 11, 22, 0.45, 0.5);
}

// ---------------------------------------------------------------------------------------
// The bird visitor: a whole-picture clip, 3 s at 15 frames a second.

constexpr int BirdW = 640, BirdH = 360, BirdFrames = 45;
// The bird stands in frames 12 to 31; frame 32 already belongs to the flight out.
constexpr int BirdLands = 12, BirdLeaves = 32;
constexpr double BirdGround = 318;

struct BirdPlace {
  double x, y, flap;
  bool standing;
};

// Three stretches that meet without a jump. The way in heads for (330, 288), where standing
// begins; standing moves 6 pixels right per 5 frames, so four blocks lead to x 354, where the way
// out starts. The 30 taken from the ground is the height of the bird's middle above its feet.
BirdPlace BirdAt(int frame) {
  if (frame < BirdLands) {
    const double u = frame / double(BirdLands);
    // Squaring u makes the descent slow at first and steeper later, from y 90 down towards 288,
    // while x moves evenly.
    return {60 + 270 * u, 90 + (BirdGround - 30 - 90) * u * u, std::sin(frame * 1.9), false};
  }
  if (frame < BirdLeaves) {
    const int k = frame - BirdLands;
    // Only the second and fourth block of five frames hop. Within one the heights are 0, 5.9, 9.5,
    // 9.5 and 5.9 pixels, and the next block starts on the ground again. `standing` stays true in
    // mid-hop.
    const double hop = (k / 5) % 2 == 1 ? 10 * std::sin(Pi * (k % 5) / 5.0) : 0;
    return {330 + 6.0 * (k / 5), BirdGround - 30 - hop, 0, true};
  }
  // Divides by 12, so u reaches exactly 1 on the last frame, 44, where the bird is at (654, 48).
  const double u = (frame - BirdLeaves) / double(BirdFrames - 1 - BirdLeaves);
  return {354 + 300 * u, BirdGround - 30 - 240 * u * u, std::sin(frame * 1.9), false};
}

void DrawBird(cairo_t* cr, int frame) {
  const BirdPlace b = BirdAt(frame);
  const Rgb blue{0.35, 0.6, 0.95}, blueDark{0.1, 0.22, 0.55}, belly{1, 0.86, 0.6};
  cairo_save(cr);
  cairo_translate(cr, b.x, b.y);
  if (b.standing) {
    cairo_set_line_width(cr, 3);
    SetColour(cr, {0.9, 0.55, 0.15});
    for (int side : {-1, 1}) {
      cairo_move_to(cr, side * 6, 16);
      cairo_line_to(cr, side * 7, 30);
      cairo_line_to(cr, side * 7 + 8, 30);
      cairo_stroke(cr);
    }
  }
  // Tail, body, belly, head.
  cairo_move_to(cr, -22, 0);
  cairo_line_to(cr, -46, -10);
  cairo_line_to(cr, -42, 8);
  cairo_close_path(cr);
  FillShaded(cr, -36, 0, 14, blue, blueDark, 2);
  EllipsePath(cr, 0, 0, 30, 22);
  FillShaded(cr, 0, 0, 32, blue, blueDark, 2.5);
  EllipsePath(cr, 6, 8, 18, 12);
  FillShaded(cr, 6, 8, 18, belly, belly.Scaled(0.8), 0);
  EllipsePath(cr, 22, -16, 16, 15);
  FillShaded(cr, 22, -16, 16, blue, blueDark, 2.5);
  EllipsePath(cr, 27, -19, 4.5, 4.5);
  SetColour(cr, {0.05, 0.05, 0.1});
  cairo_fill(cr);
  EllipsePath(cr, 28.5, -20.5, 1.5, 1.5);
  SetColour(cr, {1, 1, 1});
  cairo_fill(cr);
  // While standing, the beak dips 4 pixels in frames 12 to 14 and 24 to 26.
  const double peck = b.standing && (frame / 3) % 4 == 0 ? 4 : 0;
  cairo_move_to(cr, 36, -18 + peck);
  cairo_line_to(cr, 50, -13 + peck);
  cairo_line_to(cr, 36, -9 + peck);
  cairo_close_path(cr);
  FillShaded(cr, 40, -13, 8, {1, 0.75, 0.2}, {0.75, 0.4, 0.05}, 1.5);
  // Wing: folded while standing, flapping in flight.
  const double wing = b.standing ? 0.2 : 0.9 * b.flap;
  cairo_save(cr);
  cairo_translate(cr, -4, -4);
  cairo_rotate(cr, -wing);
  cairo_move_to(cr, 0, 0);
  cairo_curve_to(cr, -10, -26, -30, -30, -36, -18);
  cairo_curve_to(cr, -26, -8, -14, 4, 0, 6);
  cairo_close_path(cr);
  FillShaded(cr, -16, -10, 24, blue.Scaled(1.1), blueDark, 2);
  cairo_restore(cr);
  cairo_restore(cr);
}

// Writes one entry per frame, so an entry's index is its frame number. Frame 12 gives
// "[332.0,318.0,34]".
std::string BirdFeet() {
  std::string feet;
  for (int i = 0; i < BirdFrames; ++i) {
    const BirdPlace b = BirdAt(i);
    feet += i ? "," : "";
    // Frames in the air hold null to keep the list aligned. During a hop the entry stays on the
    // ground line rather than following the bird up.
    feet += b.standing ? "[" + Number(b.x + 2) + "," + Number(BirdGround) + ",34]" : "null";
  }
  return feet;
}

// ---------------------------------------------------------------------------------------
// The body builder torso: a head point for the wearer's face, bare shoulders for the drawn
// arms, a tank top; idle breathing, an explaining sway, a shrug and a celebrating bounce.

constexpr int TorsoW = 400, TorsoH = 440;
constexpr double TorsoFps = 15;

// The defaults describe the torso at rest. The clips fill the fields by position, so their order
// must not change.
struct TorsoMotion {
  double lift = 0;   // shoulders raised, pixels
  double bounce = 0; // the whole body up, pixels
  double lean = 0;   // radians about the waist
  double breathe = 1;
};

void DrawTorsoBody(cairo_t* cr, const TorsoMotion& m) {
  const Rgb skin{0.93, 0.7, 0.52}, skinDark{0.62, 0.4, 0.28}, top{0.88, 0.18, 0.2}, topDark{0.45, 0.05, 0.08};
  cairo_save(cr);
  // Moves the origin to the middle of the bottom edge, leans there and moves back, so the waist
  // stays put and the shoulders swing. The bounce is part of the second move and therefore lifts
  // the body along its leaning axis.
  cairo_translate(cr, 200, 440);
  cairo_rotate(cr, m.lean);
  cairo_translate(cr, -200, -440 - m.bounce);
  // Neck and trapezius.
  cairo_move_to(cr, 170, 88);
  cairo_line_to(cr, 230, 88);
  // Only the shoulder ends of these curves take the lift; the top of the neck stays at 88, so a
  // shrug shortens the neck.
  cairo_curve_to(cr, 232, 130, 262, 150 - m.lift, 318, 172 - m.lift);
  cairo_line_to(cr, 82, 172 - m.lift);
  cairo_curve_to(cr, 138, 150 - m.lift, 168, 130, 170, 88);
  cairo_close_path(cr);
  FillShaded(cr, 200, 130, 100, skin, skinDark, 3);
  // Shoulders (deltoids) where the drawn arms start.
  for (int side : {-1, 1}) {
    EllipsePath(cr, 200 + side * 106, 196 - m.lift, 44, 40);
    FillShaded(cr, 200 + side * 106, 196 - m.lift, 46, skin, skinDark, 3);
  }
  // Chest in the tank top, narrowing to the waist.
  const double w = 118 * m.breathe;
  cairo_move_to(cr, 200 - w, 186 - m.lift);
  // The hem is drawn lower by the bounce that the transform takes away again, so a raised torso
  // shows no gap at the bottom edge: 440 + 14 − 14 = 440.
  cairo_curve_to(cr, 200 - w * 0.95, 300, 200 - 82, 360, 200 - 80, 440 + m.bounce);
  cairo_line_to(cr, 200 + 80, 440 + m.bounce);
  cairo_curve_to(cr, 200 + 82, 360, 200 + w * 0.95, 300, 200 + w, 186 - m.lift);
  cairo_curve_to(cr, 200 + 70, 170 - m.lift, 236, 180, 200, 200);
  cairo_curve_to(cr, 164, 180, 200 - 70, 170 - m.lift, 200 - w, 186 - m.lift);
  cairo_close_path(cr);
  FillShaded(cr, 200, 280, 170, top, topDark, 3);
  // Straps and the pectoral lines under the cloth.
  cairo_set_line_width(cr, 3);
  SetColour(cr, topDark, 0.6);
  cairo_move_to(cr, 140, 262);
  cairo_curve_to(cr, 170, 282, 190, 280, 200, 266);
  cairo_curve_to(cr, 210, 280, 230, 282, 260, 262);
  cairo_stroke(cr);
  cairo_move_to(cr, 200, 290);
  cairo_line_to(cr, 200, 400);
  cairo_stroke(cr);
  Shine(cr, 150, 240, 22, 40, 0.4, 0.18);
  // A star on the top.
  cairo_save(cr);
  cairo_translate(cr, 200, 330);
  cairo_move_to(cr, 0, -22);
  for (int i = 1; i < 10; ++i) {
    // Ten corners, 36 degrees apart, alternate between radius 22 and 9. The point already set at
    // (0, -22) is corner 0.
    const double r = i % 2 ? 9 : 22, a = -Pi / 2 + i * Pi / 5;
    cairo_line_to(cr, r * std::cos(a), r * std::sin(a));
  }
  cairo_close_path(cr);
  FillShaded(cr, 0, 0, 22, {1, 0.92, 0.4}, {0.8, 0.55, 0.05}, 2);
  cairo_restore(cr);
  cairo_restore(cr);
}

struct TorsoClip {
  const char* name;
  int frames;
  bool video;
  int cols;
  std::function<TorsoMotion(double u)> motion;  // u: 0..1 over the clip
};

// Built once on first use and shared by the clip loop, the JSON and the thumbnail. "idle" must
// stay first, because the thumbnail takes its pose from the front entry. The sheet clips need the
// same column count as the "cols" value in TorsoJson; for video clips the column count plays no
// part.
const std::vector<TorsoClip>& TorsoClips() {
  static const std::vector<TorsoClip> clips = {
      {"idle", 30, true, 1, [](double u) { return TorsoMotion{0, 0, 0, 1 + 0.02 * std::sin(2 * Pi * u)}; }},
      {"explain", 24, true, 1,
       [](double u) { return TorsoMotion{2 * std::sin(2 * Pi * u), 0, 0.04 * std::sin(2 * Pi * u), 1}; }},
      {"shrug", 16, false, 4, [](double u) { return TorsoMotion{26 * std::sin(Pi * u), 0, 0, 1}; }},
      {"celebrate", 20, false, 4,
       [](double u) { return TorsoMotion{6 * std::fabs(std::sin(4 * Pi * u)), 14 * std::fabs(std::sin(4 * Pi * u)), 0, 1.02}; }},
  };
  return clips;
}

// The Body tab's tile picture: the torso standing still, half size, on the tiles' dark grey.
bool WriteTorsoThumb(const fs::path& path) {
  // Paints its own opaque ground instead of going through DrawFrame, which would clear it. The
  // inner block ends the context before the surface is handed to the JPEG writer.
  const Surface thumb = NewSurface(TorsoW / 2, TorsoH / 2);
  {
    const Context cr(cairo_create(thumb.get()));
    cairo_set_source_rgb(cr.get(), 0.16, 0.16, 0.17);
    cairo_paint(cr.get());
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_GOOD);
    cairo_scale(cr.get(), 0.5, 0.5);
    // At u = 0 the idle motion has no lift, bounce or lean and a breathe factor of exactly 1.
    DrawTorsoBody(cr.get(), TorsoClips().front().motion(0));
  }
  return WriteJpeg(path, thumb.get(), "scene art");
}

// A gallery tile's picture of a prop or visitor: one frame of it, half size, on the tiles'
// dark grey.
bool WriteItemThumb(const fs::path& path, int width, int height, int frame, const FrameDrawer& draw) {
  const Surface thumb = NewSurface(width / 2, height / 2);
  {
    const Context cr(cairo_create(thumb.get()));
    cairo_set_source_rgb(cr.get(), 0.16, 0.16, 0.17);
    cairo_paint(cr.get());
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_GOOD);
    // The drawer keeps working in full-size coordinates; the scale fits them to the halved
    // surface.
    cairo_scale(cr.get(), 0.5, 0.5);
    draw(cr.get(), frame);
  }
  return WriteJpeg(path, thumb.get(), "scene art");
}

std::string TorsoJson() {
  std::string clips, exits;
  // Builds the name and frame count pairs from the clip table, as in "idle": 30, "explain": 24, so
  // a new clip appears here by itself. The other values below are fixed text.
  for (const TorsoClip& c : TorsoClips()) clips += (clips.empty() ? "" : ", ") + ("\"" + std::string(c.name) + "\": ") + std::to_string(c.frames);
  return "{\n  \"title\": \"Bodybuilder\",\n  \"frameW\": 400, \"frameH\": 440, \"cols\": 4, \"fps\": 15,\n"
         "  \"head\": {\"x\": 200, \"y\": 40, \"w\": 112},\n  \"grab\": [60, 340],\n"
         "  \"arms\": {\"shoulders\": [96, 200, 304, 200], \"sleeve\": [0.93, 0.7, 0.52], \"skin\": [0.96, 0.76, 0.6]},\n"
         "  \"clips\": {" + clips + "},\n  \"exits\": {\"idle\": [0, 15, 30]}\n}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <program folder>\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  // In each line below, the writer stands left of `&& ok`, so it runs even when `ok` is already
  // false. Swapping the two sides would skip everything after the first failure.
  bool ok = true;

  ok = WriteClip(folder / "prop_robot.mp4", RobotW, RobotH, RobotFrames, 24, DrawRobot) && ok;
  ok = WriteText(folder / "prop_robot.json",
                 "{\n  \"title\": \"Walking robot\",\n  \"frameW\": 240, \"frameH\": 320, \"count\": 24, \"fps\": 24,\n"
                 "  \"srcH\": 1080, \"stride\": 0.25, \"faces\": 1, \"walk\": 0.6,\n  \"anchor\": [120, 312],\n"
                 "  \"feet\": [" + RobotFeet() + "]\n}\n") && ok;
  // 24 frames at 12 a second make a two second loop; the rate is repeated in the JSON that
  // follows.
  ok = WriteClip(folder / "prop_dog.mp4", DogW, DogH, DogFrames, 12, DrawDog) && ok;
  ok = WriteText(folder / "prop_dog.json",
                 "{\n  \"title\": \"Puppy\",\n  \"frameW\": 280, \"frameH\": 240, \"count\": 24, \"fps\": 12,\n"
                 "  \"srcH\": 1080, \"faces\": -1,\n  \"anchor\": [150, 234]\n}\n") && ok;
  ok = WriteSheet(folder / "prop_plant.png", PlantW, PlantH, PlantFrames, 6, DrawPlant) && ok;
  ok = WriteText(folder / "prop_plant.json",
                 "{\n  \"title\": \"Potted plant\",\n  \"frameW\": 200, \"frameH\": 320, \"count\": 12, \"cols\": 6,"
                 " \"fps\": 8,\n  \"srcH\": 1080\n}\n") && ok;
  ok = WriteSheet(folder / "prop_balloon.png", BalloonW, BalloonH, BalloonFrames, 8, DrawBalloon) && ok;
  // The anchor's y of 356 is the underside of the weight, which is drawn from 334 with a height of
  // 22.
  ok = WriteText(folder / "prop_balloon.json",
                 "{\n  \"title\": \"Balloon\",\n  \"frameW\": 160, \"frameH\": 360, \"count\": 16, \"cols\": 8,"
                 " \"fps\": 8,\n  \"srcH\": 1080, \"anchor\": [80, 356]\n}\n") && ok;

  ok = WriteClip(folder / "visitor_bird.mp4", BirdW, BirdH, BirdFrames, 15, DrawBird) && ok;
  ok = WriteText(folder / "visitor_bird.json",
                 "{\n  \"title\": \"Bluebird\",\n  \"frameW\": 640, \"frameH\": 360, \"count\": 45, \"fps\": 15,\n"
                 "  \"feet\": [" + BirdFeet() + "]\n}\n") && ok;

  for (const TorsoClip& clip : TorsoClips()) {
    const FrameDrawer draw = [&](cairo_t* cr, int frame) {
      // Dividing by one less than the count lets the last frame reach u = 1, where each motion is
      // back at its starting pose. The lower limit of 1 avoids dividing by zero for a clip of a
      // single frame.
      DrawTorsoBody(cr, clip.motion(frame / double(std::max(1, clip.frames - 1))));
    };
    const std::string base = "torso_body_builder_" + std::string(clip.name);
    ok = (clip.video ? WriteClip(folder / (base + ".mp4"), TorsoW, TorsoH, clip.frames, TorsoFps, draw)
                     : WriteSheet(folder / (base + ".png"), TorsoW, TorsoH, clip.frames, clip.cols, draw)) && ok;
  }
  ok = WriteText(folder / "torso_body_builder.json", TorsoJson()) && ok;
  ok = WriteTorsoThumb(folder / "torso_body_builder_thumb.jpg") && ok;
  // The galleries' pictures, named "<kind>_<name>_thumb.jpg" beside each item.
  ok = WriteItemThumb(folder / "prop_robot_thumb.jpg", RobotW, RobotH, 0, DrawRobot) && ok;
  ok = WriteItemThumb(folder / "prop_dog_thumb.jpg", DogW, DogH, 0, DrawDog) && ok;
  ok = WriteItemThumb(folder / "prop_plant_thumb.jpg", PlantW, PlantH, 0, DrawPlant) && ok;
  ok = WriteItemThumb(folder / "prop_balloon_thumb.jpg", BalloonW, BalloonH, 0, DrawBalloon) && ok;
  // The bird while it stands, halfway through its visit.
  ok = WriteItemThumb(folder / "visitor_bird_thumb.jpg", BirdW, BirdH, BirdFrames / 2, DrawBird) && ok;
  // Any failed writer makes the exit code 1; wrong arguments gave 2 above.
  return ok ? 0 : 1;
}
