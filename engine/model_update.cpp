// The worn 3D head kept in step with the choice: a changed choice cancels the load in progress
// and starts a new one on a thread of its own (inline on the engine thread in a test run with a
// frame count); a finished load's model is swapped in and what the window shows is published.
#include <cstdlib>

#include "engine/engine_object.h"

void Engine::StartModelJob(const std::string& name) {
  auto job = std::make_shared<ModelJob>();
  job->path = ModelPathForChoice(name, ExeFolder());
  job->useCache = ModelUsesCache(job->path);
  job->budget = frame_.modelBudget;
  modelJob_ = job;
  SetModelStatusOwner(job.get());
  if (options_.frameLimit >= 1 && !std::getenv("QV_MODEL_ASYNC")) {
    // A test run loads in the frame that chose the model, so its frames are the same each run.
    job->inlineRun = true;
    RunModelJob(*job, &faceModels_, ExeFolder());
    return;
  }
  try {
    std::thread thread([job] {
      // The load reads, searches and prepares for seconds: it must not take the frame's processor.
      LowerThreadPriority();
      RunModelJob(*job, nullptr, ExeFolder());
    });
    modelLoads_.push_back({job, std::move(thread)});
  } catch (const std::system_error& error) {
    Log("3D model not loaded: no thread for the load (%s)", error.what());
    modelJob_.reset();
    SetModelStatusOwner(nullptr);
  }
}

void Engine::JoinEndedModelLoads() {
  std::erase_if(modelLoads_, [](ModelLoadThread& load) {
    {
      std::lock_guard<std::mutex> hold(load.job->mutex);
      if (!load.job->threadEnded) return false;
    }
    load.thread.join();
    return true;
  });
}

void Engine::EndModelLoads() {
  for (ModelLoadThread& load : modelLoads_) {
    {
      std::lock_guard<std::mutex> hold(load.job->mutex);
      load.job->cancelled = true;
    }
    load.job->wake.notify_all();
  }
  for (ModelLoadThread& load : modelLoads_) load.thread.join();
  modelLoads_.clear();
  modelJob_.reset();
}

void Engine::UpdateModel() {
  JoinEndedModelLoads();
  if (frame_.modelName != loadedModelName_ || frame_.modelChange != seenModelChange_) {
    loadedModelName_ = frame_.modelName;
    seenModelChange_ = frame_.modelChange;
    if (modelJob_) {
      {
        std::lock_guard<std::mutex> hold(modelJob_->mutex);
        modelJob_->cancelled = true;
      }
      modelJob_->wake.notify_all();
      modelJob_.reset();
    }
    SetModelStatusOwner(nullptr);
    if (loadedModelName_.empty()) {
      model_.reset();
    } else {
      StartModelJob(loadedModelName_);
    }
  }
  if (!modelJob_) return;
  bool finished;
  {
    std::lock_guard<std::mutex> hold(modelJob_->mutex);
    finished = modelJob_->state == ModelJob::Finished;
  }
  if (!finished) return;
  const std::shared_ptr<ModelJob> job = std::move(modelJob_);
  FinishModelJob(*job);
}

void Engine::FinishModelJob(ModelJob& job) {
  SetModelStatus("", 1);
  EngineAtomics& a = Atomics();
  std::unique_ptr<HeadModel3D> loaded;
  {
    std::lock_guard<std::mutex> hold(job.mutex);
    if (job.cacheSaved) ++a.modelCacheSaves;
    if (job.succeeded) loaded = std::move(job.model);
  }
  const std::string path = job.path.string();
  if (!loaded) {
    model_.reset();
    Log("3D model not loaded: %s", path.c_str());
    a.modelFileTriangles = -1;
    a.modelDrawnTriangles = 0;
    return;
  }
  a.modelHardMaterial = loaded->hardMaterial;
  a.modelHasMouthRig = !loaded->morphNames.empty();
  {
    MutexLock lock(EngineStateMutex);
    EngineChoices& c = Choices();
    a.loadedModelOwnFit = loaded->hasSeat;
    c.loadedModelFit = loaded->seat;
    c.loadedModelName = loadedModelName_;
    if (GetHeadTestValues().autoFit && loaded->hasSeat) {
      // The seat replaces the chosen fit; the chosen mouth style stays.
      ModelFit fit = loaded->seat;
      fit[10] = c.modelFit[10];
      c.modelFit = fit;
      frame_.modelFit = fit;
    }
  }
  ++a.modelLoadCount;
  if (loaded->faceTied) Log("3D model: a face was found, worn as a head");
  Log("3D model mouth: %s material, rig %s", loaded->hardMaterial ? "hard" : "soft",
      loaded->morphNames.empty() ? "none" : loaded->morphNames.c_str());
  const int32_t drawn = static_cast<int32_t>(loaded->indices.size() / 3);
  Log("3D model %s: %d triangles in the file, %d drawn", path.c_str(), loaded->fileTriangles, drawn);
  a.modelFileTriangles = loaded->fileTriangles;
  a.modelDrawnTriangles = drawn;
  model_ = std::move(loaded);
  ++modelGeneration_;
  // Scale −1: the next drawing applies the chosen fit.
  appliedFit_ = ModelFit{};
  appliedFit_[0] = -1;
  if (!modelDrawingGapLogged_) {
    Log("3D model: drawing the worn head is not available yet");
    modelDrawingGapLogged_ = true;
  }
}
