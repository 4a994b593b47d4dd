// Objects shared between processes of the same user: shared memory, the named stop event
// and the single-instance lock. Depends only on platform/core.
//
// Every object here is owner-only: it is made for the current user alone, and an object of
// the same name that belongs to another user (or that others may open) is refused with
// E_ACCESSDENIED and never written. Names of shared memory and events are POSIX names: a
// '/' followed by 1 to 255 characters without another '/'.
//
// The factories return their failure code and never log; the caller decides whether a
// failure is worth a line (the engine, for one, retries the frame section every second).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/core/core.h"

namespace ipc {

namespace detail {
struct EventShared;
}

// The event that ends a headless run, set by tools/quillvane-stop.
inline constexpr char StopEventName[] = "/QuillvaneStop";

// The environment variable that keeps the named objects of one group of runs apart from all
// others: test runs set it, so they never meet each other or a user's running instance. A
// value of 1 to 64 letters, digits, '-' or '_' counts; any other value is ignored.
inline constexpr char ObjectScopeVariable[] = "QV_OBJECT_SCOPE";
// The machine-wide name of an object for the scope: `name` itself when the scope is empty
// or not valid, else `name` "." `scope`.
std::string ScopedObjectName(std::string_view name, std::string_view scope);
// The name for the scope of this process's environment (read on every call).
std::string ScopedObjectName(std::string_view name);

// ---------------------------------------------------------------------------------------
// A named POSIX shared-memory object, mapped read/write for its whole size. The object
// lives on when this handle is closed, until Unlink. Any thread may make one; the handle
// itself is not locked, and what the bytes mean (and how writers and readers agree) is up
// to the users of the mapping.

class SharedMemory {
 public:
  // Creates the object with mode 0600, or opens it when it exists, makes it at least
  // `size` bytes (zero-filled where it grows) and maps `size` bytes. On failure `memory`
  // is null: E_INVALIDARG for a bad name or a size of 0, E_ACCESSDENIED for another user's
  // object or one that others may open, else the POSIX error.
  [[nodiscard]] static HRESULT CreateOrOpen(std::string_view name, size_t size, std::unique_ptr<SharedMemory>& memory);
  // Opens an object that exists and maps `size` bytes; it is never created here. Fails with
  // HresultFromErrno(ENOENT) when there is none and HresultFromErrno(ERANGE) when it is
  // smaller than `size`; otherwise as CreateOrOpen.
  [[nodiscard]] static HRESULT OpenExisting(std::string_view name, size_t size, std::unique_ptr<SharedMemory>& memory);
  // Removes the name; mappings that are open stay valid. S_FALSE when there was no object.
  [[nodiscard]] static HRESULT Unlink(std::string_view name);

  // An advisory lock on the object (flock) held by this handle until Unlock or its end; the
  // kernel drops it when the process ends, however it ends. Handles of their own conflict,
  // also inside one process. Never waits: S_OK when taken, S_FALSE when another handle
  // holds a conflicting lock, else the POSIX error.
  enum class LockKind { Shared, Exclusive };
  [[nodiscard]] HRESULT TryLock(LockKind kind);
  void Unlock();

  ~SharedMemory();  // Unmaps and closes.
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // The mapped bytes, valid until this handle is destroyed.
  uint8_t* Data() const { return static_cast<uint8_t*>(view_); }
  size_t Size() const { return size_; }

 private:
  SharedMemory(int fd, void* view, size_t size) : fd_(fd), view_(view), size_(size) {}

  int fd_;
  void* view_;
  size_t size_;
};

// ---------------------------------------------------------------------------------------
// A named manual-reset event shared between processes: once set it stays set, and every
// waiter wakes, until Reset. It keeps the lifetime of a kernel object: it exists while some
// living process has it open; the last handle closed removes it, and an event whose openers
// have all died (killed, say) counts as gone, so a flag left set by a killed run never
// stops the next one.
//
// Set, Reset, IsSet and Wait may be called from any thread, also at the same time; the
// handle must outlive every call on it, and a process made by fork does not inherit it.

class NamedEvent {
 public:
  // Opens the event, creating it (reset) when it does not exist: the waiter's side.
  // Failures as SharedMemory::CreateOrOpen.
  [[nodiscard]] static HRESULT CreateOrOpen(std::string_view name, std::unique_ptr<NamedEvent>& event);
  // Opens an event that exists; it is never created here: the setter's side. Fails with
  // HresultFromErrno(ENOENT) when nobody has it open.
  [[nodiscard]] static HRESULT OpenExisting(std::string_view name, std::unique_ptr<NamedEvent>& event);

  ~NamedEvent();  // Closes the handle; the last one removes the event.
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  void Set();    // Sets the flag and wakes every waiter in every process.
  void Reset();  // Clears the flag.
  bool IsSet() const;
  // Blocks until the flag is set or timeoutMs have passed (timeoutMs < 0: no time-out).
  // Returns whether it is set. A waiter sees a Set only while the flag stays set: one
  // that is reset again at once may not wake it.
  bool Wait(int timeoutMs) const;

 private:
  NamedEvent(std::string name, int fd, detail::EventShared* shared);
  [[nodiscard]] static HRESULT Open(std::string_view name, bool mayCreate, std::unique_ptr<NamedEvent>& event);

  std::string name_;
  int fd_;
  detail::EventShared* shared_;
  int ownerPid_;  // The process that registered this handle; forked children do not.
};

// ---------------------------------------------------------------------------------------
// The single-instance rule of the window mode: an exclusive lock on
// $XDG_RUNTIME_DIR/QuillvaneApp.lock (when that folder is unset or unfit: a folder
// quillvane-<uid> of mode 0700 in the temp folder), held until the lock is destroyed. The
// process ending releases it too, however it ends.

class InstanceLock {
 public:
  // Called on the lock's listener thread each time a second start signals; it must return
  // soon, must not throw and must not destroy the lock.
  using ActivationCallback = std::function<void()>;

  // Main thread, at start-up. S_OK with the lock; S_FALSE with null when another process
  // (or another lock of this one) holds it; a failure code with null when the lock cannot be taken at all (no usable
  // folder, say) — then the program runs without the rule.
  [[nodiscard]] static HRESULT Acquire(std::unique_ptr<InstanceLock>& lock);

  // Closes the socket, joins the listener thread, then releases the lock.
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Main thread, once, when the window can be raised: listens on the socket
  // "QuillvaneWindow" beside the lock file and calls onActivation for every second start of
  // the same user. Until then a second start finds nobody and ends quietly. E_UNEXPECTED
  // when it listens already, else the POSIX error of the socket.
  [[nodiscard]] HRESULT ListenForActivation(ActivationCallback onActivation);

 private:
  InstanceLock(int lockFd, std::filesystem::path folder) : lockFd_(lockFd), folder_(std::move(folder)) {}
  void Listen();

  int lockFd_;
  std::filesystem::path folder_;
  int listenFd_ = -1;
  int stopFd_ = -1;  // An eventfd that ends the listener thread.
  ActivationCallback onActivation_;
  std::thread listener_;
};

// Any thread. Tells the first instance that a second start happened; true when the
// signal was delivered. Returns within about half a second, also when nobody listens.
bool SignalFirstInstance();

}  // namespace ipc
