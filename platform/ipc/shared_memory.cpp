#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/ipc/ipc.h"
#include "platform/ipc/shm_object.h"

namespace ipc {

namespace {

// Checks that the object is ours, grows it to `size` when allowed and maps `size` bytes.
HRESULT MapChecked(int fd, size_t size, bool mayGrow, detail::UniqueMapping& view) {
  struct stat info {};
  if (const HRESULT hr = detail::CheckOwnerOnly(fd, info); Failed(hr)) return hr;
  if (static_cast<uint64_t>(info.st_size) < size) {
    // Mapping beyond the end would fault on first touch, so a short object is refused or
    // grown. fallocate only ever grows, so a racing opener that asks for less cannot cut
    // the object under another's mapping (ftruncate could).
    if (!mayGrow) return HresultFromErrno(ERANGE);
    if (fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0) return HresultFromLastErrno();
  }
  return view.Map(fd, size);
}

}  // namespace

HRESULT SharedMemory::CreateOrOpen(std::string_view name, size_t size, std::unique_ptr<SharedMemory>& memory) {
  memory.reset();
  if (!detail::IsValidObjectName(name) || size == 0) return E_INVALIDARG;
  const std::string objectName(name);
  // The object may be removed between a failed create and the open; a few rounds settle it.
  constexpr int Attempts = 8;
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    detail::UniqueFd fd;
    HRESULT hr = detail::CreateObjectExclusive(objectName, fd);
    if (hr == S_FALSE) hr = detail::OpenObject(objectName, fd);
    if (hr == HresultFromErrno(ENOENT)) continue;
    if (Failed(hr)) return hr;
    detail::UniqueMapping view;
    if (hr = MapChecked(fd.Get(), size, true, view); Failed(hr)) return hr;
    memory.reset(new SharedMemory(fd.Release(), view.Release(), size));
    return S_OK;
  }
  return HresultFromErrno(ENOENT);
}

HRESULT SharedMemory::OpenExisting(std::string_view name, size_t size, std::unique_ptr<SharedMemory>& memory) {
  memory.reset();
  if (!detail::IsValidObjectName(name) || size == 0) return E_INVALIDARG;
  detail::UniqueFd fd;
  if (const HRESULT hr = detail::OpenObject(std::string(name), fd); Failed(hr)) return hr;
  detail::UniqueMapping view;
  if (const HRESULT hr = MapChecked(fd.Get(), size, false, view); Failed(hr)) return hr;
  memory.reset(new SharedMemory(fd.Release(), view.Release(), size));
  return S_OK;
}

HRESULT SharedMemory::Unlink(std::string_view name) {
  if (!detail::IsValidObjectName(name)) return E_INVALIDARG;
  if (shm_unlink(std::string(name).c_str()) == 0) return S_OK;
  return errno == ENOENT ? S_FALSE : HresultFromLastErrno();
}

HRESULT SharedMemory::TryLock(LockKind kind) {
  const int operation = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  while (flock(fd_, operation) != 0) {
    if (errno == EWOULDBLOCK) return S_FALSE;
    if (errno != EINTR) return HresultFromLastErrno();
  }
  return S_OK;
}

void SharedMemory::Unlock() { flock(fd_, LOCK_UN); }

namespace {

bool IsValidScope(std::string_view scope) {
  constexpr size_t MaxScope = 64;
  if (scope.empty() || scope.size() > MaxScope) return false;
  for (const char c : scope) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::string ScopedObjectName(std::string_view name, std::string_view scope) {
  std::string scoped(name);
  if (IsValidScope(scope)) {
    scoped += '.';
    scoped += scope;
  }
  return scoped;
}

std::string ScopedObjectName(std::string_view name) {
  const char* scope = std::getenv(ObjectScopeVariable);
  return ScopedObjectName(name, scope ? scope : "");
}

SharedMemory::~SharedMemory() {
  munmap(view_, size_);
  close(fd_);
}

}  // namespace ipc
