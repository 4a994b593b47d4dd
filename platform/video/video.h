// The video reading layer: cameras (V4L2 through FFmpeg's libavdevice) and video files
// (libavformat + libavcodec, VAAPI decoding when a device is present, else software), both
// delivered as BGRA pictures (blue, green, red, 255), rows top-down.
//
// Threads: a Source (camera or file) lives on the thread that opened it and is used by that
// thread alone (the engine thread). CameraSystem's functions may be called from any thread;
// the system one keeps no state between calls.
// Failures are return values: an HRESULT and a short text a user can read; nothing here
// logs, throws or aborts on bad input.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/core.h"

namespace video {

// No picture came within the time asked for (HRESULT_FROM_WIN32(ERROR_TIMEOUT)).
constexpr HRESULT E_TIMEOUT = static_cast<HRESULT>(0x800705B4);
// The file is not a video this layer can read (no video stream, unknown format, no decoder).
constexpr HRESULT E_UNSUPPORTED = static_cast<HRESULT>(0xC00D36C4);
// No such camera (HRESULT_FROM_WIN32(ERROR_NOT_FOUND)).
constexpr HRESULT E_NOT_FOUND = static_cast<HRESULT>(0x80070490);

// V4L2 pixel formats that cameras are read in (four-character codes).
constexpr uint32_t FourCc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t FormatMjpeg = FourCc('M', 'J', 'P', 'G');
constexpr uint32_t FormatJpeg = FourCc('J', 'P', 'E', 'G');
constexpr uint32_t FormatYuyv = FourCc('Y', 'U', 'Y', 'V');

// One picture format that a camera offers: size, frame rate and pixel format.
struct MediaType {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t rateNumerator = 0;  // frames per second = numerator / denominator; 0 / 1 unknown
  uint32_t rateDenominator = 1;
  uint32_t pixelFormat = 0;  // FormatMjpeg, FormatJpeg or FormatYuyv
  bool operator==(const MediaType&) const = default;
};

// One video capture device.
struct CameraDevice {
  std::filesystem::path node;  // the device node, /dev/videoN
  std::string name;            // its friendly name (UTF-8), may be empty
};

// The program's own virtual camera (our v4l2loopback output) is never listed or opened:
// true when the name contains "Quillvane".
bool IsOwnCamera(std::string_view name);

// ---------------------------------------------------------------------------------------
// A source of pictures, one at a time, camera-like. The engine reads its input through this
// interface only; the camera and the file backends are behind it, and tests give fakes.
class Source {
 public:
  virtual ~Source() = default;

  // The size of the pictures that CopyFrame writes, in pixels.
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;

  // Waits up to timeoutMilliseconds for the next picture and decodes it (a file does not wait).
  // S_OK: a picture, `time` is its presentation time in seconds from the start;
  // S_FALSE: the end of a file (nothing more until a seek);
  // E_TIMEOUT: nothing came in time (a camera that gives no frames);
  // any other failure: the source broke; ErrorText() says how.
  [[nodiscard]] virtual HRESULT ReadFrame(int32_t timeoutMilliseconds, double& time) = 0;

  // Writes the picture last read by ReadFrame as BGRA: Height() rows of Width() × 4 bytes, each
  // row `stride` bytes after the one above. The caller owns `destination`. Fails (E_UNEXPECTED)
  // when no picture was read.
  [[nodiscard]] virtual HRESULT CopyFrame(uint8_t* destination, size_t stride) = 0;

  // The text of the last failure, empty when there was none.
  virtual const std::string& ErrorText() const = 0;
};

// ---------------------------------------------------------------------------------------
// Cameras.

class CameraSystem {
 public:
  virtual ~CameraSystem() = default;
  // The capture devices in enumeration order (by device number), without our own camera.
  // Empty when there are none or the system cannot be read.
  virtual std::vector<CameraDevice> ListCameras() = 0;
  // The formats a camera offers, in the device's order (formats, then sizes, then frame
  // rates); only the pixel formats this layer decodes. Empty when the device cannot be asked.
  virtual std::vector<MediaType> ListMediaTypes(const CameraDevice& camera) = 0;
  // Opens a camera for capture. With a type, the camera is set to it; with none (null) the
  // camera keeps the picture size it already has (as when another program also uses it) and
  // gives the first pixel format FFmpeg can take. The pictures come at the size the camera
  // settles on. On failure `out` stays empty.
  [[nodiscard]] virtual HRESULT OpenCamera(const CameraDevice& camera, const MediaType* type, std::unique_ptr<Source>& out,
                             std::string& errorText) = 0;
};

// The system's cameras: /sys/class/video4linux and /dev. Process-wide, any thread.
CameraSystem& SystemCameras();

// Whether a device node is a V4L2 device that can capture video (VIDIOC_QUERYCAP).
bool NodeCanCapture(const std::filesystem::path& node);

// The camera listing over a given sysfs folder (normally /sys/class/video4linux): every
// "videoN" entry, in order of N, whose node devFolder/videoN passes canCapture, without our
// own camera. The name is the first line of its "name" file (empty without one).
std::vector<CameraDevice> ListCameraDevices(const std::filesystem::path& sysfsFolder,
                                            const std::filesystem::path& devFolder,
                                            const std::function<bool(const std::filesystem::path&)>& canCapture);

// The programs that hold a device node open, by their short names (/proc/<pid>/comm), each
// once, in no set order, this process left out. Processes whose open files cannot be read (another user's
// without the right to look) are not seen. Reads every process's file list: not for a
// paint's every call (callers cache).
std::vector<std::string> ProgramsHoldingDevice(const std::filesystem::path& node,
                                               const std::filesystem::path& procFolder = "/proc");

// ---------------------------------------------------------------------------------------
// Video files.

struct FileInfo {
  int32_t storedWidth = 0;   // the picture as stored in the file
  int32_t storedHeight = 0;
  int32_t rotation = 0;      // clockwise turn, 0 / 90 / 180 / 270, that shows it upright
  double duration = 0;       // seconds; 0 when the file does not say
  double frameRate = 0;      // frames per second; 0 when the file does not say
  bool hardware = false;     // decoded through VAAPI
  std::string decoding;      // "hardware decoding (VAAPI)" or "software decoding (...why)"
};

class VideoFile : public Source {
 public:
  virtual const FileInfo& Info() const = 0;
  // The size of the pictures after the turn (both at least 2, even sizes not required) and the
  // clockwise turn applied to the stored picture (0, 90, 180 or 270). After opening: the
  // displayed size (stored size, swapped for 90 and 270) and the file's rotation.
  [[nodiscard]] virtual HRESULT SetOutput(int32_t width, int32_t height, int32_t turnDegrees) = 0;
  // Moves to a time in seconds: the next ReadFrame gives the picture shown at that time
  // (decoding forward from the key frame before it), or S_FALSE when the time is past the end.
  [[nodiscard]] virtual HRESULT Seek(double seconds) = 0;
  // The time in seconds of the picture last read; 0 before the first.
  virtual double Position() const = 0;
  // ReadFrame gave S_FALSE and no seek has happened since.
  virtual bool AtEnd() const = 0;
};

// Opens a video file (a regular file; nothing else is read, and no network protocol).
// Failures: the file's errno HRESULT ("cannot open the video file: No such file or directory"),
// E_UNSUPPORTED when it holds no video that can be decoded.
[[nodiscard]] HRESULT OpenVideoFile(const std::filesystem::path& path, std::unique_ptr<VideoFile>& out, std::string& errorText);

// ---------------------------------------------------------------------------------------
// The sound of media files (WAV, MP3, the AAC of an MP4 …): the first sound stream, decoded
// to mono at the file's own rate. Used by one thread at a time.

class SoundFile {
 public:
  virtual ~SoundFile() = default;
  // Frames a second of the decoded sound.
  virtual int32_t Rate() const = 0;
  // The file's length in seconds; 0 when it does not say.
  virtual double Duration() const = 0;
  // Moves to the last point at or before the time from which decoding can start.
  [[nodiscard]] virtual HRESULT Seek(double seconds) = 0;
  // Decodes the next stretch of sound and appends one value per frame (the mean of its
  // channels, -1..1) to `out`. `firstFrame` is the index of its first frame (its time × rate,
  // rounded). S_FALSE at the end of the stream; a failure when the file cannot be read on.
  [[nodiscard]] virtual HRESULT ReadMono(std::vector<float>& out, int64_t& firstFrame) = 0;
};

// Opens a sound file (a regular file only). Failures: the errno HRESULT when it cannot be
// opened, E_UNSUPPORTED when it holds no sound that can be decoded.
[[nodiscard]] HRESULT OpenSoundFile(const std::filesystem::path& path, std::unique_ptr<SoundFile>& out, std::string& errorText);

// FFmpeg's own messages (warnings and errors: "moov atom not found", ...) go to `handler`, one
// whole line a call with FFmpeg's "[component @ address]" prefix, on whatever thread FFmpeg
// writes them; null gives them back to FFmpeg's default (standard error). Lines of lower
// levels are dropped. Call at start-up, before any file is opened.
using LogLineHandler = void (*)(const char* line);
void SetFfmpegLogHandler(LogLineHandler handler);

}  // namespace video

// ---------------------------------------------------------------------------------------
// Writing MP4 files: H.264 (libx264, High profile, BT.709 limited range) from BGRA pictures
// and AAC (48 kHz mono) from 16-bit samples.
//
// Threads: pictures come from one thread at a time and sound from one other thread; both may
// run at once (the muxer has one lock of its own). A picture is converted and encoded on the
// writer's own thread, so handing one over costs only the queueing. Finalize and the
// destructor run on a thread that no longer hands anything over.

namespace video {

enum class H264Profile {
  High,      // recordings
  Baseline,  // small clips that every decoder plays (no B-frames)
};

struct Mp4Settings {
  int32_t width = 1280;                // even sizes
  int32_t height = 720;
  int32_t frameRate = 30;              // frames per second the encoder plans for: frameRate / frameRateDenominator
  int32_t frameRateDenominator = 1;
  H264Profile profile = H264Profile::High;
  int64_t videoBitRate = 10'000'000;   // bits per second
  int32_t keyFrameSpacing = 0;         // pictures from one key frame to the next; 0: two seconds
  bool withSound = false;              // a sound stream: 48 000 Hz mono
  int64_t soundBitRate = 128'000;
  // A fragmented MP4: an empty index first, then a fragment at least every second, each
  // beginning on a key frame and on the disk once made, so a file whose writer never finishes
  // (a crash, a kill, a full disk) plays up to its last fragment. FinishFragmentedMp4 turns
  // it into an ordinary MP4.
  bool fragmented = false;
};

class Mp4Writer {
 public:
  // Creates the file and writes its header. Failures: the errno HRESULT when the file cannot
  // be made (errorText names the reason), E_FAIL when an encoder cannot be opened.
  [[nodiscard]] static HRESULT Create(const std::filesystem::path& path, const Mp4Settings& settings, std::unique_ptr<Mp4Writer>& out,
                        std::string& errorText);
  virtual ~Mp4Writer() = default;

  // A packed picture buffer (width × height × 4 bytes) to fill and hand back with
  // WritePicture; it comes from a small pool, so no picture is allocated per frame.
  virtual std::vector<uint8_t> TakePictureBuffer() = 0;
  // Queues a filled buffer (BGRA, rows of width × 4 bytes) at a time and for a duration in
  // units of 100 ns. The time must be later than the last picture's. Fails when the writer
  // has failed before (a full disk: the first failure is kept) or when the encoder is so far
  // behind that the queue is full (E_PENDING): the picture is then dropped.
  [[nodiscard]] virtual HRESULT WritePicture(std::vector<uint8_t>&& picture, int64_t time100ns, int64_t duration100ns) = 0;
  // Encodes sound samples (mono, 48 000 Hz) that begin at a time in units of 100 ns; blocks
  // follow each other without gaps. Fails as WritePicture does.
  [[nodiscard]] virtual HRESULT WriteSound(const int16_t* samples, size_t count, int64_t time100ns) = 0;
  // Encodes what is queued, writes the index and closes the file. S_OK only when every
  // write worked; the writer takes nothing more afterwards. A fragmented file whose writes
  // failed is cut back to its last whole fragment, so what was written stays playable.
  [[nodiscard]] virtual HRESULT Finalize(std::string& errorText) = 0;
};

// Copies the packets of a fragmented MP4 (no re-encode) into an ordinary MP4 at `finished`,
// index at the end. A file cut off inside its last fragment is copied up to there. S_FALSE:
// the file holds no packet, and nothing is made. Failures: the errno HRESULT of a read or
// write (errorText names it); `finished` is then removed.
// Any thread; `stop` (when given) ends the copy early with E_ABORT.
[[nodiscard]] HRESULT FinishFragmentedMp4(const std::filesystem::path& fragmented, const std::filesystem::path& finished,
                            std::string& errorText, const std::atomic<bool>* stop = nullptr);

// Whether the file is a fragmented MP4 (an index with fragment defaults before any media
// data), read from its first boxes; false for ordinary MP4s and for what cannot be read.
bool IsFragmentedMp4(const std::filesystem::path& path);

// A full picture queue: the encoder is behind, so the picture was left out.
constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000A);

}  // namespace video
