// The platform core: failure codes and checks, UTF-8/UTF-16 text helpers, the monotonic
// clock and the log probe. Depends on nothing of ours; every other module may include it.
// All functions are safe to call from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

// ---------------------------------------------------------------------------------------
// Failure codes. The system keeps 32-bit HRESULT values as its failure type; POSIX errors
// map into one facility of their own, with the text of strerror.

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

// The facility that carries errno values.
constexpr int FacilityPosix = 0x7E0;
// What the picture decoder reports when no decoder knows the file's format.
constexpr HRESULT E_PICTURE_FORMAT_UNKNOWN = static_cast<HRESULT>(0x88982F50);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// errno → HRESULT in the POSIX facility; 0 gives S_OK.
[[nodiscard]] HRESULT HresultFromErrno(int error);
// The current errno as an HRESULT (E_FAIL when errno is 0).
[[nodiscard]] HRESULT HresultFromLastErrno();

// The system's message for a code, without a trailing line break; empty when it has none.
std::string SystemMessage(HRESULT hr);

// A step whose failure is told in words (to the user, a log line, a peer) answers with an
// Outcome: success, or the words of the failure.
class [[nodiscard]] Outcome {
 public:
  Outcome() = default;  // success
  static Outcome Failure(std::string why) {
    Outcome outcome;
    outcome.failed_ = true;
    outcome.why_ = std::move(why);
    return outcome;
  }
  bool Ok() const { return !failed_; }
  const std::string& Why() const { return why_; }  // empty on success

 private:
  bool failed_ = false;
  std::string why_;
};

// ---------------------------------------------------------------------------------------
// Failures raised by the checks below. A Failure carries its code, the source file and line
// of the check and an optional message of the check's own.

class Failure : public std::exception {
 public:
  Failure(HRESULT code, const char* file, int line, std::string message);

  HRESULT code() const { return code_; }
  const char* file() const { return file_; }
  int line() const { return line_; }
  const std::string& message() const { return message_; }
  // The whole failure as one line: "file(line) tid(N) 0x%08X system text Msg:[message]".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  HRESULT code_;
  const char* file_;
  int line_;
  std::string message_;
  std::string text_;
};

// Called on the failing thread for every failure that is raised or reported, with the
// failure's one-line text. Installed once at start-up, before other threads run.
using FailureCallback = void (*)(const char* text);
void SetFailureCallback(FailureCallback callback);

// Reports a failure to the callback without throwing; returns the code.
HRESULT ReportFailure(HRESULT code, const char* file, int line, std::string message = {});
// Reports a failure and throws it as a Failure.
[[noreturn]] void RaiseFailure(HRESULT code, const char* file, int line, std::string message = {});

#define QV_THROW_IF_FAILED(expr)                                          \
  do {                                                                    \
    const HRESULT qvHr_ = (expr);                                         \
    if (Failed(qvHr_)) RaiseFailure(qvHr_, __FILE__, __LINE__);           \
  } while (0)

#define QV_THROW_IF_FAILED_MSG(expr, message)                             \
  do {                                                                    \
    const HRESULT qvHr_ = (expr);                                         \
    if (Failed(qvHr_)) RaiseFailure(qvHr_, __FILE__, __LINE__, message);  \
  } while (0)

// Reports a failed code through the callback and returns it from the enclosing function.
#define QV_RETURN_IF_FAILED_MSG(expr, message)                            \
  do {                                                                    \
    const HRESULT qvHr_ = (expr);                                         \
    if (Failed(qvHr_)) return ReportFailure(qvHr_, __FILE__, __LINE__, message); \
  } while (0)

// Throws with the current errno when a POSIX call's condition holds.
#define QV_THROW_ERRNO_IF(condition, message)                                        \
  do {                                                                               \
    if (condition) RaiseFailure(HresultFromLastErrno(), __FILE__, __LINE__, message); \
  } while (0)

// ---------------------------------------------------------------------------------------
// Text. All text is UTF-8 in std::string; limits and positions kept in characters of a
// wide string (log lines, text boxes) are counted in UTF-16 code units with these helpers.

// UTF-16 → UTF-8. Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
// UTF-8 → UTF-16. Invalid bytes are replaced with U+FFFD, never rejected.
std::u16string FromUtf8(std::string_view text);
inline std::u16string Utf8ToWide(std::string_view text) { return FromUtf8(text); }
// Appends one code point as UTF-8 (1 to 4 bytes).
void AppendUtf8(std::string& out, char32_t codePoint);
// The number of UTF-16 code units that the UTF-8 text takes.
size_t Utf16Length(std::string_view text);
// The longest prefix of the text that takes at most maxUnits UTF-16 code units, never
// splitting a character.
std::string_view Utf16Prefix(std::string_view text, size_t maxUnits);

// ---------------------------------------------------------------------------------------
// Time.

// Monotonic milliseconds since an arbitrary start, with sub-millisecond resolution.
double NowMilliseconds();

// ---------------------------------------------------------------------------------------
// Threads.

// The calling thread runs below the process's other threads from now on: for long background
// work (a model load) beside the frame thread. Nothing changes when the system refuses.
void LowerThreadPriority();

// ---------------------------------------------------------------------------------------
// Stop signals. After WatchStopSignals (main thread, once, before other threads start),
// SIGINT, SIGTERM and SIGHUP no longer end the process: the first one is only noted, so the run can
// stop the way the stop event stops it; a second one while stopping ends the process at
// once with 128 + its number.
void WatchStopSignals();
// The signal that asked the process to stop, 0 while none did. Any thread.
int StopSignal();

// ---------------------------------------------------------------------------------------
// The static probe "quillvane:log": free when nobody traces, visible to perf and bpftrace.
void FireLogProbe(const char* text);

// ---------------------------------------------------------------------------------------
// An in-process manual-reset event: once set it stays set until reset. Any thread.
class ManualEvent {
 public:
  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until set or the time-out passes (negative: forever); true when set.
  bool Wait(double timeoutMilliseconds = -1) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

// ---------------------------------------------------------------------------------------
// Locks that clang's thread-safety analysis (-Wthread-safety) understands: a field marked
// GUARDED_BY(mutex) may only be touched with that mutex held, a function marked
// REQUIRES(mutex) only called with it held, one marked EXCLUDES(mutex) only without it. Other
// compilers see plain declarations.

#if defined(__clang__)
#define QV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QV_THREAD_ANNOTATION(x)
#endif
#define CAPABILITY(name) QV_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY QV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(mutex) QV_THREAD_ANNOTATION(guarded_by(mutex))
#define REQUIRES(...) QV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) QV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) QV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(mutex) QV_THREAD_ANNOTATION(lock_returned(mutex))

// A std::mutex that the analysis can follow.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};
