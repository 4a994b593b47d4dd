// The sound server as an audio::System: device lists, defaults and the opening of streams.
#include "platform/audio/pulse.h"

namespace audio {

namespace {

using pulse::Connection;
using pulse::DeviceInfo;

// Lives on the stack of ListDevices. The loop thread fills it while Finish waits, and Finish
// cancels an operation that runs late, so no callback reaches it after the method returns. The
// other state structs below work the same way.
struct ListState {
  Connection* connection;
  std::vector<Device> devices;
};

// Called once for each sink with eol at 0, then once more with eol set and no info, at the end of
// the list or on an error. The names are copied because info is valid only during the call.
void OnSinkListed(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* state = static_cast<ListState*>(user);
  if (eol == 0 && info) state->devices.push_back({info->name ? info->name : "", info->description ? info->description : ""});
  state->connection->Signal();
}

void OnSourceListed(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* state = static_cast<ListState*>(user);
  // A monitor records what an output plays; it is no microphone.
  if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX)
    state->devices.push_back({info->name ? info->name : "", info->description ? info->description : ""});
  state->connection->Signal();
}

// The answer to a lookup by name. found stays false when the server knows no such device, which
// Finish alone does not tell.
struct LookupState {
  Connection* connection;
  bool found = false;
  DeviceInfo device;
};

// One body serves sinks and sources, whose info structs are separate types with the same field
// names. The name is stored first, because it stands in for a missing description.
template <typename Info>
void Take(LookupState& state, const Info* info) {
  state.found = true;
  state.device.name = info->name ? info->name : "";
  state.device.description = info->description ? info->description : state.device.name;
  state.device.layout = info->sample_spec;
}

void OnSinkFound(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* state = static_cast<LookupState*>(user);
  if (eol == 0 && info) Take(*state, info);
  state->connection->Signal();
}

// Unlike OnSourceListed, this takes a monitor too, so one can be opened by its name although it is
// not listed.
void OnSourceFound(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* state = static_cast<LookupState*>(user);
  if (eol == 0 && info) Take(*state, info);
  state->connection->Signal();
}

// Filled by FindSource. The index serves the calls that follow the lookup: SetMute addresses the
// source by it, and IsCapturing matches recordings against it.
struct SourceState {
  Connection* connection;
  bool found = false;
  bool muted = false;
  uint32_t index = PA_INVALID_INDEX;
};

void OnSourceMute(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* state = static_cast<SourceState*>(user);
  if (eol == 0 && info) {
    state->found = true;
    state->muted = info->mute != 0;
    state->index = info->index;
  }
  state->connection->Signal();
}

struct RecordingState {
  Connection* connection;
  uint32_t source = PA_INVALID_INDEX;
  bool capturing = false;
};

// Runs once for each recording on the server, whichever program made it, this one included.
// capturing is only ever set to true, so one active recording on the source is enough and later
// entries cannot undo it.
void OnSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* user) {
  auto* state = static_cast<RecordingState*>(user);
  // A corked recording takes nothing from the microphone.
  if (eol == 0 && info && info->source == state->source && !info->corked) state->capturing = true;
  state->connection->Signal();
}

struct SuccessState {
  Connection* connection;
  bool succeeded = false;
};

// The server can answer and still refuse. The operation then counts as finished, and only this
// value shows the refusal.
void OnSuccess(pa_context*, int success, void* user) {
  auto* state = static_cast<SuccessState*>(user);
  state->succeeded = success != 0;
  state->connection->Signal();
}

struct ServerState {
  Connection* connection;
  std::string defaultSink;
  std::string defaultSource;
};

// The server's info comes in a single call, with no end-of-list mark.
void OnServerInfo(pa_context*, const pa_server_info* info, void* user) {
  auto* state = static_cast<ServerState*>(user);
  if (info) {
    state->defaultSink = info->default_sink_name ? info->default_sink_name : "";
    state->defaultSource = info->default_source_name ? info->default_source_name : "";
  }
  state->connection->Signal();
}

// Each request follows one pattern: take the lock, start the operation with a state struct of its
// own, let Finish wait, then read the struct. Since Finish gives up the lock while it waits, calls
// from two threads can overlap, which the separate structs allow.
class PulseSystem final : public System {
 public:
  std::vector<Device> ListDevices(Direction direction) override {
    Connection::Lock lock(connection_);
    if (!lock.Context()) return {};
    ListState state{&connection_, {}};
    pa_operation* operation = direction == Direction::Render
                                  ? pa_context_get_sink_info_list(lock.Context(), OnSinkListed, &state)
                                  : pa_context_get_source_info_list(lock.Context(), OnSourceListed, &state);
    // A query that timed out gives an empty list, not the part that had arrived.
    if (!connection_.Finish(operation)) return {};
    return state.devices;
  }

  HRESULT DefaultDevice(Direction direction, std::string& id) override {
    id.clear();
    Connection::Lock lock(connection_);
    if (!lock.Context()) return E_NO_DEVICE;
    ServerState state{&connection_, {}, {}};
    if (!connection_.Finish(pa_context_get_server_info(lock.Context(), OnServerInfo, &state))) return E_NO_DEVICE;
    id = direction == Direction::Render ? state.defaultSink : state.defaultSource;
    // A server without a device in this direction may report no default name, which counts as no
    // device.
    return id.empty() ? E_NO_DEVICE : S_OK;
  }

  HRESULT OpenCapture(const std::string& id, int32_t bufferMilliseconds, std::unique_ptr<CaptureStream>& out,
                      std::string& errorText) override {
    // Closes any stream the caller still holds, before this method takes the loop's lock, and
    // makes sure that out is empty if Resolve fails.
    out.reset();
    Connection::Lock lock(connection_);
    DeviceInfo device;
    // No check for a null context is needed before this, as Resolve turns it into an error with a
    // text.
    const HRESULT hr = Resolve(lock.Context(), Direction::Capture, id, device, errorText);
    if (Failed(hr)) return hr;
    return pulse::OpenCaptureStream(connection_, lock.Context(), device, bufferMilliseconds, out, errorText);
  }

  HRESULT OpenRender(const std::string& id, int32_t bufferMilliseconds, std::unique_ptr<RenderStream>& out,
                     std::string& errorText) override {
    out.reset();
    Connection::Lock lock(connection_);
    DeviceInfo device;
    const HRESULT hr = Resolve(lock.Context(), Direction::Render, id, device, errorText);
    if (Failed(hr)) return hr;
    return pulse::OpenRenderStream(connection_, lock.Context(), device, bufferMilliseconds, out, errorText);
  }

  HRESULT GetMute(const std::string& id, bool& muted) override {
    muted = false;
    Connection::Lock lock(connection_);
    SourceState state{&connection_};
    // Only the source of exactly this id will do. Opening a stream falls back to the default
    // device, but the mute state of some other microphone would be a wrong answer.
    if (!FindSource(lock.Context(), id, state)) return E_NO_DEVICE;
    muted = state.muted;
    return S_OK;
  }

  HRESULT SetMute(const std::string& id, bool muted) override {
    Connection::Lock lock(connection_);
    SourceState source{&connection_};
    if (!FindSource(lock.Context(), id, source)) return E_NO_DEVICE;
    SuccessState state{&connection_};
    // The source was looked up just before under the same Lock, so the index is fresh. If the
    // source vanished in between, the server refuses and the result is E_FAIL.
    pa_operation* operation =
        pa_context_set_source_mute_by_index(lock.Context(), source.index, muted ? 1 : 0, OnSuccess, &state);
    return connection_.Finish(operation) && state.succeeded ? S_OK : E_FAIL;
  }

  HRESULT IsCapturing(const std::string& id, bool& capturing) override {
    capturing = false;
    Connection::Lock lock(connection_);
    SourceState source{&connection_};
    if (!FindSource(lock.Context(), id, source)) return E_NO_DEVICE;
    // Starts with the index just found, so that OnSourceOutput can pick this source's recordings
    // out of the whole list.
    RecordingState state{&connection_, source.index};
    if (!connection_.Finish(pa_context_get_source_output_info_list(lock.Context(), OnSourceOutput, &state)))
      return E_FAIL;
    capturing = state.capturing;
    return S_OK;
  }

  uint32_t DeviceChangeCount() override {
    // The count starts with the first connection, so make one.
    Connection::Lock lock(connection_);
    return connection_.ChangeCount();
  }

 private:
  // With the lock held: the source of exactly that id.
  bool FindSource(pa_context* context, const std::string& id, SourceState& state) {
    // Covers the missing server for GetMute, SetMute and IsCapturing, which pass the context on
    // unchecked.
    if (!context || id.empty()) return false;
    // The order matters: found has its final value only after Finish has returned.
    return connection_.Finish(pa_context_get_source_info_by_name(context, id.c_str(), OnSourceMute, &state)) &&
           state.found;
  }

  // With the lock held: the device of that id, else the default one.
  HRESULT Resolve(pa_context* context, Direction direction, const std::string& id, DeviceInfo& device,
                  std::string& errorText) {
    if (!context) {
      errorText = "no sound server is running";
      return E_NO_DEVICE;
    }
    // Special names that the server itself resolves to its current default.
    const char* fallback = direction == Direction::Render ? "@DEFAULT_SINK@" : "@DEFAULT_SOURCE@";
    // An empty id goes straight to the default. The id of an unplugged device is looked up first,
    // finds nothing, and the second round takes the default. Two silent lookups can thus take
    // twice the time-out.
    for (const std::string& name : {id, std::string(fallback)}) {
      if (name.empty()) continue;
      // A new state for each round, so nothing from a failed lookup is carried into the next.
      LookupState state{&connection_};
      pa_operation* operation =
          direction == Direction::Render
              ? pa_context_get_sink_info_by_name(context, name.c_str(), OnSinkFound, &state)
              : pa_context_get_source_info_by_name(context, name.c_str(), OnSourceFound, &state);
      if (connection_.Finish(operation) && state.found) {
        device = std::move(state.device);
        return S_OK;
      }
    }
    errorText = direction == Direction::Render ? "no sound output was found" : "no microphone was found";
    return E_NO_DEVICE;
  }

  // Shared by every method and by the streams opened here, which keep a reference to it.
  Connection connection_;
};

}  // namespace

// The first call starts the loop thread. The context is not made until a method first takes the
// lock.
System& SoundServer() {
  // Never destroyed: a sound closed while it still waits on a server that does not answer
  // ends on a thread of its own, which may outlive the static objects at the process's end.
  static PulseSystem& system = *new PulseSystem;
  return system;
}

}  // namespace audio
