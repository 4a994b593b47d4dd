// The rendered pictures of the 3D model tiles, by model id. Rendering a model takes a load
// and a processor drawing, so the first ask starts a worker and later asks get nothing
// until its picture is there; the worker asks the window to repaint when it is. Every entry
// carries a generation: a reset or an erase while a render runs makes that render's result
// count for nothing.
//
// Threads: ModelThumbnail, ResetModelThumbnail and EraseModelThumbnail on the UI thread (the
// bitmaps are made and let go there); the workers meet them only under the cache's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/gfx/gfx.h"
#include "platform/ui/ui.h"

inline constexpr int ModelThumbnailSide = 160;

// The entry's picture once its render finished, else null (the first ask starts the render).
// The bitmap stays valid until the entry is reset or erased.
const gfx::Bitmap* ModelThumbnail(const std::string& id);
// Back to nothing with a new generation: the next ask renders the model again.
void ResetModelThumbnail(const std::string& id);
// Forgets the entry; a render still running for it is dropped when it ends.
void EraseModelThumbnail(const std::string& id);

// The window whose repaint the workers ask for; none (the default) is the main window.
void SetModelThumbnailWindow(ui::WindowHandle window);

// Seams of the tests: the renderer (RenderModelThumbnail by default), a step each worker
// takes between its render and handing the result in, the number of workers still running
// and the cache's view of one entry.
using ModelThumbnailRenderer = std::function<bool(const std::filesystem::path&, int, std::vector<uint8_t>&)>;
void SetModelThumbnailRenderer(ModelThumbnailRenderer renderer);
void SetModelThumbnailWorkerStep(std::function<void(const std::string& id)> step);
int32_t ModelThumbnailWorkersRunning();
int32_t ModelThumbnailRendersStarted();
struct ModelThumbnailView {
  bool present = false, ready = false, loading = false, hasPixels = false, hasBitmap = false;
  uint32_t generation = 0;
};
ModelThumbnailView InspectModelThumbnail(const std::string& id);
