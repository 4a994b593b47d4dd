// Muting every microphone while unattended mode is on, and giving each its own state back.
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "base/base.h"
#include "media/unattended.h"
#include "platform/audio/audio.h"

namespace unattended {

namespace {

constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t LongestLine = 1023;

// The states still to restore, as this run knows them: a file that could not be written
// never loses them.
struct KeptStates {
  std::mutex mutex;
  std::vector<MicMuteState> states;
  MuteReport lastReport;
};

KeptStates& Kept() {
  static KeptStates kept;
  return kept;
}

bool HasState(const std::vector<MicMuteState>& states, const std::string& id) {
  for (const MicMuteState& state : states)
    if (state.endpointId == id) return true;
  return false;
}

// The file's states first (their first saved values survive), then those only this run holds.
std::vector<MicMuteState> StatesToRestore() {
  std::vector<MicMuteState> states = LoadMicStates();
  std::lock_guard lock(Kept().mutex);
  for (const MicMuteState& state : Kept().states)
    if (!HasState(states, state.endpointId)) states.push_back(state);
  return states;
}

void Keep(const std::vector<MicMuteState>& states) {
  std::lock_guard lock(Kept().mutex);
  Kept().states = states;
}

}  // namespace

std::filesystem::path MicStatesPath() {
  const std::filesystem::path folder = AppDataFolder();
  return folder.empty() ? std::filesystem::path() : folder / "mics.txt";
}

std::vector<MicMuteState> ParseMicStates(const std::string& text) {
  std::vector<MicMuteState> states;
  std::istringstream lines(text.compare(0, 3, ByteOrderMark) == 0 ? text.substr(3) : text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > LongestLine) line.resize(LongestLine);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.size() <= 2 || line[1] != ' ') continue;
    states.push_back({line.substr(2), line[0] == '1'});
  }
  return states;
}

std::vector<MicMuteState> LoadMicStates() {
  const std::filesystem::path path = MicStatesPath();
  if (path.empty()) return {};
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return ParseMicStates(text.str());
}

Outcome SaveMicStates(const std::vector<MicMuteState>& states) {
  const std::filesystem::path path = MicStatesPath();
  if (path.empty()) return Outcome::Failure("there is no folder for the program's state");
  std::error_code error;
  if (states.empty()) {
    std::filesystem::remove(path, error);
    return error ? Outcome::Failure(error.message()) : Outcome();
  }
  std::string text = ByteOrderMark;
  for (const MicMuteState& state : states) text += (state.wasMuted ? "1 " : "0 ") + state.endpointId + "\r\n";
  // Written whole and moved over the old file, so a failed write leaves the old states.
  const std::filesystem::path part = path.string() + ".part";
  {
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
      std::filesystem::remove(part, error);
      return Outcome::Failure("cannot write " + part.string());
    }
  }
  std::filesystem::rename(part, path, error);
  if (error) {
    Outcome failure = Outcome::Failure(error.message());
    std::filesystem::remove(part, error);
    return failure;
  }
  return {};
}

std::string MicFriendlyName(const std::string& deviceName) { return deviceName.empty() ? "Microphone" : deviceName; }

// Mutes each microphone in turn; a state is kept before its microphone's mute is touched.
static void MuteEach(audio::System& system, std::vector<MicMuteState>& states, MuteReport& report) {
  for (const audio::Device& device : system.ListDevices(audio::Direction::Capture)) {
    if (device.id.empty()) continue;
    const std::string name = MicFriendlyName(device.name);
    bool before = false;
    bool worked = Succeeded(system.GetMute(device.id, before));
    // Kept before the mute is touched, so a failure that throws half-way still has it.
    const bool kept = worked && !HasState(states, device.id);
    if (kept) states.push_back({device.id, before});
    worked = worked && Succeeded(system.SetMute(device.id, true));
    if (kept && !worked) states.pop_back();  // refused: the microphone was left as it was
    bool now = false;
    if (worked && Succeeded(system.GetMute(device.id, now)) && now) {
      report.muted.push_back(name);
      continue;
    }
    bool capturing = false;
    if (Succeeded(system.IsCapturing(device.id, capturing)) && capturing)
      report.inUse.push_back(name);
    else
      report.notMuted.push_back(name);
  }
}

MuteReport MuteMicrophones() {
  audio::System& system = audio::CurrentSystem();
  std::vector<MicMuteState> states = StatesToRestore();
  MuteReport report;
  try {
    MuteEach(system, states, report);
  } catch (...) {
    // What was muted before the failure is kept, so a restore gives it back.
    Keep(states);
    // The failure that is on its way out matters more than a failed save.
    (void)SaveMicStates(states);
    throw;
  }
  Keep(states);
  if (const Outcome saved = SaveMicStates(states); !saved.Ok()) {
    report.saveError = saved.Why().empty() ? "unknown error" : saved.Why();
    Log("unattended: the microphones' earlier states are kept for this run only: %s", report.saveError.c_str());
  }
  return report;
}

bool RestoreMicrophones() {
  std::vector<MicMuteState> states = StatesToRestore();
  if (states.empty()) return true;
  audio::System& system = audio::CurrentSystem();
  std::vector<MicMuteState> kept;
  for (const MicMuteState& state : states) {
    bool muted = false;
    // An unplugged microphone keeps its saved state until a later restore finds it.
    const bool done = Succeeded(system.GetMute(state.endpointId, muted)) &&
                      Succeeded(system.SetMute(state.endpointId, state.wasMuted));
    if (!done) kept.push_back(state);
  }
  Keep(kept);
  const Outcome saved = SaveMicStates(kept);
  if (saved.Ok()) return true;
  Log("unattended: the microphones still to restore could not be saved: %s", saved.Why().c_str());
  return false;
}

void StoreMuteReport(const MuteReport& report) {
  std::lock_guard lock(Kept().mutex);
  Kept().lastReport = report;
}

MuteReport LastMuteReport() {
  std::lock_guard lock(Kept().mutex);
  return Kept().lastReport;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

void ForgetMicStatesInMemory() { Keep({}); }

}  // namespace unattended
