// The worn 3D head kept in step with the choice: a changed choice cancels the load in progress
// and starts a new one on a thread of its own (inline on the engine thread in a test run with a
// frame count); a finished load's model is swapped in and what the window shows is published.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/debug_switches.h"
#include "engine/engine_object.h"
#include "engine/tracking_stage.h"

void Engine::StartModelJob(const std::string& name) {
  auto job = std::make_shared<ModelJob>();
  job->path = ModelPathForChoice(name, ExeFolder());
  job->useCache = ModelUsesCache(job->path);
  job->budget = frame_.modelBudget;
  job->chooseDrawingPath = !headDrawing_.DrawingPathChosen();
  job->graphicsCardWanted = headDrawing_.GraphicsCardWanted();
  modelJob_ = job;
  SetModelStatusOwner(job.get());
  if (options_.frameLimit >= 1 && !DebugSwitchSet(DebugSwitch::ModelAsync)) {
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

Effect Engine::HoldEffectForModel(int frameIndex, Effect effect) {
  const bool modelPending = frame_.modelName != loadedModelName_ || frame_.modelChange != seenModelChange_ ||
                            modelJob_ != nullptr;
  const bool hold = effect == MyFace && heldEffect_ != MyFace && !options_.plain && frame_.filtersOn &&
                    !frame_.modelName.empty() && modelPending;
  if (hold) {
    if (!modelHold_) Log("model hold: on (frame %d)", frameIndex);
    effect = heldEffect_;
  } else if (modelHold_) {
    Log("model hold: off (frame %d)", frameIndex);
  }
  modelHold_ = hold;
  heldEffect_ = effect;
  return effect;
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
      headDrawing_.ModelChanged();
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
  std::optional<HeadDrawingPath> drawingPath;
  {
    std::lock_guard<std::mutex> hold(job.mutex);
    if (job.cacheSaved) ++a.modelCacheSaves;
    if (job.succeeded) loaded = std::move(job.model);
    drawingPath = std::move(job.drawingPath);
  }
  if (drawingPath) headDrawing_.AdoptDrawingPath(std::move(*drawingPath));
  const std::string path = job.path.string();
  if (!loaded) {
    model_.reset();
    headDrawing_.ModelChanged();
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
      fit.mouthStyle = c.modelFit.mouthStyle;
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
  // The face is followed afresh and the chosen fit applied at the next drawing.
  headDrawing_.ModelChanged();
}

bool Engine::FrameWantsHead(Effect effect) const {
  return model_ && frameFaceUsed_ && effect == MyFace && !options_.plain && frame_.filtersOn &&
         !frame_.wearerFilterOff;
}

bool Engine::DrawModelNow(const gfx::Matrix& transform, bool wideMargins) {
  if (!model_) return false;
  const double start = NowMilliseconds();
  const CameraPicture picture = CurrentPicture();
  HeadFrame frame;
  frame.mesh = &tracking_->Wearer().WearerMesh();
  frame.camera = picture;
  frame.nowMs = start;
  frame.faceLight = headLight_.Measure(picture, tracking_->Wearer().WearerMesh());
  frame.frameWidth = frameWidth_;
  frame.frameHeight = frameHeight_;
  // A person moved or scaled over a background shows what lies past the camera picture's
  // edge: a hat or a tall head must not be cut flat there.
  frame.wideMargins = wideMargins;
  frame.fit = frame_.modelFit;
  frame.loading = modelJob_ != nullptr;
  const HeadPicture* head = headDrawing_.Draw(*model_, frame);
  if (!head) return false;
  headDrawnAt_ = {true, headDrawing_.HeadAnchorX(), frameFace_.centre.x, start};
  if (head->hasBox) {
    boxes_.Record(PreviewFace, {head->box[0], head->box[1], head->box[2], head->box[3]}, transform,
                    {head->axisX[0], head->axisX[1]}, {head->axisY[0], head->axisY[1]}, transform);
  }
  // The bitmap only grows, in steps of 128, so a head that moves does not remake it every frame.
  if (!headBitmap_ || headBitmap_.Width() < head->width || headBitmap_.Height() < head->height) {
    const int width = (std::max(head->width, headBitmap_ ? headBitmap_.Width() : 0) + 127) / 128 * 128;
    const int height = (std::max(head->height, headBitmap_ ? headBitmap_.Height() : 0) + 127) / 128 * 128;
    headBitmap_ = gfx::Bitmap::Create(width, height);
    if (!headBitmap_) return false;
  }
  if (Failed(headBitmap_.CopyFromMemory({0, 0, head->width, head->height}, head->pixels.data(), head->stride)))
    return false;
  const float left = static_cast<float>(head->left), top = static_cast<float>(head->top);
  headSource_ = {0, 0, static_cast<float>(head->width), static_cast<float>(head->height)};
  headPlace_ = {left, top, left + head->width, top + head->height};
  LayHeadDrawn(transform);
  ++headStats_.draws;
  headStats_.milliseconds += NowMilliseconds() - start;
  if (head->onGraphicsCard) {
    ++headStats_.cardDraws;
    headStats_.cardUploadMs += head->uploadMs;
    headStats_.cardDrawMs += head->drawMs;
  }
  return true;
}

void Engine::LayHeadDrawn(const gfx::Matrix& transform) {
  canvas_.SetTransform(transform);
  canvas_.DrawBitmap(headBitmap_, headPlace_, 1, gfx::Interpolation::Linear, &headSource_);
  canvas_.SetTransform(frameTransform_);
}

HeadDrawStats Engine::TakeHeadDrawStats() { return std::exchange(headStats_, HeadDrawStats{}); }

bool EngineModelThumbnail(const std::string& model, std::vector<uint8_t>& out) {
  return RenderModelThumbnail(ModelPathForChoice(model, ExeFolder()), 160, out);
}
