#include "vision/onnx_session.h"

#include <array>
#include <string>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace ort {

namespace {

// The engine was written against this version of the C API; newer libraries still offer it.
constexpr uint32_t ApiVersion = 20;
// The most inputs or outputs a model of ours has (the small-face detector's twelve outputs).
constexpr size_t MaxTensors = 16;

struct MemoryInfoRelease {
  void operator()(OrtMemoryInfo* p) const { Api().ReleaseMemoryInfo(p); }
};

const OrtMemoryInfo& CpuMemory() {
  static const std::unique_ptr<OrtMemoryInfo, MemoryInfoRelease> info = [] {
    OrtMemoryInfo* made = nullptr;
    Check(Api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &made));
    return std::unique_ptr<OrtMemoryInfo, MemoryInfoRelease>(made);
  }();
  return *info;
}

}  // namespace

#if defined(__SSE__)
FloatModeScope::FloatModeScope(bool flushDenormals) : saved_(_mm_getcsr()) {
  constexpr unsigned FlushToZero = 0x8000, DenormalsAreZero = 0x0040;
  if (flushDenormals) _mm_setcsr(saved_ | FlushToZero | DenormalsAreZero);
}
FloatModeScope::~FloatModeScope() { _mm_setcsr(saved_); }
#else
FloatModeScope::FloatModeScope(bool) {}
FloatModeScope::~FloatModeScope() = default;
#endif

const OrtApi& Api() {
  static const OrtApi* api = OrtGetApiBase()->GetApi(ApiVersion);
  if (!api) throw OnnxError("ONNX Runtime " + std::string(OrtGetApiBase()->GetVersionString()) +
                            " does not offer API version " + std::to_string(ApiVersion));
  return *api;
}

void Check(OrtStatus* status) {
  if (!status) return;
  std::string message = Api().GetErrorMessage(status);
  Api().ReleaseStatus(status);
  throw OnnxError(message);
}

EnvPtr MakeEnv(OrtLoggingLevel level, const char* logId) {
  OrtEnv* env = nullptr;
  Check(Api().CreateEnv(level, logId, &env));
  return EnvPtr(env);
}

OptionsPtr MakeOptions() {
  OrtSessionOptions* options = nullptr;
  Check(Api().CreateSessionOptions(&options));
  return OptionsPtr(options);
}

OptionsPtr CloneOptions(const OrtSessionOptions& options) {
  OrtSessionOptions* clone = nullptr;
  Check(Api().CloneSessionOptions(&options, &clone));
  return OptionsPtr(clone);
}

FloatTensor::FloatTensor(std::initializer_list<int64_t> shape) {
  size_t count = 1;
  for (int64_t d : shape) count *= static_cast<size_t>(d);
  data_.assign(count, 0.0f);
  OrtValue* value = nullptr;
  Check(Api().CreateTensorWithDataAsOrtValue(&CpuMemory(), data_.data(), count * sizeof(float), shape.begin(),
                                             shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value));
  value_.reset(value);
}

}  // namespace ort

ModelSession::ModelSession(OrtEnv& env, const std::filesystem::path& path, const OrtSessionOptions& options) {
  OrtSession* session = nullptr;
  ort::Check(ort::Api().CreateSession(&env, path.c_str(), &options, &session));
  session_.reset(session);
}

void ModelSession::Run(std::initializer_list<const char*> inputNames,
                       std::initializer_list<const ort::FloatTensor*> inputs,
                       std::initializer_list<const char*> outputNames,
                       std::initializer_list<ort::FloatTensor*> outputs) {
  if (inputs.size() != inputNames.size() || outputs.size() != outputNames.size() || inputs.size() > ort::MaxTensors ||
      outputs.size() > ort::MaxTensors)
    throw OnnxError("a model run was asked with mismatched tensor lists");
  std::array<const OrtValue*, ort::MaxTensors> inputValues{};
  std::array<OrtValue*, ort::MaxTensors> outputValues{};
  size_t i = 0;
  for (const ort::FloatTensor* tensor : inputs) inputValues[i++] = tensor->Value();
  i = 0;
  for (ort::FloatTensor* tensor : outputs) outputValues[i++] = tensor->Value();
  // The outputs are given, so the runtime writes into our buffers instead of allocating.
  const ort::FloatModeScope flush(true);
  ort::Check(ort::Api().Run(session_.get(), nullptr, inputNames.begin(), inputValues.data(), inputs.size(),
                            outputNames.begin(), outputs.size(), outputValues.data()));
}

size_t ModelSession::InputCount() const {
  size_t count = 0;
  ort::Check(ort::Api().SessionGetInputCount(session_.get(), &count));
  return count;
}
