// Recording, live and sound: the sound mix, the voice changer and its settings, the audio
// outputs, the microphone meter and the voice test, and the clip player.
//
// Sound here is mono 32-bit float (or 16-bit integer where a Part of the recorder writes it)
// at 48 000 samples a second. Devices are reached through platform/audio (audio::CurrentSystem).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------------------
// The sound mix: up to three sound files played along with the picture, mixed into the
// microphone's sound by the recorder's and the live stream's sound threads.

namespace soundmix {

constexpr int SlotCount = 3;  // 0 the video-file source, 1 the clip player, 2 the background video
constexpr int32_t SampleRate = 48000;
constexpr int64_t BlockSamples = 384000;  // 8 s
// A position that is none.
constexpr int64_t NoPosition = INT64_MIN;

// One decoded stretch of a file: BlockSamples samples; what the file does not cover is 0.
using Block = std::vector<float>;

// One sound file, decoded on its own thread into blocks on request. Shared between the mix
// and the mixers that copy it; the last holder's release joins the thread.
class Track {
 public:
  // Queues block 0 and starts the decode thread at once.
  explicit Track(std::filesystem::path path);
  ~Track();  // stops and joins the decode thread
  Track(const Track&) = delete;
  Track& operator=(const Track&) = delete;

  // Asks the decode thread for a block; ignored below 0, past the known length, or when the
  // block is there or asked for already. Any thread.
  void Request(int64_t block);
  // The file's length in 48 kHz samples: -1 until the file is open, 0 when it cannot be read
  // or says no duration. Any thread.
  int64_t Length() const { return length.load(); }

  // Adds volume × the track's samples at positions [from, to) to destination[q - from] for
  // the blocks already decoded; true when any block was there. Any thread.
  bool AddTo(float* destination, int64_t from, int64_t to, float volume);
  // The largest |sample| over [from, to) in the decoded blocks. Any thread.
  float Peak(int64_t from, int64_t to);
  // Whether the block is decoded (tests and the benchmark wait on it).
  bool HasBlock(int64_t block);

  const std::filesystem::path path;

 private:
  void DecodeLoop();

  std::thread decodeThread;
  std::mutex mutex;             // guards blocks, decodedOrder, requests and stop
  std::condition_variable wake;  // a request or the stop
  std::map<int64_t, Block> blocks;
  std::deque<int64_t> decodedOrder;  // at most 4 after a store: the oldest decoded goes first
  std::deque<int64_t> requests;      // oldest first
  bool stop = false;
  std::atomic<int64_t> length{-1};
};

// The process-wide mix. `mutex` guards every field that is no atomic; it is never held while
// a track's lock is taken.
struct MixState {
  std::mutex mutex;
  std::shared_ptr<Track> tracks[SlotCount];
  double startPos[SlotCount] = {0, 0, 0};    // file position in seconds at startClock
  double startClock[SlotCount] = {0, 0, 0};  // ClockSeconds when startPos was set
  bool playing[SlotCount] = {false, false, false};
  float volume[SlotCount] = {0.5f, 1.0f, 0.0f};  // gain factors
  float micVolume = 1.0f;
  bool muteMicForClip = true;  // silence the microphone while slot 1 plays
  std::atomic<bool> hear[SlotCount] = {true, true, true};  // play the slot on this computer
  std::atomic<bool> send[SlotCount] = {true, true, true};  // mix the slot into the microphone
  std::string outputDevice;                                // empty = the default device
  std::atomic<int32_t> outputChanges{0};
  std::atomic<float> micMeter{0.0f};  // the microphone after its gain, 0..1
  std::atomic<float> outMeter{0.0f};  // the mixed result, 0..1
  std::atomic<double> meterTime{-10.0};
};

// Kept by each caller of MixInto across its buffers (one per sound stream).
struct MixCursor {
  float gain = 1.0f;  // the microphone gain at the end of the last buffer
  int64_t next[SlotCount] = {NoPosition, NoPosition, NoPosition};
  std::vector<float> scratch;
};

// The monotonic clock of the mix, in seconds. Any thread.
double ClockSeconds();
// Built on first use; lives for the whole process.
MixState& GetMixState();

// Puts a new track of the file into the slot (none for an empty path) and leaves the slot not
// playing. The old track is released after the lock is let go. Any thread.
void SetTrack(int slot, const std::filesystem::path& path);
void SetVolume(int slot, float volume);
// The slot plays (or not) from `position` seconds of its file now.
void SetPlayState(int slot, bool playing, double position);
void SetOutputDevice(const std::string& id);
std::string GetOutputDevice();
// The window's microphone volume and its choice to mute the microphone while a clip plays.
void PushMixOptions(float micVolume, bool muteMicForClip);
bool AnyTrack();
// Mixes the playing slots into the samples (mono 48 kHz, changed in place). `lag`: how long
// before now the first sample was taken. Called by one sound thread per cursor.
void MixInto(std::span<int16_t> samples, MixCursor& cursor, double lag);
// -1 without a track, 0 when not playing, else the largest |sample| of the last 1/15 s.
float TrackLevel(int slot);
// A mixer ran within the last 0.3 s, so the meters are current.
bool MetersFresh();
void UpdateMeters(float microphoneLevel, float outputLevel);

}  // namespace soundmix

// ---------------------------------------------------------------------------------------
// The sound of videos heard on this computer: the video-file source, the background video and
// the clip player each play their file's sound through a Playback, routed to the mix's output
// device. What goes into recordings and calls comes from the mix, which decodes the same files
// itself; the players tell it where each plays.

namespace videosound {

// The sound of one file, decoded on a thread of its own into an output of the sound server.
// Its clock is the time of what is heard. Without an output that can be opened (no sound
// server) it plays to nobody by the wall clock, so it still keeps time. One owner thread
// calls it; the state, the error and the end are also read from that thread.
class Playback {
 public:
  enum : int32_t { Loading = 0, Ready = 1, Faulted = 2 };
  // ErrorCode values.
  static constexpr uint32_t ErrorDecode = 3;              // the sound stopped reading part-way
  static constexpr uint32_t ErrorSourceNotSupported = 4;  // the file cannot be read

  Playback();
  ~Playback();  // closes
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Closes what is open and opens the file's sound, looping or not, playing or not, at a
  // volume 0..1, on the mix's output device. True unless nothing could be started; a file
  // without sound is Ready without audio, an unreadable one Failed.
  bool Open(const std::string& path, bool loop, bool play, double volume);
  void Close();
  bool IsOpen() const;  // Open succeeded and Close has not come
  // The output device by id (empty: the default one); false when nothing is open.
  bool SetEndpoint(const std::string& id);
  void Play();
  void Pause();
  void SetCurrentTime(double seconds);
  double CurrentTime() const;  // seconds of the file now being heard
  double Duration() const;     // seconds; 0 when the file does not say
  void SetVolume(double volume);
  bool HasAudio() const;
  int32_t State() const;
  uint32_t ErrorCode() const;  // of the failure, 0 without one
  // A sound that does not loop has played to its end since the last call.
  bool TakeEnded();

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

// The clip player: one clip at a time in the mix's clip slot (1), heard on this computer
// through a Playback, driven by queued commands on a thread of its own.
class Player {
 public:
  enum class CommandKind : int32_t { Open, Play, Pause, Seek, Volume, Close };
  struct Command {
    CommandKind kind = CommandKind::Close;
    std::string text;   // the path for Open
    double number = 0;  // seconds for Seek, the volume for Volume
  };

  Player() = default;
  ~Player();  // stops and joins the thread
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Starts the thread when it does not run, sets the mix's volume of the clip's slot and
  // queues Volume, then Open. Any thread.
  void Open(const std::string& path, float volume);
  // Queues Play (true) or Pause (false).
  void Play(bool play);
  // Queues Close: the clip's slot of the mix is emptied.
  void Close();
  // Queues a command; commands run in their order on the player's thread within 15 ms.
  void Post(Command command);

  std::atomic<bool> opened{false};     // the clip is open and in the mix
  std::atomic<bool> playing{false};
  std::atomic<double> position{0.0};   // seconds
  std::atomic<double> duration{0.0};   // seconds; 0 until known
  std::atomic<bool> silent{false};     // never heard on this computer (the headless tests)

 private:
  void Run();

  std::thread thread_;
  std::mutex mutex_;  // guards commands_, file_ and starting thread_
  std::vector<Command> commands_;
  std::string file_;
  std::atomic<bool> stop_{false};
};

// The clip player of the process, made on first use.
Player& GetPlayer();

}  // namespace videosound

// ---------------------------------------------------------------------------------------
// The voice changer.

// The five voice values. All zero means no change.
struct VoiceParams {
  double pitch = 0;   // semitones, -24..24
  double growl = 0;   // 0..100
  double warble = 0;  // 0..100
  double reverb = 0;  // 0..100
  double echo = 0;    // 0..100
};

// The built-in voices: 1 Monster, 2 Chipmunk, 3 Alien; anything else is no change.
VoiceParams VoicePreset(int voice);
// Pitch 0 and no effect above 0.
bool IsNeutralVoice(const VoiceParams& params);
// SharedVoice, the voice the microphone paths use, copied whole under SharedVoiceMutex. Any
// thread; the audio threads read it once per block.
void SetVoiceParams(const VoiceParams& params);
VoiceParams GetVoiceParams();

// The state of one sample stream (mono, 48 kHz). Used by one thread only. The output is the
// input delayed by 5120 samples, shifted and with the effects.
class VoiceChanger {
 public:
  VoiceChanger();
  // Replaces the n samples with n output samples.
  void Process(float* samples, int n, const VoiceParams& params);

 private:
  struct Comb {
    std::vector<float> line;
    int64_t pos = 0;
    float feedback = 0;
    float state = 0;
  };
  struct AllPass {
    std::vector<float> line;
    int64_t pos = 0;
  };
  float InputAt(int64_t index) const;      // 0 outside the kept input
  float StretchedAt(int64_t index) const;  // 0 outside the kept stretched signal
  void StartRegime(double ratio);
  int64_t BestGrainPlace(int64_t nominal, int64_t ref) const;
  void MakeGrains();
  void Resample();
  void TakeOutput(float* samples, int n);
  void ApplyEffects(float* samples, int n, const VoiceParams& params);

  std::vector<float> input_;
  int64_t inputStart_ = 0;
  int64_t inputEnd_ = 0;
  double ratio_ = 1;
  int64_t regimeStart_ = 0;
  int64_t grainCount_ = 0;
  int64_t lastGrain_ = -1;
  std::vector<float> accum_;
  std::vector<float> stretched_;
  int64_t stretchedStart_ = 0;
  int64_t stretchedEnd_ = 0;
  int64_t outCount_ = 0;
  std::vector<float> out_;
  int64_t outRead_ = 0;
  std::array<float, 1536> window_;
  double warblePhase1_ = 0;
  double warblePhase2_ = 0;
  std::vector<float> echoLine_;
  int64_t echoPos_ = 0;
  std::vector<float> preDelay_;
  int64_t preDelayPos_ = 0;
  std::array<Comb, 6> shortCombs_;
  std::array<Comb, 8> longCombs_;
  std::array<AllPass, 4> allPasses_;
  mutable std::vector<double> searchRows_;  // working rows of the grain search, kept to save allocations
};
// ---------------------------------------------------------------------------------------
// Voice settings: the user's choice of voice, remembered in settings.ini. UI thread only.

// 0 Off, 1 Monster, 2 Chipmunk, 3 Alien, 4 Custom.
int& VoiceMode();
// The custom voice: pitch, growl, warble, reverb, echo.
std::array<float, 5>& CustomVoice();
VoiceParams CurrentVoiceParams();
// SharedVoice = CurrentVoiceParams(); with `save`, writes "voiceMode" and "voiceCustom".
void ApplyVoice(bool save);
// Reads "voiceMode" and "voiceCustom" of section "quillvane", then sets SharedVoice.
void LoadVoiceSettings(const std::filesystem::path& settingsPath);
bool VoiceOn();
std::string VoiceLabel();
std::string VoiceStatusText();

// ---------------------------------------------------------------------------------------
// Audio outputs, the microphone meter and the voice test, for the window. The start, stop and
// query functions belong to the UI thread; the meter and the test run on threads of their own
// and talk to it through atomics only. A microphone id is a device id, empty for the default.

struct AudioOutput {
  std::string id;
  std::string name;
};
// The active sound outputs in the system's order; empty without a sound server.
std::vector<AudioOutput> ListAudioOutputs();

// Restarts the meter thread on the microphone.
void StartMicMeter(const std::string& microphoneId);
void StopMicMeter();
float MicMeterLevel();  // 0..1, 0 when not capturing
bool MicMeterState();   // the microphone is open and captured

// The default microphone's peak, read on the caller's own thread (the engine's, for the
// animal faces' wide eyes). The microphone is opened at the first call; when that fails
// (no sound server, no microphone) it is not tried again and every peak is 0.
class MicrophonePeakMeter {
 public:
  MicrophonePeakMeter();
  ~MicrophonePeakMeter();  // lets the microphone go
  MicrophonePeakMeter(const MicrophonePeakMeter&) = delete;
  MicrophonePeakMeter& operator=(const MicrophonePeakMeter&) = delete;
  // The largest absolute sample (0..1) that arrived since the last call.
  float Peak();

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  bool tried_ = false;
};

// Records 3 s from the microphone, then plays them through the voice changer until stopped.
void StartVoiceTest(const std::string& microphoneId);
void StopVoiceTest();
int VoiceTestRunning();  // 0 idle, 1 recording, 2 playing
bool VoiceTestFailed();  // the last test could not open or use the microphone or the speakers
// The panel's texts for the test.
const char* VoiceTestButtonText();  // "Try it", "Talk now…" or "Stop"
inline constexpr char VoiceTestFailureText[] = "Couldn't open the microphone or the speakers.";
