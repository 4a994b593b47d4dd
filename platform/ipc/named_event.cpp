// The named event lives in a small shared-memory object:
// - the flag is a futex word, so waiting and waking need no state in user space that a
//   killed waiter could leave behind (a process-shared pthread condition variable here
//   lets a waiter killed inside pthread_cond_wait block every later broadcast for good);
// - a robust process-shared mutex guards the table of the processes that have it open,
//   which gives the event the lifetime of a kernel object.
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <thread>

#include "platform/ipc/ipc.h"
#include "platform/ipc/shm_object.h"

namespace ipc {

namespace {

constexpr uint32_t EventMagic = 0x31455651;  // "QVE1": the layout below, fully set up
constexpr int MaxOpeners = 64;
// How long an opener waits for the creator to set the object up (microseconds of work)
// before it takes the creator for dead and removes the unfinished object.
constexpr int SetupWaitMs = 1000;

int LockRobust(pthread_mutex_t* mutex) {
  int rc = pthread_mutex_lock(mutex);
  // The holder died: the table it guards is a list of pids at every step, so it can be
  // used as it is; dead entries are pruned anyway.
  if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(mutex);
  return rc;
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
}

bool ProcessIsGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

namespace detail {

struct EventShared {
  std::atomic<uint32_t> magic;  // EventMagic once the creator has set everything up
  std::atomic<uint32_t> flag;   // 1 while set; the futex word waiters sleep on
  pthread_mutex_t mutex;        // guards the two fields below
  int32_t openerCount;
  pid_t openers[MaxOpeners];    // one entry for every open handle

  void PruneDeadOpeners() {
    for (int i = openerCount - 1; i >= 0; --i) {
      if (ProcessIsGone(openers[i])) openers[i] = openers[--openerCount];
    }
  }
  void RemoveOpener(pid_t pid) {
    for (int i = 0; i < openerCount; ++i) {
      if (openers[i] == pid) {
        openers[i] = openers[--openerCount];
        return;
      }
    }
  }
};

}  // namespace detail

namespace {

using Shared = detail::EventShared;

HRESULT SetUpNewObject(int fd, detail::UniqueMapping& view) {
  if (ftruncate(fd, sizeof(Shared)) != 0) return HresultFromLastErrno();
  if (const HRESULT hr = view.Map(fd, sizeof(Shared)); Failed(hr)) return hr;
  auto* shared = static_cast<Shared*>(view.Get());
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  const int rc = pthread_mutex_init(&shared->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (rc != 0) return HresultFromErrno(rc);
  shared->flag.store(0, std::memory_order_relaxed);
  shared->openerCount = 0;
  // Openers read the rest only after they have seen the magic.
  shared->magic.store(EventMagic, std::memory_order_release);
  return S_OK;
}

// Waits until the creator has sized the object and published the magic, then maps it.
// HresultFromErrno(ENOENT) when the creator died halfway (the unfinished object is removed
// so the caller can make a new one).
HRESULT MapFinishedObject(const std::string& name, int fd, const struct stat& firstInfo,
                          detail::UniqueMapping& view) {
  const double deadline = NowMilliseconds() + SetupWaitMs;
  struct stat info = firstInfo;
  for (;;) {
    if (!view.Get() && static_cast<size_t>(info.st_size) >= sizeof(Shared)) {
      if (const HRESULT hr = view.Map(fd, sizeof(Shared)); Failed(hr)) return hr;
    }
    if (view.Get()) {
      const uint32_t magic = static_cast<Shared*>(view.Get())->magic.load(std::memory_order_acquire);
      if (magic == EventMagic) return S_OK;
      // Some other layout under our name: leave it alone.
      if (magic != 0) return E_UNEXPECTED;
    }
    if (NowMilliseconds() > deadline) {
      if (detail::NameLeadsTo(name, firstInfo)) shm_unlink(name.c_str());
      return HresultFromErrno(ENOENT);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!view.Get() && fstat(fd, &info) != 0) return HresultFromLastErrno();
  }
}

enum class Side { Waiter, Setter };

// Adds this process to the table. HresultFromErrno(ENOENT) when the object was removed
// meanwhile (by its last closer) or, for a setter, when no living process has it open.
HRESULT Register(const std::string& name, const struct stat& info, Shared* shared, Side side) {
  if (const int rc = LockRobust(&shared->mutex); rc != 0) return HresultFromErrno(rc);
  HRESULT hr = S_OK;
  // Closers remove the name only under this mutex, so the answer holds until we unlock.
  if (!detail::NameLeadsTo(name, info)) {
    hr = HresultFromErrno(ENOENT);
  } else {
    shared->PruneDeadOpeners();
    if (shared->openerCount == 0) {
      // Nobody living has it open: to the world it no longer exists.
      if (side == Side::Setter) {
        shm_unlink(name.c_str());
        hr = HresultFromErrno(ENOENT);
      } else {
        shared->flag.store(0, std::memory_order_relaxed);
      }
    }
    if (Succeeded(hr) && shared->openerCount == MaxOpeners) hr = HresultFromErrno(EMFILE);
    if (Succeeded(hr)) shared->openers[shared->openerCount++] = getpid();
  }
  pthread_mutex_unlock(&shared->mutex);
  return hr;
}

HRESULT OpenEvent(const std::string& name, Side side, int& fd, Shared*& shared) {
  // A round fails with ENOENT when the object vanishes between the steps; the waiter then
  // makes a new one.
  constexpr int Attempts = 8;
  HRESULT hr = HresultFromErrno(ENOENT);
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    detail::UniqueFd object;
    detail::UniqueMapping view;
    hr = side == Side::Waiter ? detail::CreateObjectExclusive(name, object) : S_FALSE;
    struct stat info {};
    if (hr == S_OK) {
      if (Succeeded(hr = detail::CheckOwnerOnly(object.Get(), info))) hr = SetUpNewObject(object.Get(), view);
      // A half-made object would only hold up the next opener.
      if (Failed(hr)) shm_unlink(name.c_str());
    } else if (hr == S_FALSE) {
      if (Succeeded(hr = detail::OpenObject(name, object)) && Succeeded(hr = detail::CheckOwnerOnly(object.Get(), info)))
        hr = MapFinishedObject(name, object.Get(), info, view);
    }
    if (Succeeded(hr)) hr = Register(name, info, static_cast<Shared*>(view.Get()), side);
    if (Succeeded(hr)) {
      fd = object.Release();
      shared = static_cast<Shared*>(view.Release());
      return S_OK;
    }
    if (hr != HresultFromErrno(ENOENT) || side == Side::Setter) return hr;
  }
  return hr;
}

}  // namespace

NamedEvent::NamedEvent(std::string name, int fd, Shared* shared)
    : name_(std::move(name)), fd_(fd), shared_(shared), ownerPid_(getpid()) {}

HRESULT NamedEvent::Open(std::string_view name, bool mayCreate, std::unique_ptr<NamedEvent>& event) {
  event.reset();
  if (!detail::IsValidObjectName(name)) return E_INVALIDARG;
  std::string objectName(name);
  int fd = -1;
  Shared* shared = nullptr;
  const HRESULT hr = OpenEvent(objectName, mayCreate ? Side::Waiter : Side::Setter, fd, shared);
  if (Failed(hr)) return hr;
  event.reset(new NamedEvent(std::move(objectName), fd, shared));
  return S_OK;
}

HRESULT NamedEvent::CreateOrOpen(std::string_view name, std::unique_ptr<NamedEvent>& event) {
  return Open(name, true, event);
}

HRESULT NamedEvent::OpenExisting(std::string_view name, std::unique_ptr<NamedEvent>& event) {
  return Open(name, false, event);
}

NamedEvent::~NamedEvent() {
  // A child made by fork shares the mapping but was never in the table.
  if (getpid() == ownerPid_ && LockRobust(&shared_->mutex) == 0) {
    shared_->RemoveOpener(ownerPid_);
    shared_->PruneDeadOpeners();
    struct stat info {};
    if (shared_->openerCount == 0 && fstat(fd_, &info) == 0 && detail::NameLeadsTo(name_, info))
      shm_unlink(name_.c_str());
    pthread_mutex_unlock(&shared_->mutex);
  }
  munmap(shared_, sizeof(Shared));
  close(fd_);
}

void NamedEvent::Set() {
  shared_->flag.store(1, std::memory_order_release);
  Futex(&shared_->flag, FUTEX_WAKE, INT_MAX, nullptr);
}

void NamedEvent::Reset() { shared_->flag.store(0, std::memory_order_release); }

bool NamedEvent::IsSet() const { return shared_->flag.load(std::memory_order_acquire) != 0; }

bool NamedEvent::Wait(int timeoutMs) const {
  timespec deadline {};
  if (timeoutMs >= 0) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000;
    }
  }
  while (!IsSet()) {
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline, so wake-ups that find
    // the flag still clear do not stretch the wait.
    if (Futex(&shared_->flag, FUTEX_WAIT_BITSET, 0, timeoutMs >= 0 ? &deadline : nullptr) == 0) continue;
    if (errno == ETIMEDOUT) break;
    if (errno != EAGAIN && errno != EINTR) {
      ReportFailure(HresultFromLastErrno(), __FILE__, __LINE__, "ipc: waiting for an event failed");
      break;
    }
  }
  return IsSet();
}

}  // namespace ipc
