// Private to platform/ipc: the handles and checks that the shared memory and the named event
// have in common.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/core/core.h"

namespace ipc::detail {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Owns one mapping.
class UniqueMapping {
 public:
  UniqueMapping() = default;
  ~UniqueMapping();
  UniqueMapping(UniqueMapping&& other) noexcept : view_(other.view_), size_(other.size_) { other.view_ = nullptr; }
  UniqueMapping& operator=(UniqueMapping&&) = delete;

  // Maps `size` bytes of the object read/write and shared.
  [[nodiscard]] HRESULT Map(int fd, size_t size);
  void* Get() const { return view_; }
  void* Release() {
    void* view = view_;
    view_ = nullptr;
    return view;
  }

 private:
  void* view_ = nullptr;
  size_t size_ = 0;
};

// A POSIX shared-memory name: '/' and 1 to 255 further characters, none of them '/' or NUL.
bool IsValidObjectName(std::string_view name);

// Creates the object with exactly mode 0600 (whatever the umask). S_FALSE with no handle
// when an object of that name exists already.
[[nodiscard]] HRESULT CreateObjectExclusive(const std::string& name, UniqueFd& fd);
// Opens an existing object for reading and writing: HresultFromErrno(ENOENT) without one.
[[nodiscard]] HRESULT OpenObject(const std::string& name, UniqueFd& fd);
// The object must belong to the current user with no access for group or others, so
// nobody else can have it mapped; E_ACCESSDENIED otherwise. Fills `info`.
[[nodiscard]] HRESULT CheckOwnerOnly(int fd, struct stat& info);
// Whether the name still leads to the object of `info` (it may have been removed, and
// another object made under the name since).
bool NameLeadsTo(const std::string& name, const struct stat& info);

}  // namespace ipc::detail
