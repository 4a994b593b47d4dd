// The cut editor: the uncut model drawn with what the worn head keeps and what it cuts away,
// the brush marks that change that, the face dots, and the edits saved beside the model.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dirent.h>

#include "base/base.h"
#include "heads3d/cut_load.h"
#include "heads3d/internal.h"
#include "platform/pool/pool.h"

namespace {

namespace fs = std::filesystem;

// Both depth buffers are cleared to this value. It lies above DrawnDepth, so a single comparison
// tells a pixel that some triangle reached from one that none did, without testing floats for
// equality.
constexpr float NoDepth = 1e30f;
constexpr float DrawnDepth = 1e29f;  // a depth below this is a drawn pixel
constexpr int PointChunk = 4096;
constexpr float TurnPerPixel = 0.01f;
// With a radius of 10, a dab less than 3 units from the previous one is skipped by AddDab, which
// keeps the list that Undo replays and Save writes short.
constexpr float BrushSpacing = 0.3f;  // of the radius: closer dabs of one stroke add nothing
// A direction of length one in view space, so the light stays with the viewer and the shading
// changes as the head turns.
constexpr V3 Light{0.2494f, 0.5488f, 0.7982f};
constexpr uint8_t Background = 31;

V3 Minus(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Middle(V3 a, V3 b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}; }
float Dot(const float* row, V3 v) { return row[0] * v.x + row[1] * v.y + row[2] * v.z; }

// The model file's coordinates from the editor's: M·p + t of the file's transform.
V3 FromFileSpace(const HeadModel3D& model, V3 p) {
  const auto& m = model.fileTransform;
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[9], m[3] * p.x + m[4] * p.y + m[5] * p.z + m[10],
          m[6] * p.x + m[7] * p.y + m[8] * p.z + m[11]};
}

// The factor by which the transform changes volumes, negative when it mirrors. Save takes the cube
// root of its size as the length scale: doubling each axis gives 8, and so a scale of 2.
float TransformDeterminant(const HeadModel3D& model) {
  const auto& m = model.fileTransform;
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Deletes a file; one that is not there is no failure.
bool DeleteIfThere(const fs::path& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

// The prepared copies of the model for every triangle budget: the default one's file and each
// "<stem>.<budget>k.head" beside it. False when one of them is still there.
bool DeleteHeadCaches(const fs::path& modelPath) {
  bool deleted = DeleteIfThere(HeadCachePath(modelPath, 0));
  if (!modelPath.has_parent_path()) return deleted;
  const fs::path folder = modelPath.parent_path();
  std::string stem = modelPath.filename().string();
  // Only the last extension goes: "anna.v2.obj" leaves "anna.v2", so copies belonging to a model
  // named "anna" do not match the prefix.
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.erase(dot);
  const std::string prefix = stem + ".", suffix = "k.head";
  DIR* directory = opendir(folder.c_str());
  if (!directory) return deleted;
  while (const dirent* entry = readdir(directory)) {
    const std::string_view name = entry->d_name;
    // The length test stops prefix and suffix from sharing characters: with the stem "k", the name
    // "k.head" starts with "k." and also ends with "k.head", yet has no budget part. The deletion
    // stands left of the &&, so one failure does not keep the remaining copies from being tried.
    if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix))
      deleted = DeleteIfThere(folder / std::string(name)) && deleted;
  }
  closedir(directory);
  return deleted;
}

// The pixel columns (or rows) whose centres lie within [low, high], held to [0, size − 1]; false
// when there are none. Values far off the picture are held before they become integers.
bool CoveredSpan(float low, float high, int size, int& first, int& last) {
  // Pixel i has its centre at i + 0.5. A span from 2.3 to 5.2 gives 2 to 4, while one from 2.6 to
  // 3.4 gives 3 to 2, which means that no centre is covered.
  const float from = std::ceil(low - 0.5f), to = std::floor(high - 0.5f);
  // The tests are written as negated comparisons because any comparison with NaN is false; a NaN
  // bound therefore ends here and never reaches the casts.
  if (!(from <= to) || !(to >= 0) || !(from < static_cast<float>(size))) return false;
  first = from > 0 ? static_cast<int>(from) : 0;
  last = to < static_cast<float>(size - 1) ? static_cast<int>(to) : size - 1;
  return true;
}

// An editing session over one model. Poll must return 1 before there is anything to edit; it takes
// the loaded model and sets up the state. Dabs and face dots then change in memory only, and Save
// writes them out in the file's space. Render leaves its depth buffers, rotation and scale behind,
// and PickPoint and ProjectPoint work from those, so they answer for the last picture drawn, even
// if Turn or Zoom has been called since.
class CutEditImpl final : public CutEdit {
 public:
  CutEditImpl(std::shared_ptr<CutLoad> load, fs::path path) : load_(std::move(load)), path_(std::move(path)) {}
  ~CutEditImpl() override { DropCutLoad(load_); }

  int Poll() override;
  bool HasFace() override { return hasFace_; }
  void Turn(float dx, float dy) override;
  void Zoom(float factor) override { zoom_ = std::clamp(zoom_ * factor, 0.3f, 8.0f); }
  void Render(int width, int height, std::vector<uint8_t>& pixels) override;
  bool PickPoint(V3& point, float x, float y) override;
  bool ProjectPoint(V3 point, float& x, float& y) override;
  float PixelsPerUnit() override { return pixelsPerUnit_; }
  float ModelSize() override { return modelSize_; }
  void GetBounds(V3& min, V3& max, V3& centre) override {
    min = boundsMin_;
    max = boundsMax_;
    centre = centre_;
  }
  // Stores where the stroke begins in dabs_, so Undo can cut the list back to that length. A
  // stroke that gets no dab still uses up one Undo.
  void BeginStroke() override { strokes_.push_back(static_cast<uint32_t>(dabs_.size())); }
  bool AddDab(V3 point, bool keep, float radius) override;
  // True without any stroke as well, since dabs that came with the model can be taken back too.
  bool CanUndo() override { return !strokes_.empty() || !dabs_.empty(); }
  void Undo() override;
  void Reset() override;
  int GetFaceDots(std::array<float, 9>& out) override;
  void SetFaceDots(const std::array<V3, 3>& dots) override { dots_.assign(dots.begin(), dots.end()); }
  void MoveFaceDot(int index, V3 point) override;
  void ResetFace() override;
  bool Save() override;

 private:
  // A triangle list of one band and one processor: three corners and a material per triangle.
  struct Bin {
    std::vector<uint32_t> corners;
    std::vector<int32_t> materials;
    void Clear() {
      corners.clear();
      materials.clear();
    }
  };

  void BeginEditing();
  void ApplyDabsFromAutomaticCut();
  void ProjectPoints(int width, int height);
  void BinTriangles(int width, int height, int processors);
  void DrawBand(int band, int width, int height, int processors, int bands);

  std::shared_ptr<CutLoad> load_;
  fs::path path_;
  // Null until Poll succeeds, then kept to the end. levels_ points into its materials, so it must
  // not be replaced while those pointers are in use.
  std::unique_ptr<HeadModel3D> model_;
  std::shared_ptr<const HeadModel3D::Uncut> uncut_;
  std::vector<uint8_t> keep_;  // per uncut triangle: 1 kept, 0 cut
  std::vector<Dab> dabs_;      // model space, in painting order
  // Dabs loaded with the model lie before the first entry and belong to no stroke.
  std::vector<uint32_t> strokes_;  // the dab count at each stroke's start
  PointGrid grid_;                 // over the uncut triangles' centroids
  V3 boundsMin_, boundsMax_, centre_;
  float modelSize_ = 1;
  bool hasFace_ = false;
  bool editsChanged_ = false;
  bool dotsChanged_ = false;
  // Set by ResetFace when the model came with saved dots; Save then removes them, unless a dot has
  // been moved in the meantime.
  bool dropFaceFile_ = false;
  bool failed_ = false;
  std::vector<V3> dots_;       // none or three: left eye, right eye, mouth
  std::vector<V3> foundDots_;  // the same from the face found on the model

  float yaw_ = 0, pitch_ = 0, zoom_ = 1;
  // Zero until the first picture is drawn, which is how PickPoint and ProjectPoint know that there
  // is no view to answer from.
  int lastWidth_ = 0, lastHeight_ = 0;
  float pixelsPerUnit_ = 1;
  // The rows are the view's right, up and towards-the-viewer directions in model space. They are
  // at right angles and of length one, so the transpose turns a view point back, as PickPoint
  // does.
  std::array<float, 9> rotation_{1, 0, 0, 0, 1, 0, 0, 0, 1};

  // Kept from view to view so that views of one size reuse their storage.
  std::vector<float> keptDepth_, cutDepth_;
  std::vector<uint8_t> keptColour_, cutColour_;
  std::vector<int32_t> rowBand_;  // per screen row, counted from the bottom
  std::vector<Bin> keptBins_, cutBins_;  // band × processors
  std::vector<V3> screen_, keptLit_, cutLit_;
  std::vector<float> texCoords_;
  std::vector<int32_t> triangleMaterial_;
  std::vector<uint8_t> twoSided_;
  std::vector<const ModelTexture*> levels_;  // per material: the picture level drawn
};

// Returns 1 when the model is ready, 0 while it is loading and -1 after a failure. Both end
// results last: later calls answer from model_ or failed_ without looking at the load again.
int CutEditImpl::Poll() {
  if (model_) return 1;
  if (failed_) return -1;
  std::unique_ptr<HeadModel3D> model;
  {
    // The lock covers just the state check and the move of the model; BeginEditing runs after it
    // is released.
    std::lock_guard<std::mutex> hold(load_->mutex);
    if (load_->state != CutLoad::Finished) return 0;
    if (load_->succeeded && load_->model) model = std::move(load_->model);
  }
  if (!model) {
    failed_ = true;
    return -1;
  }
  model_ = std::move(model);
  BeginEditing();
  return 1;
}

void CutEditImpl::BeginEditing() {
  const HeadModel3D& model = *model_;
  uncut_ = model.uncut;
  const HeadModel3D::Uncut& uncut = *uncut_;
  hasFace_ = model.faceTied;
  // Raw dabs are converted first, because the grid, the new dabs and the undo replay all work in
  // model space.
  for (const Dab& dab : model.dabs) dabs_.push_back(model.dabsRaw ? DabToModelSpace(model, dab) : dab);

  // The grid has to exist before the dabs are applied through it, and the dabs have to be applied
  // before the bounds below read keep_.
  grid_.Build(uncut.centroids);
  ApplyDabsFromAutomaticCut();

  // The box starts inside out, so the first point sets both ends, and low.x above high.x
  // afterwards means that no point was taken in.
  V3 low{1e30f, 1e30f, 1e30f}, high{-1e30f, -1e30f, -1e30f};
  const auto widen = [&](V3 p) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  };
  for (size_t t = 0; t < uncut.centroids.size() && t < keep_.size(); ++t)
    if (keep_[t]) widen(uncut.centroids[t]);
  // When everything is cut away the box is taken from all points, so there is still something to
  // frame. With no points either, the ends stay at ±1e30, their middle is 0 and the size falls to
  // the 0.1 minimum.
  if (low.x > high.x)
    for (const V3& p : uncut.points) widen(p);
  boundsMin_ = low;
  boundsMax_ = high;
  centre_ = Middle(low, high);
  const float largest = std::max({high.x - low.x, high.y - low.y, high.z - low.z});
  // The minimum keeps Render's division by the size from meeting zero.
  modelSize_ = largest > 0.1f ? largest : 0.1f;

  const size_t points = uncut.points.size(), triangles = uncut.indices.size() / 3;
  // An array of the wrong length is replaced by one of the right length, so drawing can index it
  // by point or by triangle without a check.
  if (uncut.texCoords.size() == points * 2) texCoords_ = uncut.texCoords;
  else texCoords_.assign(points * 2, 0.0f);
  if (uncut.triangleMaterial.size() == triangles) triangleMaterial_ = uncut.triangleMaterial;
  else triangleMaterial_.assign(triangles, -1);
  const int32_t materialCount = static_cast<int32_t>(model.materials.size());
  // Any number outside the material list becomes -1, the value for no material, so it cannot index
  // past the end of levels_.
  for (int32_t& material : triangleMaterial_)
    if (material < -1 || material >= materialCount) material = -1;

  // The pictures are drawn small enough to sample quickly.
  levels_.clear();
  // Picks the first level whose longer side is at most 2048, or the last one if all are larger:
  // 8192, 4096, 2048, 1024 gives 2048. A material without pictures still adds a null entry,
  // because levels_ is indexed by material number.
  for (const ModelMaterial& material : model.materials) {
    const ModelTexture* chosen = material.levels.empty() ? nullptr : &material.levels.back();
    for (const ModelTexture& level : material.levels)
      if (std::max(level.width, level.height) <= 2048) {
        chosen = &level;
        break;
      }
    levels_.push_back(chosen);
  }
  twoSided_.assign(triangles, 1);
  screen_.resize(points);
  keptLit_.resize(points);
  cutLit_.resize(points);

  foundDots_.clear();
  if (hasFace_ && model.facePoints.size() >= FacePointCount) {
    // Each dot is the middle of two face points. The two eyes are then put in order of x,
    // whichever pair they came from.
    const V3 a = Middle(model.facePoints[33], model.facePoints[133]);
    const V3 b = Middle(model.facePoints[263], model.facePoints[362]);
    const V3 mouth = Middle(model.facePoints[13], model.facePoints[14]);
    foundDots_ = a.x <= b.x ? std::vector<V3>{a, b, mouth} : std::vector<V3>{b, a, mouth};
  }
  // Dots saved with the model win over those found on it; foundDots_ is kept either way, for
  // ResetFace to return to.
  if (model.hasFaceDots) {
    dots_ = {FromFileSpace(model, model.faceDots.leftEye), FromFileSpace(model, model.faceDots.rightEye),
             FromFileSpace(model, model.faceDots.mouth)};
  } else {
    dots_ = foundDots_;
  }
}

// keep_ holds no history, so a dab cannot be lifted off it. Undo and Reset shorten the list and
// then start again from the automatic cut, replaying what is left in painting order.
void CutEditImpl::ApplyDabsFromAutomaticCut() {
  keep_ = uncut_->keep;
  for (const Dab& dab : dabs_) grid_.ApplyDab(dab, keep_);
}

void CutEditImpl::Turn(float dx, float dy) {
  yaw_ += TurnPerPixel * dx;
  // Pitch stops just short of a quarter turn (about 1.571), so the head cannot tip over and appear
  // upside down; yaw is free. A drag of 100 pixels turns by 1 radian.
  pitch_ = std::clamp(pitch_ + TurnPerPixel * dy, -1.5f, 1.5f);
}

void CutEditImpl::ProjectPoints(int width, int height) {
  const HeadModel3D::Uncut& uncut = *uncut_;
  const float* r = rotation_.data();
  const float ppu = pixelsPerUnit_, halfWidth = width / 2.0f, halfHeight = height / 2.0f;
  const V3 centre = centre_;
  const bool normals = uncut.normals.size() == uncut.points.size();
  const bool colours = uncut.colours.size() == uncut.points.size();
  auto body = [&](int begin, int end) {
    const V3* __restrict points = uncut.points.data();
    V3* __restrict screen = screen_.data();
    V3* __restrict kept = keptLit_.data();
    V3* __restrict cut = cutLit_.data();
    for (int i = begin; i < end; ++i) {
      const V3 d = Minus(points[i], centre);
      // Screen x and y are in pixels, with y counted upwards from the bottom edge. Depth is in
      // pixels too and smaller when nearer, hence the minus sign. At 100 pixels per unit and a
      // height of 600, a point one unit above the centre gets y = 400.
      screen[i] = {Dot(r, d) * ppu + halfWidth, Dot(r + 3, d) * ppu + halfHeight, -Dot(r + 6, d) * ppu};
      V3 n{0, 0, 1};
      if (normals) {
        const V3 m = uncut.normals[i];
        n = {Dot(r, m), Dot(r + 3, m), Dot(r + 6, m)};
        // A normal facing away is turned round, so the inside of an open model is lit like its
        // outside.
        if (n.z < 0) n = {-n.x, -n.y, -n.z};
      }
      const float lit = std::max(0.0f, Light.x * n.x + Light.y * n.y + Light.z * n.z);
      // With normals of length one the shade runs from 0.8 to about 1.06, so even a side turned
      // from the light stays clearly visible.
      const float shade = 0.8f + 0.26f * lit;
      const V3 c = colours ? uncut.colours[i] : V3{1, 1, 1};
      kept[i] = {c.x * shade, c.y * shade, c.z * shade};
      cut[i] = {c.x * shade, c.y * shade * 0.25f, c.z * shade * 0.25f};  // the reddish tint of what goes
    }
  };
  const int count = static_cast<int>(uncut.points.size());
  if (count <= PointChunk) body(0, count);
  else pool::ForRows(0, count, PointChunk, body);
}

// Sorts the triangles into one list per band and share, so each band can later be drawn on its
// own. Needs screen_ from ProjectPoints, rowBand_ filled and the bins emptied.
void CutEditImpl::BinTriangles(int width, int height, int processors) {
  const HeadModel3D::Uncut& uncut = *uncut_;
  const int triangles = static_cast<int>(uncut.indices.size() / 3);
  auto body = [&](int first, int last) {
    for (int p = first; p < last; ++p) {
      // Consecutive shares meet without gap or overlap: 10 triangles in 3 shares give 0–3, 3–6 and
      // 6–10. The product is taken in 64 bits because 40 million triangles times 64 shares would
      // not fit an int.
      const int begin = static_cast<int>(static_cast<int64_t>(triangles) * p / processors);
      const int end = static_cast<int>(static_cast<int64_t>(triangles) * (p + 1) / processors);
      for (int t = begin; t < end; ++t) {
        const uint32_t* c = &uncut.indices[static_cast<size_t>(t) * 3];
        const V3 a = screen_[c[0]], b = screen_[c[1]], d = screen_[c[2]];
        int x0, x1, y0, y1;
        // Drops triangles that lie off the picture or whose box covers no pixel centre, and holds
        // y0 and y1 to rows that rowBand_ has.
        if (!CoveredSpan(std::min({a.x, b.x, d.x}), std::max({a.x, b.x, d.x}), width, x0, x1) ||
            !CoveredSpan(std::min({a.y, b.y, d.y}), std::max({a.y, b.y, d.y}), height, y0, y1))
          continue;
        std::vector<Bin>& bins = keep_[t] ? keptBins_ : cutBins_;
        // A triangle reaching over several bands is entered in each of them, since a band draws
        // only its own rows.
        for (int band = rowBand_[y0]; band <= rowBand_[y1]; ++band) {
          // Each share has its own bin in every band, so the shares run side by side without a
          // lock.
          Bin& bin = bins[static_cast<size_t>(band) * processors + p];
          bin.corners.insert(bin.corners.end(), c, c + 3);
          bin.materials.push_back(triangleMaterial_[t]);
        }
      }
    }
  };
  pool::ForRows(0, processors, 1, body);
}

void CutEditImpl::DrawBand(int band, int width, int height, int processors, int bands) {
  // The same division as the one that fills rowBand_; if the two differed, rows at a band's edge
  // would miss triangles.
  const int rowStart = height * band / bands, rowEnd = height * (band + 1) / bands;
  const RasterView view;  // placed already: origin 0, scale 1, no material light, no mouth
  RasterMesh mesh;
  mesh.positions = screen_.data();
  mesh.uv = texCoords_.data();
  mesh.twoSided = twoSided_.data();  // back faces are drawn: the inside shows where the model is open
  mesh.textures = levels_.data();
  mesh.textureCount = static_cast<int>(levels_.size());
  const RasterTarget kept{width, height, keptColour_.data(), keptDepth_.data()};
  const RasterTarget cut{width, height, cutColour_.data(), cutDepth_.data()};
  // The shares hold rising triangle ranges, so taking them in order draws in the model's order
  // whichever thread filled which bin.
  for (int p = 0; p < processors; ++p) {
    const size_t index = static_cast<size_t>(band) * processors + p;
    // Kept and cut triangles go to separate depth and colour buffers, so a cut part in front does
    // not hide the kept surface that must show through it.
    const std::pair<const Bin*, const RasterTarget*> passes[] = {{&keptBins_[index], &kept}, {&cutBins_[index], &cut}};
    for (const auto& [bin, target] : passes) {
      if (bin->materials.empty()) continue;
      mesh.triangles = bin->corners.data();
      mesh.triangleCount = static_cast<int>(bin->materials.size());
      mesh.triangleMaterial = bin->materials.data();
      mesh.lit = target == &kept ? keptLit_.data() : cutLit_.data();
      RasterizeTriangles(rowStart, rowEnd, *target, mesh, view);
    }
  }

  // The band's rows: the kept part over dark grey, what is cut away in front of it a faint layer.
  for (int screenRow = rowStart; screenRow < rowEnd; ++screenRow) {
    // Screen rows count from the bottom and buffer rows from the top: at a height of 600, screen
    // row 0 is buffer row 599.
    const size_t row = static_cast<size_t>(height - 1 - screenRow) * width;
    const float* __restrict keptDepth = keptDepth_.data() + row;
    const float* __restrict cutDepth = cutDepth_.data() + row;
    uint8_t* __restrict keptColour = keptColour_.data() + row * 4;
    const uint8_t* __restrict cutColour = cutColour_.data() + row * 4;
    for (int x = 0; x < width; ++x) {
      uint8_t* out = keptColour + x * 4;
      const bool drawn = keptDepth[x] < DrawnDepth;
      // Where nothing kept was drawn, its depth is still NoDepth, so any cut pixel counts as in
      // front. Where neither was drawn the two are equal, and the plain background stays.
      const bool cutInFront = cutDepth[x] < keptDepth[x];
      for (int k = 0; k < 3; ++k) {
        const float base = drawn ? out[k] : Background;
        // Mixes 35 % of the cut colour into what lies behind, rounded by the added half: 200 over
        // the background's 31 gives 70 + 20.15 + 0.5, stored as 90. The result replaces the kept
        // colour in place, so all triangles of the band must be drawn before this.
        out[k] = static_cast<uint8_t>(cutInFront ? std::floor(cutColour[x * 4 + k] * 0.35f + base * 0.65f + 0.5f) : base);
      }
      out[3] = 255;
    }
  }
}

void CutEditImpl::Render(int width, int height, std::vector<uint8_t>& pixels) {
  // The output gets its size and zeros before any early return, so the caller has a blank picture
  // even without a model.
  pixels.assign(static_cast<size_t>(std::max(width, 1)) * std::max(height, 1) * 4, 0);
  if (!model_ || width < 8 || height < 8) return;
  lastWidth_ = width;
  lastHeight_ = height;
  // At zoom 1 the model's largest side takes 78 % of the picture's shorter side: 800 × 600 and a
  // size of 2 give 234 pixels per unit, so 468 pixels.
  pixelsPerUnit_ = std::min(width, height) * zoom_ * 0.78f / modelSize_;
  const float cy = std::cos(yaw_), sy = std::sin(yaw_), cp = std::cos(pitch_), sp = std::sin(pitch_);
  // The yaw turn comes first and the pitch turn after it, so pitch always tips about the screen's
  // horizontal axis. With both at zero this is the identity.
  rotation_ = {cy, 0, sy, sp * sy, cp, -sp * cy, -cp * sy, sp, cp * cy};

  ProjectPoints(width, height);

  const size_t area = static_cast<size_t>(width) * height;
  keptColour_.assign(area * 4, 0);
  cutColour_.assign(area * 4, 0);
  keptDepth_.assign(area, NoDepth);
  cutDepth_.assign(area, NoDepth);

  const int processors = std::max(1, pool::ThreadCount());
  // Bands are about 16 rows high: a height of 600 gives 37. The upper limit of 256 makes them
  // taller in very tall pictures, and the lower one gives a picture under 16 rows a single band.
  const int bands = std::clamp(height / 16, 1, 256);
  rowBand_.resize(height);
  for (int band = 0; band < bands; ++band)
    for (int row = height * band / bands; row < height * (band + 1) / bands; ++row) rowBand_[row] = band;
  const size_t binCount = static_cast<size_t>(bands) * processors;
  keptBins_.resize(binCount);
  cutBins_.resize(binCount);
  for (size_t i = 0; i < binCount; ++i) {
    keptBins_[i].Clear();
    cutBins_[i].Clear();
  }
  // All bins must be complete before the first band is drawn, because a band reads the bins of
  // every share.
  BinTriangles(width, height, processors);

  auto draw = [&](int first, int last) {
    for (int band = first; band < last; ++band) DrawBand(band, width, height, processors, bands);
  };
  pool::ForRows(0, bands, 1, draw);
  std::memcpy(pixels.data(), keptColour_.data(), area * 4);
}

bool CutEditImpl::PickPoint(V3& point, float x, float y) {
  if (!model_ || lastWidth_ == 0) return false;
  // Compared before truncating, so that NaN and far-off values never become a pixel.
  if (!(x > -1.0f && y > -1.0f && x < static_cast<float>(lastWidth_) && y < static_cast<float>(lastHeight_))) return false;
  // Truncation goes towards zero, so a position up to one pixel left of or above the picture, such
  // as -0.5, still counts as the first column or row.
  const int column = static_cast<int>(x), row = static_cast<int>(y);
  const size_t at = static_cast<size_t>(row) * lastWidth_ + column;
  // The nearer of the two layers is picked, so a part already cut away can be pointed at and
  // painted back.
  const float depth = std::min(keptDepth_[at], cutDepth_[at]);
  if (depth >= DrawnDepth) return false;
  // Undoes ProjectPoints for the pixel's centre: a, b and c are the distances right, up and
  // towards the viewer in model units, which the transposed rotation then carries back into model
  // space.
  const float a = (column + 0.5f - lastWidth_ / 2.0f) / pixelsPerUnit_;
  const float b = (lastHeight_ / 2.0f - row - 0.5f) / pixelsPerUnit_;
  const float c = -depth / pixelsPerUnit_;
  const float* r = rotation_.data();
  point = {centre_.x + r[0] * a + r[3] * b + r[6] * c, centre_.y + r[1] * a + r[4] * b + r[7] * c,
           centre_.z + r[2] * a + r[5] * b + r[8] * c};
  return true;
}

// Gives y downwards from the top edge, matching PickPoint. The result may lie outside the picture,
// and a point hidden behind the surface is projected just the same.
bool CutEditImpl::ProjectPoint(V3 point, float& x, float& y) {
  if (lastWidth_ == 0) return false;
  const V3 d = Minus(point, centre_);
  x = Dot(rotation_.data(), d) * pixelsPerUnit_ + lastWidth_ / 2.0f;
  y = lastHeight_ / 2.0f - Dot(rotation_.data() + 3, d) * pixelsPerUnit_;
  return true;
}

// True only when some triangle changed. A dab that changes none is still stored and saved, so
// false does not mean that it was dropped.
bool CutEditImpl::AddDab(V3 point, bool keep, float radius) {
  if (!model_) return false;
  // The last test is true once the current stroke has a dab of its own, so the spacing rule never
  // skips a stroke's first dab, even right where the previous stroke ended.
  if (!dabs_.empty() && !strokes_.empty() && strokes_.back() < dabs_.size()) {
    const Dab& last = dabs_.back();
    const float dx = last.x - point.x, dy = last.y - point.y, dz = last.z - point.z;
    if (last.keep == keep && last.r == radius && std::sqrt(dx * dx + dy * dy + dz * dz) < BrushSpacing * radius) return false;
  }
  const Dab dab{point.x, point.y, point.z, radius, keep};
  dabs_.push_back(dab);
  editsChanged_ = true;
  return grid_.ApplyDab(dab, keep_) > 0;
}

// Takes back a whole stroke, or a single dab once no strokes are left. With 5 loaded dabs and a
// stroke of 3, the first call goes from 8 to 5 and the next to 4.
void CutEditImpl::Undo() {
  size_t target;
  if (strokes_.empty()) {
    target = dabs_.empty() ? 0 : dabs_.size() - 1;
  } else {
    target = strokes_.back();
    strokes_.pop_back();
  }
  // Reached with an empty stroke or an empty list: no dab goes, so nothing is replayed or marked
  // as changed.
  if (target >= dabs_.size()) return;
  dabs_.resize(target);
  ApplyDabsFromAutomaticCut();
  editsChanged_ = true;
}

void CutEditImpl::Reset() {
  if (!model_) return;  // nothing to go back to before the model is there
  // Loaded dabs go as well as new ones, and since the strokes are cleared too, Undo cannot bring
  // them back.
  dabs_.clear();
  strokes_.clear();
  ApplyDabsFromAutomaticCut();
  editsChanged_ = true;
}

// Returns how many dots were written, as x, y, z triples; the rest of `out` is left as it was.
int CutEditImpl::GetFaceDots(std::array<float, 9>& out) {
  const size_t count = std::min<size_t>(dots_.size(), 3);
  for (size_t i = 0; i < count; ++i) {
    out[i * 3] = dots_[i].x;
    out[i * 3 + 1] = dots_[i].y;
    out[i * 3 + 2] = dots_[i].z;
  }
  return static_cast<int>(count);
}

void CutEditImpl::MoveFaceDot(int index, V3 point) {
  if (index < 0 || static_cast<size_t>(index) >= dots_.size()) return;
  dots_[index] = point;
  dotsChanged_ = true;
}

// Goes back to the dots of the found face, or to none without a face, and forgets any moves made
// so far.
void CutEditImpl::ResetFace() {
  if (!model_) return;
  dotsChanged_ = false;
  dropFaceFile_ = model_->hasFaceDots;
  dots_ = hasFace_ ? foundDots_ : std::vector<V3>{};
}

// False also when there was nothing to save, so the result alone does not tell an error from an
// unchanged model.
bool CutEditImpl::Save() {
  if (!model_) return false;
  // Writing wins over removing: a dot moved after ResetFace is saved, and the stored dots are
  // replaced instead of deleted.
  const bool writeDots = dotsChanged_ && dots_.size() == 3;
  const bool removeDots = !writeDots && dropFaceFile_;
  if (!editsChanged_ && !writeDots && !removeDots) return false;

  const HeadModel3D& model = *model_;
  // The absolute value is needed because a mirroring transform has a negative determinant, while a
  // radius has to stay positive.
  const float scale = std::cbrt(std::abs(TransformDeterminant(model)));
  std::vector<Dab> fileDabs;
  fileDabs.reserve(dabs_.size());
  for (const Dab& dab : dabs_) {
    const V3 centre = PointToFileSpace(model, {dab.x, dab.y, dab.z});
    // Radii shrink by the length scale as the centres go to file space: at a scale of 2, a radius
    // of 6 is stored as 3. A collapsed transform with scale 0 keeps the radius, which avoids a
    // division by zero.
    fileDabs.push_back({centre.x, centre.y, centre.z, scale > 0 ? dab.r / scale : dab.r, dab.keep});
  }
  bool written = WriteCutEdits(path_, fileDabs);
  if (writeDots) {
    const FaceDots dots{PointToFileSpace(model, dots_[0]), PointToFileSpace(model, dots_[1]), PointToFileSpace(model, dots_[2])};
    // The write stands left of the &&, so the dots are still attempted when the dabs could not be
    // written.
    written = WriteFaceDots(path_, &dots) && written;
  } else if (removeDots) {
    written = WriteFaceDots(path_, nullptr) && written;
  }
  // The prepared copies go only when the edits are in place: otherwise the next load would
  // prepare the head afresh without them and the user's work would seem lost.
  if (!written) {
    Log("cut editor: could not save the edits beside %s", path_.c_str());
    return false;
  }
  // A copy left behind was prepared before these edits, so this counts as a failure although the
  // edits themselves are on disk.
  if (!DeleteHeadCaches(path_)) {
    Log("cut editor: saved the edits, but a prepared copy of %s could not be deleted", path_.c_str());
    return false;
  }
  Log("cut editor: saved %d dabs%s", static_cast<int>(dabs_.size()),
      writeDots ? ", face dots" : removeDots ? ", face dots removed" : "");
  return true;
}

}  // namespace

// The load is started here and the editor handed back with no model in it yet; the caller has to
// Poll until it gets 1 or -1.
std::unique_ptr<CutEdit> OpenCutEdit(const fs::path& modelPath) {
  return std::make_unique<CutEditImpl>(StartCutLoad(modelPath), modelPath);
}
