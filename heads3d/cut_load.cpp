// The cut editor's model load: the ".glb" and its saved edits read on a thread of its own, the
// face searched by the engine thread (which holds the face models), the uncut model published
// for the editor.
#include <exception>
#include <thread>

#include "base/base.h"
#include "heads3d/cut_load.h"
#include "heads3d/internal.h"
#include "platform/core/jobs.h"

namespace {

// The one load the engine thread serves. Never held together with a load's mutex.
std::mutex CurrentCutLoadMutex;
std::shared_ptr<CutLoad> CurrentCutLoad;

// The uncut copy of a model on which no face was found: everything kept.
void MakeWholeUncut(HeadModel3D& model) {
  auto uncut = std::make_shared<HeadModel3D::Uncut>();
  uncut->centroids = TriangleCentroids(model);
  uncut->keep.assign(uncut->centroids.size(), 1);
  CopyUncutArrays(model, *uncut);
  model.uncut = std::move(uncut);
}

// Reads the model and its edits, has its face searched and publishes the result in the load;
// ends early, without a result, when the editor was closed meanwhile.
void CutLoadThread(std::shared_ptr<CutLoad> load) {
  std::unique_ptr<HeadModel3D> model;
  const char* outcome = "could not";
  bool success = false;
  try {
    SetModelStatus("Reading the model", 0.05f);
    model = LoadModel(load->path);
    // The editor works only on imported models, which the reader centres and scales.
    if (model && model->foreign) {
      model->keepUncut = true;
      ReadModelEdits(load->path, *model);
      {
        std::unique_lock<std::mutex> hold(load->mutex);
        if (load->cancelled) {
          SetModelStatus("", 1.0f);
          return;
        }
        load->model = std::move(model);
        load->state = CutLoad::HeadFindAsked;
        load->wake.wait(hold, [&] { return load->state == CutLoad::HeadFindDone || load->cancelled; });
        if (load->cancelled) {
          // The model stays in the slot: a search may still be running on it.
          SetModelStatus("", 1.0f);
          return;
        }
        model = std::move(load->model);
      }
      if (!model->faceTied) MakeWholeUncut(*model);
      success = model->uncut && !model->uncut->indices.empty();
      outcome = model->faceTied ? "a face found" : "no face";
    } else {
      model.reset();
    }
  } catch (const std::exception& error) {
    Log("cut editor: error: %s", error.what());
    model.reset();
    success = false;
    outcome = "could not";
  }
  Log("cut editor: %s read, %s", load->path.c_str(), outcome);
  SetModelStatus("", 1.0f);
  std::lock_guard<std::mutex> hold(load->mutex);
  load->succeeded = success;
  load->model = std::move(model);
  load->state = CutLoad::Finished;
}

}  // namespace

std::shared_ptr<CutLoad> StartCutLoad(const std::filesystem::path& modelPath) {
  auto load = std::make_shared<CutLoad>();
  load->path = modelPath;
  {
    std::lock_guard<std::mutex> hold(CurrentCutLoadMutex);
    CurrentCutLoad = load;
  }
  StartJob("cut load", CutLoadThread, load);
  return load;
}

void DropCutLoad(const std::shared_ptr<CutLoad>& load) {
  {
    std::lock_guard<std::mutex> hold(load->mutex);
    load->cancelled = true;
  }
  load->wake.notify_all();
  std::lock_guard<std::mutex> hold(CurrentCutLoadMutex);
  if (CurrentCutLoad == load) CurrentCutLoad.reset();
}

bool ServeHeadFind(const CutHeadFind& find) {
  std::shared_ptr<CutLoad> load;
  {
    std::lock_guard<std::mutex> hold(CurrentCutLoadMutex);
    load = CurrentCutLoad;
  }
  if (!load) return false;
  HeadModel3D* model = nullptr;
  {
    std::lock_guard<std::mutex> hold(load->mutex);
    if (load->state != CutLoad::HeadFindAsked || load->cancelled || !load->model) return false;
    model = load->model.get();
  }
  // Outside the lock: the reading thread waits and nobody else touches the model in the slot.
  try {
    find(*model, [&load] {
      std::lock_guard<std::mutex> hold(load->mutex);
      return load->cancelled;
    });
  } catch (const std::exception& error) {
    Log("cut editor: the face search failed: %s", error.what());
  }
  {
    std::lock_guard<std::mutex> hold(load->mutex);
    load->state = CutLoad::HeadFindDone;
  }
  load->wake.notify_all();
  return true;
}

std::shared_ptr<CutLoad> CurrentCutLoadForTest() {
  std::lock_guard<std::mutex> hold(CurrentCutLoadMutex);
  return CurrentCutLoad;
}
