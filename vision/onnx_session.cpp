#include "vision/onnx_session.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "base/base.h"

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

namespace {

namespace fs = std::filesystem;

constexpr const char* LoadFormatKey = "session.load_model_format";
constexpr const char* SaveFormatKey = "session.save_model_format";
constexpr const char* KeptFormat = "ORT";  // the runtime's own format, read without parsing the graph again
constexpr int OnlyErrors = 3;              // the runtime's log level of errors

std::unique_ptr<OrtSession, ort::SessionRelease> CreateSession(OrtEnv& env, const fs::path& path,
                                                                const OrtSessionOptions& options) {
  OrtSession* session = nullptr;
  ort::Check(ort::Api().CreateSession(&env, path.c_str(), &options, &session));
  return std::unique_ptr<OrtSession, ort::SessionRelease>(session);
}

// The processor's feature flags, which decide the layouts the runtime picks for its kernels.
const std::string& ProcessorFeatures() {
  static const std::string features = [] {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
      if (line.rfind("flags", 0) == 0) return line;
    return std::string();
  }();
  return features;
}

std::string Hex(uint64_t value) {
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Drops the kept graphs of older versions of this model (and pieces left by a run that ended
// while writing one), so the folder holds one graph per model.
void DropOtherKeptGraphs(const fs::path& kept) {
  const std::string stem = kept.stem().string();
  const std::string model = stem.substr(0, stem.rfind('-') + 1);
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(kept.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(model, 0) == 0 && name.rfind(stem, 0) != 0) fs::remove(entry.path(), error);
  }
}

}  // namespace

fs::path ModelSession::PreparedModelFolder() {
  const fs::path cache = CacheFolder();
  return cache.empty() ? fs::path() : cache / "models";
}

fs::path ModelSession::PreparedModelPath(const fs::path& path, const fs::path& folder) {
  std::vector<uint8_t> bytes;
  if (!Succeeded(ReadWholeFile(path, bytes))) return {};
  const std::hash<std::string_view> hash;
  const uint64_t model = hash({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  const uint64_t runtime = hash(std::string(OrtGetApiBase()->GetVersionString()) + "\n" + ProcessorFeatures());
  return folder / (path.stem().string() + "-" + Hex(model ^ (runtime * 0x9e3779b97f4a7c15ull)) + ".ort");
}

ModelSession::ModelSession(OrtEnv& env, const fs::path& path, const OrtSessionOptions& options,
                           const fs::path& preparedFolder) {
  std::error_code error;
  if (!preparedFolder.empty()) fs::create_directories(preparedFolder, error);
  const fs::path kept = preparedFolder.empty() || error ? fs::path() : PreparedModelPath(path, preparedFolder);
  if (kept.empty()) {
    session_ = CreateSession(env, path, options);
    return;
  }
  if (fs::exists(kept, error)) {
    try {
      ort::OptionsPtr reading = ort::CloneOptions(options);
      ort::Check(ort::Api().AddSessionConfigEntry(reading.get(), LoadFormatKey, KeptFormat));
      session_ = CreateSession(env, kept, *reading);
      return;
    } catch (const OnnxError&) {
      fs::remove(kept, error);  // unreadable: made again below
    }
  }
  // The graph is written beside its place under a name of this process's own, so runs that
  // start together never read a half-written one.
  const fs::path part = kept.string() + "." + std::to_string(getpid()) + ".part";
  try {
    ort::OptionsPtr writing = ort::CloneOptions(options);
    ort::Check(ort::Api().SetOptimizedModelFilePath(writing.get(), part.c_str()));
    ort::Check(ort::Api().AddSessionConfigEntry(writing.get(), SaveFormatKey, KeptFormat));
    // The runtime warns that such a graph suits only this processor, which the name says.
    ort::Check(ort::Api().SetSessionLogSeverityLevel(writing.get(), OnlyErrors));
    session_ = CreateSession(env, path, *writing);
  } catch (const OnnxError&) {
    fs::remove(part, error);
    session_ = CreateSession(env, path, options);
    return;
  }
  fs::rename(part, kept, error);
  if (error) fs::remove(part, error);
  DropOtherKeptGraphs(kept);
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
