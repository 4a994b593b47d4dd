#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/ipc/ipc.h"
#include "platform/ipc/shm_object.h"

namespace ipc {

namespace {

namespace fs = std::filesystem;

constexpr char LockFileName[] = "QuillvaneApp.lock";
constexpr char SocketName[] = "QuillvaneWindow";
// A second start waits at most this long for the first one; the listener gives a
// connected peer as long to send its byte.
constexpr int SignalTimeoutMs = 500;

// A folder only we can write to: ours, and no write access for group or others.
bool IsPrivateFolder(const fs::path& folder) {
  struct stat info {};
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 022) == 0;
}

// The folder of the lock file and the socket. With `create` the fallback folder is made
// when missing; without, a missing one is reported as ENOENT.
HRESULT RuntimeFolder(bool create, fs::path& folder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] != '\0') {
    const fs::path candidate(runtime);
    if (candidate.is_absolute() && IsPrivateFolder(candidate)) {
      folder = candidate;
      return S_OK;
    }
  }
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  if (error) return HresultFromErrno(error.value());
  const fs::path fallback = temp / ("quillvane-" + std::to_string(geteuid()));
  if (create && mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return HresultFromLastErrno();
  // The temp folder is shared: whatever stands under the name must be our own real folder
  // (lstat, so a planted link does not count).
  struct stat info {};
  if (lstat(fallback.c_str(), &info) != 0) return HresultFromLastErrno();
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return E_ACCESSDENIED;
  if ((info.st_mode & 077) != 0 && chmod(fallback.c_str(), 0700) != 0) return HresultFromLastErrno();
  folder = fallback;
  return S_OK;
}

HRESULT SocketAddress(const fs::path& folder, sockaddr_un& address) {
  const std::string path = (folder / SocketName).string();
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return HresultFromErrno(ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return S_OK;
}

bool PeerIsSameUser(int socket) {
  ucred peer {};
  socklen_t length = sizeof peer;
  return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

}  // namespace

HRESULT InstanceLock::Acquire(std::unique_ptr<InstanceLock>& lock) {
  lock.reset();
  fs::path folder;
  if (const HRESULT hr = RuntimeFolder(true, folder); Failed(hr)) return hr;
  const fs::path lockPath = folder / LockFileName;
  detail::UniqueFd fd(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) return HresultFromLastErrno();
  // The lock belongs to the open file, so the kernel drops it when the holder ends, however
  // it ends; the file itself stays, since removing it would let two holders lock two files.
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? S_FALSE : HresultFromLastErrno();
  lock.reset(new InstanceLock(fd.Release(), folder));
  return S_OK;
}

HRESULT InstanceLock::ListenForActivation(ActivationCallback onActivation) {
  if (listener_.joinable()) return E_UNEXPECTED;
  sockaddr_un address;
  if (const HRESULT hr = SocketAddress(folder_, address); Failed(hr)) return hr;
  detail::UniqueFd listenFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listenFd.Valid()) return HresultFromLastErrno();
  // We hold the lock, so a socket file left here is from a run that ended without cleaning up.
  if (unlink(address.sun_path) != 0 && errno != ENOENT) return HresultFromLastErrno();
  if (bind(listenFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd.Get(), 4) != 0)
    return HresultFromLastErrno();
  detail::UniqueFd stopFd(eventfd(0, EFD_CLOEXEC));
  if (!stopFd.Valid()) return HresultFromLastErrno();
  listenFd_ = listenFd.Release();
  stopFd_ = stopFd.Release();
  onActivation_ = std::move(onActivation);
  listener_ = std::thread(&InstanceLock::Listen, this);
  return S_OK;
}

void InstanceLock::Listen() {
  for (;;) {
    pollfd waits[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ReportFailure(HresultFromLastErrno(), __FILE__, __LINE__, "ipc: the instance listener stopped");
      return;
    }
    if (waits[1].revents != 0) return;
    if (waits[0].revents == 0) continue;
    detail::UniqueFd peer(accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.Valid()) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      ReportFailure(HresultFromLastErrno(), __FILE__, __LINE__, "ipc: the instance listener stopped");
      return;
    }
    // Only a start of our own user may raise the window.
    if (!PeerIsSameUser(peer.Get())) continue;
    pollfd reads[2] = {{peer.Get(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(reads, 2, SignalTimeoutMs) <= 0 || reads[1].revents != 0) continue;
    char signal = 0;
    if (read(peer.Get(), &signal, 1) == 1) onActivation_();
  }
}

InstanceLock::~InstanceLock() {
  if (listener_.joinable()) {
    const uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
      ReportFailure(HresultFromLastErrno(), __FILE__, __LINE__, "ipc: cannot stop the instance listener");
    }
    listener_.join();
  }
  if (listenFd_ >= 0) {
    close(listenFd_);
    sockaddr_un address;
    if (Succeeded(SocketAddress(folder_, address))) unlink(address.sun_path);
  }
  if (stopFd_ >= 0) close(stopFd_);
  close(lockFd_);
}

bool SignalFirstInstance() {
  fs::path folder;
  sockaddr_un address;
  if (Failed(RuntimeFolder(false, folder)) || Failed(SocketAddress(folder, address))) return false;
  detail::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) return false;
  // A Unix socket connects at once or fails at once (EAGAIN when the backlog is full).
  if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  pollfd wait = {fd.Get(), POLLOUT, 0};
  if (poll(&wait, 1, SignalTimeoutMs) != 1) return false;
  const char signal = 1;
  return send(fd.Get(), &signal, 1, MSG_NOSIGNAL) == 1;
}

}  // namespace ipc
