// Unattended mode's pieces that touch files and devices: the loop recorder that writes the
// camera's pictures into "loop.new.mp4" with a thumbnail per frame, the save that finds the
// loop's start and cut points and writes "loop.mp4" and "loop.txt", the player that plays the
// loop back like a live camera (random cuts, stutters, freezes and a soft patch), and the
// muting of the computer's microphones while the mode is on.
//
// Times are seconds. The recorder and the player are given the caller's clock; times inside
// the loop files are seconds from the first recorded frame. All loop files live in
// AppDataFolder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/video/video.h"

namespace recorder {
class RecordingLock;
}

namespace unattended {

// ---------------------------------------------------------------------------------------
// The loop files.

struct LoopCut {
  double time = 0;   // a pass may end here and jump back to the start
  double score = 0;  // lower is a cleaner join
};

// "loop.txt": the pictures' size, the time every pass begins, and one to four cuts.
struct LoopInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  double start = 0;
  std::vector<LoopCut> cuts;
};

std::filesystem::path LoopVideoPath();  // AppDataFolder / "loop.mp4"
std::filesystem::path LoopInfoPath();   // AppDataFolder / "loop.txt"

// Reads "loop.txt" word by word: "size w h", "start t", "cut t score"; reading stops at the
// end, at any other word or at numbers that do not read, keeping what was read. True when
// the size is not zero and there is a cut.
bool LoadLoopInfo(LoopInfo& info);
bool ParseLoopInfo(const std::string& text, LoopInfo& info);
// The text of "loop.txt": size, start, then the cuts in their order (numbers in the C locale).
std::string LoopInfoText(const LoopInfo& info);
// The largest of the start and every cut time, minus the start.
double LoopLength(const LoopInfo& info);

// ---------------------------------------------------------------------------------------
// The loop recorder. Fed on the engine thread; then handed whole to the save thread.

// The recording in progress, in AppDataFolder. The engine names it; a start removes one
// that a run left behind.
inline constexpr char LeftLoopName[] = "loop.new.mp4";
// Removes folder / LeftLoopName when no running program records it: a loop recording that a
// run never saved cannot become a loop (its cut points are found by the save). True when a
// file was removed. Any thread.
bool RemoveLeftLoopRecording(const std::filesystem::path& folder);

constexpr int ThumbRows = 18;
constexpr int ThumbColumns = 32;
constexpr int ThumbValues = ThumbRows * ThumbColumns;
using Thumbnail = std::vector<float>;  // ThumbValues green bytes, row by row

// H.264 at 30 frames a second: 4 Mbit/s for 1280 × 720, scaled by the pixel count.
int64_t LoopBitRate(uint32_t width, uint32_t height);
// The thumbnail of a BGRA picture: the green byte at ((2j + 1) × w / 64, (2i + 1) × h / 36).
Thumbnail MakeThumbnail(const uint8_t* pixels, uint32_t width, uint32_t height);

class Recorder {
 public:
  Recorder(double wantedSeconds, std::filesystem::path path);
  ~Recorder();  // discards what was not handed over
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // (Re)creates the file and its writer for pictures of this size.
  [[nodiscard]] HRESULT Open(uint32_t w, uint32_t h);
  // Writes one picture (BGRA, rows of w × 4 bytes) at a time from the first frame. S_FALSE:
  // the encoder was behind and the picture was left out.
  [[nodiscard]] HRESULT WriteFrame(const uint8_t* pixels, uint32_t w, uint32_t h, double time);
  // Records one camera picture at clock time c; true when the recording is finished (long
  // enough, failed, or the picture size changed).
  bool AddFrame(const uint8_t* pixels, uint32_t w, uint32_t h, double c);
  // Lets the writer go without finishing the file and deletes the file when `path` is set.
  void Discard();
  // Finishes the file into an ordinary MP4; a failure when it could not be written.
  Outcome Finish();

  std::unique_ptr<video::Mp4Writer> writer;
  std::unique_ptr<recorder::RecordingLock> lock;  // held on `path` while it is written
  uint32_t width = 0, height = 0;  // fixed by the first frame
  double start = 0;                // chosen by the save
  std::vector<LoopCut> cuts;       // chosen by the save
  std::vector<Thumbnail> thumbs;   // one per written frame
  std::vector<double> times;       // of each written frame, the first 0
  std::filesystem::path path;      // the file being written; cleared once handed over
  double firstTime = -1;
  double wantedSeconds = 0;
  bool failed = false;
};

// The cut search over the recorder's thumbnails: for each candidate j from the first to
// end − 1, scores[j] = the mean over t = −c … c − 1 of the mean absolute difference between
// thumbnails j + t and d + t. The first candidate is max(d + trunc(3 fps), n × 65 / 100);
// −1 (scores untouched) when it is not below end.
int ScoreCuts(double fps, int n, int end, int c, const std::vector<Thumbnail>& thumbs, int d,
              std::vector<double>& scores);

// Everything the save does but the report: finishes the file, finds the start and the cuts,
// writes "loop.mp4" and "loop.txt" together and returns the message for the user. The save
// thread owns the recorder; nothing else touches it.
std::string SaveLoop(Recorder& recorder);

// The messages of the save.
inline constexpr char NoPictureText[] = "No loop was recorded: no picture came from the camera.";
inline constexpr char NotSavedText[] = "The loop could not be saved.";
inline constexpr char TooShortText[] = "The loop came out too short. Record it again.";

// ---------------------------------------------------------------------------------------
// The loop player, owned by the engine thread.

class LoopPlayer {
 public:
  // A new player: nothing read yet, the generator seeded from the system's random device,
  // or from `seed` (tests).
  explicit LoopPlayer(std::optional<uint32_t> seed = std::nullopt);

  // Opens "loop.txt" and two readers of "loop.mp4" at the loop's start; true when the first
  // picture is ready.
  bool Open();
  // The loop picture to show at clock time x (BGRA, info.width × info.height); null before
  // the first picture. A freeze or a stutter returns the same picture unchanged.
  const std::vector<uint8_t>* NextPicture(double x);

  // a + (b − a) × u with u uniform in [0, 1), 53 bits from two draws.
  double RandomBetween(double a, double b);

  LoopInfo info;
  int current = 0;
  std::vector<uint8_t> picture;
  std::mt19937 random;
  bool havePicture = false;
  LoopCut cut;
  double passStart = -1;
  double nextEvent = 0;
  double stallUntil = -1;
  double stallBegan = 0;
  double choppyUntil = 0, choppyInterval = 0, lastChoppy = 0;
  double glitchStart = 0, glitchLength = 0, glitchStrength = 0;
  int repeats = 0;
  double lastPassLength = 0, lastCutScore = 0;

 private:
  struct Reader {
    std::unique_ptr<video::VideoFile> file;
    bool pending = false;  // the file's last read picture is the pending frame
    double pendingTime = 0;
    bool ended = false;
  };
  void Rewind(Reader& reader, double at);
  void ReadAhead(Reader& reader, double at);
  void CopyPicture(Reader& reader);
  void PickCut();
  void StartStutter(double x, double shortest, double longest, double slowest, double fastest);

  Reader readers_[2];
};

// The soft-patch look: the picture as blocks of (s × 15 + 1) × width / 1280 pixels, blended
// bilinearly; a copy when the blocks would be smaller than 1.5 pixels. `work` is kept by the
// caller between calls.
void DegradePicture(const uint8_t* source, uint8_t* target, uint32_t width, uint32_t height,
                    std::vector<uint32_t>& work, double strength);

// ---------------------------------------------------------------------------------------
// Microphone mute states: while unattended mode is on every microphone of the computer is
// muted, and each gets its own state back afterwards. The earlier states are kept in memory
// and in "mics.txt" until restored, so a run that ends while unattended (or crashes) restores
// them at the next start. The window's thread calls these.

struct MicMuteState {
  std::string endpointId;
  bool wasMuted = false;
};

struct MuteReport {
  std::vector<std::string> muted;     // muted, and the microphone says so
  std::vector<std::string> inUse;     // could not be muted while some program records from it
  std::vector<std::string> notMuted;  // could not be muted, nothing records from it
  // The earlier states could not be written to "mics.txt": they are only in memory, so a
  // crash now would leave the microphones muted. Empty when they were saved.
  std::string saveError;
};

std::filesystem::path MicStatesPath();  // AppDataFolder / "mics.txt"
// Reads "mics.txt": lines "1 id" or "0 id" (a byte-order mark and CR LF are allowed); other
// lines are skipped; no file is no states.
std::vector<MicMuteState> LoadMicStates();
std::vector<MicMuteState> ParseMicStates(const std::string& text);
// Writes the states (deletes the file when there are none); a failure when the file could not
// be written or deleted.
Outcome SaveMicStates(const std::vector<MicMuteState>& states);
// The microphone's name for the user: its own name, else "Microphone".
std::string MicFriendlyName(const std::string& deviceName);
// Mutes every microphone and keeps the states to restore (a state kept from before is never
// overwritten).
MuteReport MuteMicrophones();
// Puts back every kept state it can; the others (an unplugged microphone) stay kept. False
// when the states left could not be saved.
bool RestoreMicrophones();
// The window's copy of the last report.
void StoreMuteReport(const MuteReport& report);
MuteReport LastMuteReport();
// The names joined with ", ".
std::string JoinNames(const std::vector<std::string>& names);
// Forgets the states held in memory, as a new run would start (tests).
void ForgetMicStatesInMemory();

}  // namespace unattended
