// The model thumbnail cache: one entry per model id under one lock, rendered by detached
// workers, turned into bitmaps on the UI thread.
#include "ui/panels/model_thumbnails.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "heads3d/heads3d.h"
#include "library/library.h"
#include "platform/core/jobs.h"
#include "ui/panel_services.h"

namespace fs = std::filesystem;

namespace {

// An entry goes from neither flag, to loading, to ready with pixels, to a bitmap. A failed render
// stops at ready with empty pixels, so it is not tried again until a reset.
struct ModelThumbnailEntry {
  std::vector<uint8_t> pixels;  // 160 × 160 premultiplied BGRA once rendered, until the bitmap is made
  bool ready = false;           // the render of this generation finished, well or not
  bool loading = false;         // a render was started for this generation
  // Raised by a reset and copied into the job; a result is taken in only while the two numbers
  // still agree.
  uint32_t generation = 0;
  gfx::Bitmap bitmap;  // UI thread only
};

struct Cache {
  std::mutex lock;
  std::map<std::string, ModelThumbnailEntry> entries;
  ui::WindowHandle window;
  ModelThumbnailRenderer renderer = RenderModelThumbnail;
  std::function<void(const std::string&)> workerStep;
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> started{0};
};

// Workers may still run while the process ends, so the cache is never destroyed.
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

// A copy of what the worker needs, taken under the lock, so a new window, renderer or step counts
// for later jobs and leaves running ones alone.
struct ModelThumbnailJob {
  std::string id;
  fs::path path;
  uint32_t generation = 0;
  ui::WindowHandle window;
  ModelThumbnailRenderer renderer;
  std::function<void(const std::string&)> step;
};

void ThumbnailLoadThread(ModelThumbnailJob job) {
  Cache& cache = TheCache();
  std::vector<uint8_t> pixels;
  // The buffer must hold exactly 160 × 160 × 4 = 102400 bytes, because the UI thread reads it with
  // a fixed stride of 640. Each failure ends as an empty vector, which is still handed in as
  // finished.
  if (job.path.empty() || !job.renderer || !job.renderer(job.path, ModelThumbnailSide, pixels) ||
      pixels.size() != static_cast<size_t>(ModelThumbnailSide) * ModelThumbnailSide * 4)
    pixels.clear();
  // Called without the lock, so the step may itself use the functions here that take it.
  if (job.step) job.step(job.id);
  bool kept = false;
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    const auto it = cache.entries.find(job.id);
    // If a reset raised the entry to generation 1 while a job of generation 0 was rendering, the
    // picture is dropped and no repaint is asked for.
    if (it != cache.entries.end() && it->second.generation == job.generation) {
      it->second.pixels = std::move(pixels);
      it->second.ready = true;
      kept = true;
    }
  }
  if (kept) RequestRepaint(job.window);
  // Counted down last: at zero, no counted worker has an entry left to touch.
  cache.running.fetch_sub(1);
}

}  // namespace

const gfx::Bitmap* ModelThumbnail(const std::string& id) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  ModelThumbnailEntry& entry = cache.entries[id];
  if (entry.bitmap) return &entry.bitmap;
  if (entry.ready) {
    if (!entry.pixels.empty())
      entry.bitmap = gfx::Bitmap::FromMemory(entry.pixels.data(), ModelThumbnailSide * 4, ModelThumbnailSide,
                                             ModelThumbnailSide, gfx::AlphaMode::Premultiplied);
    // Emptied even if no bitmap came of it; the next ask then finds a ready entry without pixels
    // and returns null.
    entry.pixels = {};
    return entry.bitmap ? &entry.bitmap : nullptr;
  }
  if (entry.loading) return nullptr;
  entry.loading = true;
  ModelThumbnailJob job{id,           ModelFilePath(id), entry.generation, cache.window ? cache.window : MainWindowHandle(),
                        cache.renderer, cache.workerStep};
  // Counted before the start, so a quick worker cannot count itself down first.
  cache.running.fetch_add(1);
  cache.started.fetch_add(1);
  try {
    StartJob("model thumbs", ThumbnailLoadThread, std::move(job));
  } catch (...) {
    // No worker will run to count itself down, so it is done here.
    cache.running.fetch_sub(1);
    throw;  // the paint's error handling logs it; the entry stays loading
  }
  return nullptr;
}

void ResetModelThumbnail(const std::string& id) {
  Cache& cache = TheCache();
  // Declared before the lock guard and so destroyed after it: the old bitmap is let go once the
  // lock is free.
  gfx::Bitmap old;
  std::lock_guard<std::mutex> hold(cache.lock);
  ModelThumbnailEntry& entry = cache.entries[id];
  entry.ready = false;
  entry.loading = false;
  ++entry.generation;
  entry.pixels = {};
  old = std::move(entry.bitmap);
}

void EraseModelThumbnail(const std::string& id) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.entries.erase(id);
}

void SetModelThumbnailWindow(ui::WindowHandle window) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.window = std::move(window);
}

void SetModelThumbnailRenderer(ModelThumbnailRenderer renderer) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  // An empty renderer puts the default back.
  cache.renderer = renderer ? std::move(renderer) : ModelThumbnailRenderer(RenderModelThumbnail);
}

void SetModelThumbnailWorkerStep(std::function<void(const std::string& id)> step) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.workerStep = std::move(step);
}

int32_t ModelThumbnailWorkersRunning() { return TheCache().running.load(); }
int32_t ModelThumbnailRendersStarted() { return TheCache().started.load(); }

ModelThumbnailView InspectModelThumbnail(const std::string& id) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  // Looked up with find, since the index operator would create the entry being asked about.
  const auto it = cache.entries.find(id);
  if (it == cache.entries.end()) return {};
  const ModelThumbnailEntry& e = it->second;
  return {true, e.ready, e.loading, !e.pixels.empty(), !e.bitmap.Empty(), e.generation};
}
