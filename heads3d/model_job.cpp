// One model load: the prepared-head cache or the ".glb" file, the head search, the preparing
// that makes the model light enough to draw live and ties it to the face, and the cache save.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "base/debug_switches.h"
#include "heads3d/internal.h"

namespace {

// The triangle target PrepareModel falls back on when the cache is off or job.budget is below 1.
constexpr int32_t DefaultBudget = 80000;
// Models with no more triangles than this are not merged, even under a smaller target: with a
// target of 20000, a model of 30000 triangles stays as it is and one of 50000 is reduced.
constexpr int32_t ReduceAbove = 40000;

// The status with a number formatted into it.
void Status(const char* format, int a, int b, float progress) {
  // Longer text is cut to 159 characters. A format with a single %d may be passed too: printf
  // ignores surplus arguments, and the "Read %d triangles" call relies on that.
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  SetModelStatus(text, progress);
}

// Takes the job's mutex itself, so the caller must not hold it: std::mutex cannot be locked twice
// by one thread.
bool Cancelled(ModelJob& job) {
  std::lock_guard<std::mutex> hold(job.mutex);
  return job.cancelled;
}

// QV_MODEL_SLOW: a pause of that many seconds while the file opens, so a test can choose
// another model meanwhile. The pause ends early when the job is cancelled.
void TestPause(ModelJob& job) {
  const std::optional<std::string> value = DebugSwitchValue(DebugSwitch::ModelSlow);
  if (!value) return;
  // At most eight characters are read, which keeps the number within an int. Text that does not
  // start with a number gives 0, so no pause.
  const int seconds = std::atoi(value->substr(0, 8).c_str());
  SetModelStatus("Opening the file (test pause)", 0.35f);
  std::unique_lock<std::mutex> hold(job.mutex);
  // The wait releases the mutex while it sleeps, so another thread can set the flag and notify.
  // The predicate also catches a cancel that came before the wait began.
  job.wake.wait_for(hold, std::chrono::seconds(std::max(0, seconds)), [&] { return job.cancelled; });
}

// The centre of the box around the points (those triangles use, when `usedOnly`).
V3 BoxCentre(const HeadModel3D& model, bool usedOnly) {
  // The box starts inside out, so the first point sets both corners.
  V3 low{1e30f, 1e30f, 1e30f}, high{-1e30f, -1e30f, -1e30f};
  const auto widen = [&](const V3& p) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  };
  if (usedOnly) {
    for (uint32_t i : model.indices)
      if (i < model.points.size()) widen(model.points[i]);
  } else {
    for (const V3& p : model.points) widen(p);
  }
  // Still inside out: no point went in, because the list was empty or no index was in range.
  if (low.x > high.x) return {};
  return {(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};
}

// Turns every triangle the other way when the closed mesh's volume comes out negative.
void FaceTrianglesOutward(HeadModel3D& model) {
  const V3 c = model.centre;
  double volume = 0;
  for (size_t t = 0; t + 2 < model.indices.size(); t += 3) {
    const V3 &p0 = model.points[model.indices[t]], &p1 = model.points[model.indices[t + 1]],
             &p2 = model.points[model.indices[t + 2]];
    const double ax = p1.x - c.x, ay = p1.y - c.y, az = p1.z - c.z;
    const double bx = p2.x - c.x, by = p2.y - c.y, bz = p2.z - c.z;
    const double cx = p0.x - c.x, cy = p0.y - c.y, cz = p0.z - c.z;
    // Each term is six times the signed volume of the tetrahedron between the centre and the
    // triangle, positive when the corners run counter-clockwise seen from outside. With the centre
    // at the origin, the corners (1,0,0), (0,1,0), (0,0,1) give +1. Only the sign of the sum
    // counts, so the factor stays in.
    volume += ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
  }
  if (volume < 0)
    for (size_t t = 0; t + 2 < model.indices.size(); t += 3) std::swap(model.indices[t + 1], model.indices[t + 2]);
}

// The head search for a foreign model, with the engine's models (inline) or a finder of its own.
void FindTheHead(ModelJob& job, HeadModel3D& model, FaceModels* engineModels, const std::filesystem::path& folder) {
  if (GetHeadTestValues().noFaceFind) return;
  std::unique_ptr<HeadFinder> finder;
  try {
    // The engine's models are borrowed for the search; without them the finder loads its own from
    // the folder and is freed on return.
    finder = engineModels ? std::make_unique<HeadFinder>(*engineModels) : std::make_unique<HeadFinder>(folder);
  } catch (const OnnxError& error) {
    Log("3D model: no face search, the face models did not load: %s", error.what());
    // Missing face models do not fail the load: the model goes on to PrepareModel without a
    // search.
    return;
  }
  // The callback locks the job's mutex on each call, so the search must run with that mutex free.
  finder->FindHead(model, [&] { return Cancelled(job); });
}

}  // namespace

std::filesystem::path ModelPathForChoice(const std::string& name, const std::filesystem::path& builtInFolder) {
  // A separator or colon marks a path, which is used unchanged. A plain name is a built-in: "fox"
  // becomes model_fox.glb in the built-in folder.
  if (name.find_first_of("/\\:") != std::string::npos) return std::filesystem::path(name);
  return builtInFolder / ("model_" + name + ".glb");
}

bool ModelUsesCache(const std::filesystem::path& path) {
  const std::string text = path.string();
  const size_t slash = text.find_last_of("/\\");
  // Only the file name counts, not its folders: "heads/mine2.glb" uses the cache, "mine/fox.glb"
  // does not.
  return text.compare(slash == std::string::npos ? 0 : slash + 1, 4, "mine") == 0;
}

// Works in a fixed order: reduce, drop unused points, centre, copy the base arrays, fix the
// winding, tie the face, look for eye openings, save. Each step uses the points as the earlier
// ones left them, and the save comes last so that the cache holds the finished head.
void PrepareModel(ModelJob& job, HeadModel3D& model) {
  const int32_t budget = job.useCache ? job.budget : 0;
  if (model.foreign) {
    SetModelStatus(model.faceTied ? "Found a face: this is a head" : "No face found: this is a hat", 0.75f);
    const int32_t target = budget >= 1 ? budget : DefaultBudget;
    const int32_t triangles = static_cast<int32_t>(model.indices.size() / 3);
    const bool reduce = triangles > std::max(target, ReduceAbove);
    if (reduce) {
      Status("Making it light enough to draw live (%d triangles to about %d)", triangles, target, 0.8f);
      ReduceModel(model, target);
    }
    CompactPoints(model);
    // A tied head is centred on the points its triangles use, which matters when the KeepPoints
    // switch has left unused ones in. FaceTrianglesOutward measures from this centre, so it must
    // be set first.
    model.centre = BoxCentre(model, model.faceTied);
    // Copied only after the merging and dropping, so the base arrays share the point numbering of
    // model.indices.
    model.basePoints = model.points;
    model.baseNormals = model.normals;
    // A reduced model is left out because ReduceModel may lose a consistent winding and marks its
    // triangles two-sided. Only with a reliable winding can the triangles become one-sided.
    if (model.faceTied && model.consistentWinding && !reduce) {
      FaceTrianglesOutward(model);
      std::fill(model.triangleTwoSided.begin(), model.triangleTwoSided.end(), 0);
    }
    if (model.faceTied) {
      SetModelStatus("Tying its face to yours", 0.9f);
      if (model.facePoints.size() >= FacePointCount) TieModel(model);
    }
  }
  model.hardMaterial = IsHardMaterial(model);
  // The mask search is for models without a tied face, foreign or not; hasSeat then tells a mask
  // from a hat.
  if (!model.faceTied && model.hardMaterial) {
    SetModelStatus("Looking for eye openings", 0.9f);
    FindEyeOpenings(model);
    SetModelStatus(model.hasSeat ? "Found eye openings: this is a mask" : "No face found: this is a hat", 0.92f);
  }
  if (job.useCache) {
    SetModelStatus("Saving it, so it goes on at once next time", 0.95f);
    const double t0 = NowMilliseconds();
    // A failed save is only logged. The model in memory is complete, so the load still succeeds.
    if (SaveHeadCache(model, job.path, budget)) {
      job.cacheSaved = true;
      Log("3D model: saved prepared, %.0f ms", NowMilliseconds() - t0);
    } else {
      Log("3D model: could not save it prepared");
    }
  }
}

void RunModelJob(ModelJob& job, FaceModels* engineModels, const std::filesystem::path& modelFolder) {
  SetCurrentModelJob(&job);
  bool choosePath = false, cardWanted = true;
  {
    // The choices are copied out so that the slow set-up below runs without holding the mutex.
    std::lock_guard<std::mutex> hold(job.mutex);
    choosePath = job.chooseDrawingPath;
    cardWanted = job.graphicsCardWanted;
  }
  if (choosePath) {
    // The graphics card's set-up takes a few hundred ms: here, not in a frame.
    HeadDrawingPath path = ChooseHeadDrawingPath(cardWanted);
    std::lock_guard<std::mutex> hold(job.mutex);
    job.drawingPath = std::move(path);
  }
  std::unique_ptr<HeadModel3D> model;
  bool fromCache = false;
  try {
    std::error_code error;
    // With an error_code this call does not throw; a failure only makes the status show 0 MB.
    const uintmax_t bytes = std::filesystem::file_size(job.path, error);
    const double megabytes = error ? 0.0 : static_cast<double>(bytes) / 1048576.0;
    const double t0 = NowMilliseconds();
    RefusedModelTriangles = 0;
    // A cached head was saved after PrepareModel, so a hit skips reading, head search and
    // preparing. On a miss the pointer is null and the file is read below.
    if (job.useCache && (model = LoadHeadCache(job.path, job.budget))) {
      fromCache = true;
      SetModelStatus("Opening the saved model", 0.5f);
      Log("3D model: the saved prepared head, %.0f ms", NowMilliseconds() - t0);
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "Opening the file (%.0f MB)", megabytes);
      SetModelStatus(text, 0.05f);
    }
    TestPause(job);
    if (Cancelled(job)) model.reset();
    else if (!fromCache && (model = LoadModel(job.path))) {
      if (job.useCache && model->foreign) ReadModelEdits(job.path, *model);
      Status("Read %d triangles", static_cast<int>(model->indices.size() / 3), 0, 0.2f);
      if (model->foreign) {
        {
          std::lock_guard<std::mutex> hold(job.mutex);
          // The flag is tested under the same lock that writes the state, so a cancelled job's
          // state is not overwritten.
          if (!job.cancelled) job.state = ModelJob::FindingHead;
        }
        FindTheHead(job, *model, engineModels, modelFolder);
      }
      if (Cancelled(job)) model.reset();
      else PrepareModel(job, *model);
    }
  } catch (const std::exception& error) {
    Log("3D model: error: %s", error.what());
    // An error ends as a null model rather than leaving the function, so the closing block still
    // reports that the thread ended.
    model.reset();
  }
  std::lock_guard<std::mutex> hold(job.mutex);
  // A cancelled job gets no result and no Finished state, but threadEnded is set either way for
  // whoever waits on it.
  if (!job.cancelled) {
    job.succeeded = model != nullptr;
    job.model = std::move(model);
    job.state = ModelJob::Finished;
  }
  job.threadEnded = true;
  job.wake.notify_all();
  // The mutex is still held here, so a waiter that wakes on threadEnded goes on only after the
  // current job is cleared.
  SetCurrentModelJob(nullptr);
}
