// ONNX Runtime through its C API at version 20: the environment, session options, sessions
// and float tensors over buffers of our own, each released by its owner. Private to the
// vision module. Every failing call throws OnnxError with the runtime's message.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <vector>

#include "vision/internal.h"

namespace ort {

// The API table, version 20; throws OnnxError when the library does not offer it.
const OrtApi& Api();
// Throws OnnxError with the status's message when the status is an error (and releases it).
void Check(OrtStatus* status);

struct EnvRelease {
  void operator()(OrtEnv* p) const { Api().ReleaseEnv(p); }
};
struct OptionsRelease {
  void operator()(OrtSessionOptions* p) const { Api().ReleaseSessionOptions(p); }
};
struct SessionRelease {
  void operator()(OrtSession* p) const { Api().ReleaseSession(p); }
};
struct ValueRelease {
  void operator()(OrtValue* p) const { Api().ReleaseValue(p); }
};
using EnvPtr = std::unique_ptr<OrtEnv, EnvRelease>;
using OptionsPtr = std::unique_ptr<OrtSessionOptions, OptionsRelease>;
using ValuePtr = std::unique_ptr<OrtValue, ValueRelease>;

// Keeps the calling thread's floating-point mode across a scope, with denormal floats
// flushed to zero inside it when asked. Tiny values deep inside the face models (denormals)
// make the processor's arithmetic many times slower; as zero they change no result we read.
// The runtime's own threads flush them through a session option, and making a session with
// it flushes them on the calling thread for good, which these scopes undo.
class FloatModeScope {
 public:
  explicit FloatModeScope(bool flushDenormals);
  ~FloatModeScope();
  FloatModeScope(const FloatModeScope&) = delete;
  FloatModeScope& operator=(const FloatModeScope&) = delete;

 private:
  unsigned saved_ = 0;
};

EnvPtr MakeEnv(OrtLoggingLevel level, const char* logId);
OptionsPtr MakeOptions();
OptionsPtr CloneOptions(const OrtSessionOptions& options);

// A float tensor of a fixed shape over a buffer it owns; the buffer never moves, so the
// tensor can be handed to every run without being made again.
class FloatTensor {
 public:
  explicit FloatTensor(std::initializer_list<int64_t> shape);
  float* Data() { return data_.data(); }
  const float* Data() const { return data_.data(); }
  size_t Size() const { return data_.size(); }
  OrtValue* Value() const { return value_.get(); }

 private:
  std::vector<float> data_;
  ValuePtr value_;
};

}  // namespace ort

// One session of a model file. The runtime's optimised graph of the model is kept in
// `preparedFolder` (when not empty) and a later session is made from it: most of the time a
// session takes is the optimisation of the graph. A kept graph that cannot be read is made
// again; one that cannot be written leaves the session as it would be without it.
class ModelSession {
 public:
  ModelSession(OrtEnv& env, const std::filesystem::path& path, const OrtSessionOptions& options,
               const std::filesystem::path& preparedFolder = PreparedModelFolder());
  // $XDG_CACHE_HOME/Quillvane/models; empty when there is no home folder.
  static std::filesystem::path PreparedModelFolder();
  // Where the graph of the model at `path` is kept in `folder`: named by the model's stem and a
  // hash of its bytes, the runtime's version and the processor's features, since the kept graph
  // holds layouts chosen for this processor. Empty when the model cannot be read.
  static std::filesystem::path PreparedModelPath(const std::filesystem::path& path, const std::filesystem::path& folder);

  // Runs the model with the named inputs and writes the named outputs into the given tensors
  // (whose shapes must be the model's). Throws OnnxError.
  void Run(std::initializer_list<const char*> inputNames, std::initializer_list<const ort::FloatTensor*> inputs,
           std::initializer_list<const char*> outputNames, std::initializer_list<ort::FloatTensor*> outputs);
  // How many inputs the model takes.
  size_t InputCount() const;

 private:
  std::unique_ptr<OrtSession, ort::SessionRelease> session_;
};
