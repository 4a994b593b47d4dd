// The model status the window shows while a model loads, and the processor-drawing switch.
#include <cstdlib>
#include <mutex>

#include "base/debug_switches.h"
#include "heads3d/internal.h"
#include "platform/core/core.h"

namespace {

// Written by model-load threads and the engine thread, read by the window; every access copies
// under the lock.
struct SharedModelStatus {
  std::mutex lock;
  std::string text;
  float progress = 0;
  bool active = false;
  double startedAt = 0;
  ModelJobId owner = nullptr;
};

SharedModelStatus& Status() {
  // A load thread may still write while the process ends, so the status is never destroyed.
  static SharedModelStatus* status = new SharedModelStatus;
  return *status;
}

// Set by a load thread to its job; a replaced job's writes then fall away without any other lock.
thread_local ModelJobId CurrentModelJob = nullptr;

}  // namespace

void SetModelStatusOwner(ModelJobId owner) {
  SharedModelStatus& s = Status();
  std::lock_guard<std::mutex> hold(s.lock);
  s.owner = owner;
  if (!owner) {
    s.active = false;
    s.text.clear();
  }
}

void SetCurrentModelJob(ModelJobId job) { CurrentModelJob = job; }

void SetModelStatus(std::string_view text, float progress) {
  SharedModelStatus& s = Status();
  std::lock_guard<std::mutex> hold(s.lock);
  if (CurrentModelJob && CurrentModelJob != s.owner) return;
  if (!s.active) s.startedAt = NowMilliseconds();
  s.active = !text.empty();
  s.text.assign(text);
  s.progress = progress;
}

ModelLoadStatus ReadModelStatus() {
  SharedModelStatus& s = Status();
  std::lock_guard<std::mutex> hold(s.lock);
  return ModelLoadStatus{s.text, s.progress, (NowMilliseconds() - s.startedAt) / 1000.0, s.active};
}

bool ModelOnProcessor() {
  return DebugSwitchSet(DebugSwitch::ModelCpu);
}
