/*
 * Makes, opens and checks POSIX shared-memory objects, and owns their descriptors and mappings
 * until they are released. Callers that may create try the exclusive create first and open the
 * object on S_FALSE; the owner check comes before mapping. Failures return early, and the local
 * holders then close what was opened.
 */
#include "platform/ipc/shm_object.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace ipc::detail {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

UniqueMapping::~UniqueMapping() {
  if (view_) munmap(view_, size_);
}

HRESULT UniqueMapping::Map(int fd, size_t size) {
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return HresultFromLastErrno();
  // The old view goes only after the new mapping succeeded, so a failed call leaves the holder
  // unchanged.
  if (view_) munmap(view_, size_);
  view_ = view;
  size_ = size;
  return S_OK;
}

bool IsValidObjectName(std::string_view name) {
  constexpr size_t MaxLength = 1 + 255;  // the '/' and NAME_MAX of the shared-memory folder
  if (name.size() < 2 || name.size() > MaxLength || name[0] != '/') return false;
  // The explicit length keeps the NUL in the search set; a NUL inside the name would cut c_str()
  // short. Starting at 1 skips the leading slash, so "/a" passes and "/a/b" fails.
  return name.find_first_of(std::string_view("/\0", 2), 1) == std::string_view::npos;
}

HRESULT CreateObjectExclusive(const std::string& name, UniqueFd& fd) {
  UniqueFd created(shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!created.Valid()) return errno == EEXIST ? S_FALSE : HresultFromLastErrno();
  // The umask may have taken away the owner's own bits; set the mode exactly.
  if (fchmod(created.Get(), 0600) != 0) return HresultFromLastErrno();
  fd = std::move(created);
  return S_OK;
}

HRESULT OpenObject(const std::string& name, UniqueFd& fd) {
  UniqueFd opened(shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0));
  if (!opened.Valid()) return HresultFromLastErrno();
  fd = std::move(opened);
  return S_OK;
}

HRESULT CheckOwnerOnly(int fd, struct stat& info) {
  if (fstat(fd, &info) != 0) return HresultFromLastErrno();
  // Mode 0640 leaves 040 under the mask and is refused; 0600 leaves 0.
  if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) return E_ACCESSDENIED;
  return S_OK;
}

// A name can be unlinked and made again, so device and inode decide. Keep the object behind `info`
// open, or its inode number could be reused.
bool NameLeadsTo(const std::string& name, const struct stat& info) {
  UniqueFd fd(shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0));
  struct stat current {};
  return fd.Valid() && fstat(fd.Get(), &current) == 0 && current.st_dev == info.st_dev &&
         current.st_ino == info.st_ino;
}

}  // namespace ipc::detail
