// The prepared-head cache file: the whole prepared HeadModel3D beside its model file, one file
// per triangle budget, compressed with zstd inside a small framing of its own.
//
// A cache file is outside input too (it may be damaged, or come with a downloaded model): the
// reader checks every count and index against the arrays it refers to, and a file that fails
// any check is refused, so that the caller prepares the model afresh.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "heads3d/internal.h"

namespace {

namespace fs = std::filesystem;

constexpr char PayloadMagic[6] = {'Q', 'V', 'H', 'E', 'A', 'D'};
constexpr uint32_t PayloadVersion = 9;
constexpr char FrameMagic[4] = {'Q', 'V', 'H', 'Z'};
constexpr size_t FrameHeaderSize = 12;  // magic, then the payload size as uint64
constexpr uint32_t MaxMorphNameUnits = 4096;
constexpr uint32_t MaxMaterials = 4096;
constexpr int32_t DefaultBudget = 80000;
constexpr int FaceMeshPoints = 468;
// No prepared head comes near this; a frame that says more is damaged, and is refused before
// anything is allocated for it.
constexpr uint64_t MaxPayloadBytes = uint64_t{4} << 30;

static_assert(sizeof(V3) == 12, "V3 is stored as three floats");

class PayloadWriter {
 public:
  void Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + size);
  }
  template <typename T>
  void Value(T v) {
    Bytes(&v, sizeof v);
  }
  template <typename T>
  void Array(const std::vector<T>& items) {
    Value(static_cast<uint32_t>(items.size()));
    Bytes(items.data(), items.size() * sizeof(T));
  }
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

// A cursor with a sticky error: once a read finds too few bytes, every later read does nothing.
class PayloadReader {
 public:
  explicit PayloadReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool failed() const { return failed_; }
  bool Has(uint64_t size) {
    if (!failed_ && size > bytes_.size() - position_) failed_ = true;
    return !failed_;
  }
  void Bytes(void* out, size_t size) {
    // An empty array has no storage to copy into (memcpy must not see its null pointer).
    if (!Has(size) || size == 0) return;
    std::memcpy(out, bytes_.data() + position_, size);
    position_ += size;
  }
  template <typename T>
  T Value() {
    T v{};
    Bytes(&v, sizeof v);
    return v;
  }
  template <typename T>
  void Array(std::vector<T>& items) {
    const uint32_t count = Value<uint32_t>();
    if (!Has(uint64_t{count} * sizeof(T))) return;
    items.resize(count);
    Bytes(items.data(), items.size() * sizeof(T));
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  bool failed_ = false;
};

bool IsFinite(const V3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Every count and index agrees with the arrays it refers to, so that nothing that reads the
// model can step outside them.
bool Consistent(const HeadModel3D& m) {
  const size_t points = m.points.size();
  const size_t triangles = m.indices.size() / 3;
  if (points == 0 || m.indices.empty() || m.indices.size() % 3 != 0) return false;
  if (m.normals.size() != points || m.colours.size() != points) return false;
  if (!m.texCoords.empty() && m.texCoords.size() != points * 2) return false;
  for (const uint32_t index : m.indices) {
    if (index >= points) return false;
  }
  if (m.triangleMaterial.size() != triangles || m.triangleTwoSided.size() != triangles) return false;
  for (const int32_t material : m.triangleMaterial) {
    if (material < -2 || material >= static_cast<int64_t>(m.materials.size())) return false;
  }
  if (m.basePoints.size() != points || m.baseNormals.size() != points) return false;
  if (!m.facePoints.empty() && m.facePoints.size() != FaceMeshPoints) return false;
  if (m.tieIndices.size() != m.tieWeights.size()) return false;
  if (!m.tieIndices.empty()) {
    if (m.tieIndices.size() != points * 4 || m.facePoints.empty()) return false;
    for (const uint16_t tie : m.tieIndices) {
      if (tie >= m.facePoints.size()) return false;
    }
  }
  for (const int32_t point : m.mouthPoints) {
    if (point < -1 || point >= static_cast<int64_t>(points)) return false;
  }
  if (!m.mouthMorph.empty() && m.mouthMorph.size() != points) return false;
  if (!m.blinkMorph.empty() && m.blinkMorph.size() != points) return false;
  if (m.fileTriangles < 0) return false;
  for (const ModelMaterial& material : m.materials) {
    const int32_t count = static_cast<int32_t>(m.materials.size());
    if (material.reliefTexture < -1 || material.reliefTexture >= count) return false;
    if (material.metalRoughTexture < -1 || material.metalRoughTexture >= count) return false;
  }
  for (const V3& p : m.points) {
    if (!IsFinite(p)) return false;
  }
  for (const V3& p : m.basePoints) {
    if (!IsFinite(p)) return false;
  }
  return IsFinite(m.centre);
}

}  // namespace

fs::path HeadCachePath(const fs::path& modelPath, int32_t budget) {
  if (budget == DefaultBudget || budget <= 0) return ReplaceExtension(modelPath, "head");
  return ReplaceExtension(modelPath, std::to_string(budget / 1000) + "k.head");
}

std::vector<uint8_t> HeadCachePayload(const HeadModel3D& m) {
  PayloadWriter w;
  w.Bytes(PayloadMagic, sizeof PayloadMagic);
  w.Value(PayloadVersion);
  w.Array(m.points);
  w.Array(m.normals);
  w.Array(m.colours);
  w.Array(m.texCoords);
  w.Array(m.indices);
  w.Array(m.triangleMaterial);
  w.Array(m.triangleTwoSided);
  w.Array(m.basePoints);
  w.Array(m.baseNormals);
  w.Array(m.facePoints);
  w.Array(m.tieIndices);
  w.Array(m.tieWeights);
  w.Array(m.mouthPoints);
  w.Array(m.mouthMorph);
  w.Array(m.blinkMorph);
  for (const bool flag : {m.foreign, m.faceTied, m.consistentWinding, m.mouthInside, m.hardMaterial}) {
    w.Value<uint8_t>(flag ? 1 : 0);
  }
  w.Value(m.fileTriangles);
  w.Value(m.centre);
  w.Value<uint8_t>(m.hasSeat ? 1 : 0);
  const auto seat = m.seat.Values();
  w.Bytes(seat.data(), sizeof(float) * seat.size());
  const std::u16string names = FromUtf8(m.morphNames);
  w.Value(static_cast<uint32_t>(names.size()));
  w.Bytes(names.data(), names.size() * sizeof(char16_t));
  w.Value(static_cast<uint32_t>(m.materials.size()));
  for (const ModelMaterial& material : m.materials) {
    w.Value(material.reliefTexture);
    w.Value(material.metalRoughTexture);
    w.Value(material.metallic);
    w.Value(material.roughness);
    w.Value(material.reliefScale);
    static const ModelTexture none;
    const ModelTexture& level = material.levels.empty() ? none : material.levels.front();
    w.Value(level.width);
    w.Value(level.height);
    w.Value(static_cast<uint32_t>(level.pixels.size()));
    w.Bytes(level.pixels.data(), level.pixels.size());
  }
  return w.Take();
}

bool ReadHeadCachePayload(std::span<const uint8_t> payload, HeadModel3D& m) {
  if (payload.size() < sizeof PayloadMagic || std::memcmp(payload.data(), PayloadMagic, sizeof PayloadMagic) != 0) return false;
  PayloadReader r(payload.subspan(sizeof PayloadMagic));
  if (r.Value<uint32_t>() != PayloadVersion || r.failed()) return false;
  r.Array(m.points);
  r.Array(m.normals);
  r.Array(m.colours);
  r.Array(m.texCoords);
  r.Array(m.indices);
  r.Array(m.triangleMaterial);
  r.Array(m.triangleTwoSided);
  r.Array(m.basePoints);
  r.Array(m.baseNormals);
  r.Array(m.facePoints);
  r.Array(m.tieIndices);
  r.Array(m.tieWeights);
  r.Array(m.mouthPoints);
  r.Array(m.mouthMorph);
  r.Array(m.blinkMorph);
  for (bool* flag : {&m.foreign, &m.faceTied, &m.consistentWinding, &m.mouthInside, &m.hardMaterial}) {
    *flag = r.Value<uint8_t>() != 0;
  }
  m.fileTriangles = r.Value<int32_t>();
  m.centre = r.Value<V3>();
  m.hasSeat = r.Value<uint8_t>() != 0;
  std::array<float, ModelFit::Count> seat{};
  r.Bytes(seat.data(), sizeof(float) * seat.size());
  m.seat = ModelFit::FromValues(seat);

  const uint32_t nameUnits = r.Value<uint32_t>();
  if (nameUnits > MaxMorphNameUnits || r.failed()) return false;
  std::u16string names(nameUnits, u'\0');
  r.Bytes(names.data(), names.size() * sizeof(char16_t));
  m.morphNames = ToUtf8(names);
  const uint32_t materials = r.Value<uint32_t>();
  if (materials > MaxMaterials || r.failed()) return false;
  m.materials.assign(materials, ModelMaterial{});
  for (ModelMaterial& material : m.materials) {
    material.reliefTexture = r.Value<int32_t>();
    material.metalRoughTexture = r.Value<int32_t>();
    material.metallic = r.Value<float>();
    material.roughness = r.Value<float>();
    material.reliefScale = r.Value<float>();
    material.levels.assign(1, ModelTexture{});
    ModelTexture& level = material.levels.front();
    level.width = r.Value<int32_t>();
    level.height = r.Value<int32_t>();
    const uint32_t bytes = r.Value<uint32_t>();
    if (!r.Has(bytes)) return false;
    // The writer stores each picture whole or as the empty level; anything else would make the
    // drawing read past the picture's bytes. Two positive 31-bit sides times 4 fit 64 unsigned bits.
    const bool empty = level.width == 0 && level.height == 0 && bytes == 0;
    if (!empty && (level.width <= 0 || level.height <= 0 || uint64_t(level.width) * uint64_t(level.height) * 4 != bytes)) return false;
    level.pixels.resize(bytes);
    r.Bytes(level.pixels.data(), bytes);
    if (!empty) BuildSmallerLevels(material.levels);
  }
  return !r.failed() && Consistent(m);
}

std::vector<uint8_t> EncodeHeadCache(const HeadModel3D& model) {
  const std::vector<uint8_t> payload = HeadCachePayload(model);
  std::vector<uint8_t> file(FrameHeaderSize + ZSTD_compressBound(payload.size()));
  std::memcpy(file.data(), FrameMagic, sizeof FrameMagic);
  const uint64_t size = payload.size();
  std::memcpy(file.data() + sizeof FrameMagic, &size, sizeof size);

  ZSTD_CCtx* context = ZSTD_createCCtx();
  if (!context) return {};
  // The checksum lets the reader tell a flipped bit from a prepared head.
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
  const size_t written = ZSTD_compress2(context, file.data() + FrameHeaderSize, file.size() - FrameHeaderSize,
                                        payload.data(), payload.size());
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(written)) return {};
  file.resize(FrameHeaderSize + written);
  return file;
}

bool DecodeHeadCache(std::span<const uint8_t> file, HeadModel3D& model) {
  if (file.size() < FrameHeaderSize || std::memcmp(file.data(), FrameMagic, sizeof FrameMagic) != 0) return false;
  uint64_t size;
  std::memcpy(&size, file.data() + sizeof FrameMagic, sizeof size);
  const std::span<const uint8_t> frame = file.subspan(FrameHeaderSize);
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size > MaxPayloadBytes || declared != size || ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) {
    return false;
  }
  // Memory grows with what the frame really gives, not with what its header claims.
  std::vector<uint8_t> payload(static_cast<size_t>(std::min<uint64_t>(size, uint64_t{1} << 24)));
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (!context) return false;
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  size_t produced = 0;
  bool complete = false;
  for (;;) {
    if (produced == payload.size()) {
      if (payload.size() >= size) break;
      payload.resize(static_cast<size_t>(std::min<uint64_t>(size, uint64_t{payload.size()} * 2 + 1)));
    }
    ZSTD_outBuffer out{payload.data(), payload.size(), produced};
    const size_t result = ZSTD_decompressStream(context, &out, &in);
    produced = out.pos;
    if (ZSTD_isError(result)) break;
    if (result == 0) {
      complete = true;
      break;
    }
    if (in.pos == in.size && out.pos < out.size) break;  // the frame ends early
  }
  ZSTD_freeDCtx(context);
  if (!complete || produced != size || in.pos != in.size) return false;
  return ReadHeadCachePayload(payload, model);
}

bool WriteThroughPartFile(const fs::path& path, std::span<const uint8_t> bytes) {
  fs::path part = path;
  part += ".part";
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The lock stands in for a file opened without sharing: a second writer of the same file
  // fails while the first one writes. Only then is the file emptied.
  bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0 && ftruncate(fd, 0) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) ok = false;
    else done += static_cast<size_t>(wrote);
  }
  ok = ok && fsync(fd) == 0;
  // Renamed while the lock is held, so no other writer can be halfway through this file.
  ok = ok && rename(part.c_str(), path.c_str()) == 0;
  close(fd);
  return ok;
}

bool SaveHeadCache(const HeadModel3D& model, const fs::path& modelPath, int32_t budget) {
  const std::vector<uint8_t> file = EncodeHeadCache(model);
  return !file.empty() && WriteThroughPartFile(HeadCachePath(modelPath, budget), file);
}

std::unique_ptr<HeadModel3D> LoadHeadCache(const fs::path& modelPath, int32_t budget) {
  const fs::path cachePath = HeadCachePath(modelPath, budget);
  std::error_code error;
  const auto cacheTime = fs::last_write_time(cachePath, error);
  if (error) return nullptr;
  const auto modelTime = fs::last_write_time(modelPath, error);
  // A model file changed after its cache was written makes the cache stale.
  if (error || cacheTime < modelTime) return nullptr;
  std::vector<uint8_t> file;
  if (Failed(ReadWholeFile(cachePath, file))) return nullptr;
  auto model = std::make_unique<HeadModel3D>();
  if (!DecodeHeadCache(file, *model)) return nullptr;
  return model;
}
