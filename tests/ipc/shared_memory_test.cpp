/*
 * Checks the shared-memory wrapper against real kernel objects: creating, reopening, growing and
 * unlinking them, and the HRESULT each refusal gives. Raw POSIX calls prepare or inspect an object
 * beside the wrapper, so a result does not rest on the wrapper's own word. A child process shares
 * one object with its parent to show that writes cross between processes. Objects outlive the
 * mappings made on them, so the tests also have to remove the names they create.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/ipc/ipc.h"
#include "tests/ipc/child_process.h"

namespace {

constexpr uid_t NobodyUid = 65534;

// Removes the test's object however the test ends.
struct ObjectName {
  explicit ObjectName(const std::string& tag) : name(ipctest::UniqueObjectName(tag)) {}
  ~ObjectName() { shm_unlink(name.c_str()); }
  std::string name;
};

// Looks at the object through a descriptor of its own. If the open fails, the failure is recorded
// and the caller gets a zeroed struct, so its checks on mode and size fail too.
struct stat StatObject(const std::string& name) {
  struct stat info {};
  const int fd = shm_open(name.c_str(), O_RDONLY, 0);
  EXPECT_GE(fd, 0) << name;
  if (fd >= 0) {
    fstat(fd, &info);
    close(fd);
  }
  return info;
}

TEST(SharedMemory, IsCreatedOwnerOnlyAndKeepsItsBytesAcrossReopening) {
  ObjectName object("bytes");
  const mode_t oldMask = umask(0);  // the mode must not depend on the caller's umask
  std::unique_ptr<ipc::SharedMemory> memory;
  const HRESULT hr = ipc::SharedMemory::CreateOrOpen(object.name, 8192, memory);
  // Restored before the assertions: a failing ASSERT leaves the function at once and would keep
  // the whole process on mask 0.
  umask(oldMask);
  ASSERT_EQ(hr, S_OK);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->Size(), 8192u);

  const struct stat info = StatObject(object.name);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_EQ(info.st_size, 8192);

  // The pattern differs from the zeros of a fresh object. At the last index 8191 * 7 = 57337,
  // which is 249 in a byte.
  for (size_t i = 0; i < memory->Size(); ++i) memory->Data()[i] = static_cast<uint8_t>(i * 7);
  memory.reset();

  // Opened again by both factories, also from another process: the same bytes.
  std::unique_ptr<ipc::SharedMemory> again;
  ASSERT_EQ(ipc::SharedMemory::CreateOrOpen(object.name, 8192, again), S_OK);
  EXPECT_EQ(again->Data()[8191], static_cast<uint8_t>(8191 * 7));
  const pid_t child = ipctest::StartChild([&] {
    std::unique_ptr<ipc::SharedMemory> other;
    if (ipc::SharedMemory::OpenExisting(object.name, 8192, other) != S_OK) return 1;
    for (size_t i = 0; i < other->Size(); ++i)
      if (other->Data()[i] != static_cast<uint8_t>(i * 7)) return 2;
    // Written through the child's mapping and read below through the parent's, which proves one
    // shared object and not a private copy.
    other->Data()[0] = 0xAB;
    return 0;
  });
  EXPECT_EQ(ipctest::WaitChild(child), 0);
  EXPECT_EQ(again->Data()[0], 0xAB);

  // Unlink removes the name; the open mapping stays usable.
  EXPECT_EQ(ipc::SharedMemory::Unlink(object.name), S_OK);
  // A name that is already gone is no error, but S_FALSE lets the caller tell it from a removal.
  EXPECT_EQ(ipc::SharedMemory::Unlink(object.name), S_FALSE);
  std::unique_ptr<ipc::SharedMemory> gone;
  EXPECT_EQ(ipc::SharedMemory::OpenExisting(object.name, 8192, gone), HresultFromErrno(ENOENT));
  EXPECT_EQ(gone, nullptr);
  again->Data()[1] = 0xCD;
  EXPECT_EQ(again->Data()[1], 0xCD);
}

TEST(SharedMemory, OpenExistingNeverCreatesAndRefusesAShortObject) {
  ObjectName object("short");
  std::unique_ptr<ipc::SharedMemory> memory;
  EXPECT_EQ(ipc::SharedMemory::OpenExisting(object.name, 4096, memory), HresultFromErrno(ENOENT));
  EXPECT_EQ(memory, nullptr);
  EXPECT_LT(shm_open(object.name.c_str(), O_RDONLY, 0), 0) << "OpenExisting must not create the object";

  std::unique_ptr<ipc::SharedMemory> small;
  ASSERT_EQ(ipc::SharedMemory::CreateOrOpen(object.name, 4096, small), S_OK);
  small->Data()[100] = 42;
  // Mapping more than the object holds would fault on first touch.
  EXPECT_EQ(ipc::SharedMemory::OpenExisting(object.name, 8192, memory), HresultFromErrno(ERANGE));
  EXPECT_EQ(memory, nullptr);
  // A smaller view of a bigger object is fine.
  ASSERT_EQ(ipc::SharedMemory::OpenExisting(object.name, 1024, memory), S_OK);
  EXPECT_EQ(memory->Data()[100], 42);

  // CreateOrOpen grows it, keeping what is there, and never shrinks it.
  std::unique_ptr<ipc::SharedMemory> grown;
  ASSERT_EQ(ipc::SharedMemory::CreateOrOpen(object.name, 16384, grown), S_OK);
  EXPECT_EQ(grown->Data()[100], 42);
  EXPECT_EQ(grown->Data()[16383], 0);
  std::unique_ptr<ipc::SharedMemory> smaller;
  ASSERT_EQ(ipc::SharedMemory::CreateOrOpen(object.name, 4096, smaller), S_OK);
  EXPECT_EQ(StatObject(object.name).st_size, 16384);
}

TEST(SharedMemory, RejectsBadNamesAndSizes) {
  struct Case {
    std::string name;
    size_t size;
  };
  // The long name has 256 characters after the slash, one more than the 255 accepted below. The
  // explicit length 6 keeps the NUL and the x after it, which a plain C string would cut to
  // "/nul". The last entry has a good name and fails on its size of 0.
  const Case cases[] = {{"", 16}, {"/", 16}, {"NoSlash", 16}, {"/a/b", 16},
                        {"/" + std::string(256, 'x'), 16}, {std::string("/nul\0x", 6), 16},
                        {ipctest::UniqueObjectName("zero"), 0}};
  for (const Case& c : cases) {
    std::unique_ptr<ipc::SharedMemory> memory;
    EXPECT_EQ(ipc::SharedMemory::CreateOrOpen(c.name, c.size, memory), E_INVALIDARG) << c.name;
    EXPECT_EQ(ipc::SharedMemory::OpenExisting(c.name, c.size, memory), E_INVALIDARG) << c.name;
    EXPECT_EQ(memory, nullptr);
  }
  EXPECT_EQ(ipc::SharedMemory::Unlink("no-slash"), E_INVALIDARG);

  // The longest name the system takes is still fine.
  const std::string longest = "/" + std::string(255, 'x');
  std::unique_ptr<ipc::SharedMemory> memory;
  EXPECT_EQ(ipc::SharedMemory::CreateOrOpen(longest, 16, memory), S_OK);
  EXPECT_EQ(ipc::SharedMemory::Unlink(longest), S_OK);
}

// An object that someone else owns, or that others may open, could be read or changed
// behind our back: it is refused and left exactly as it was.
TEST(SharedMemory, RefusesAnObjectOthersCanReach) {
  struct Case {
    const char* what;
    bool otherUser;
    mode_t mode;
  };
  const Case cases[] = {
      {"own object that others may read", false, 0644},
      {"own object that others may write", false, 0606},
      {"another user's private object", true, 0600},
      {"another user's object open to all", true, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving an object to another user takes root, so without it the fchown below would fail. This
    // skips the case, not the test.
    if (c.otherUser && geteuid() != 0) {
      std::printf("skipped (needs root to make another user's object): %s\n", c.what);
      continue;
    }
    ObjectName object("foreign");
    const int fd = shm_open(object.name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    // Set afterwards because the mode given to shm_open is cut by the umask, and fchmod's is not.
    ASSERT_EQ(fchmod(fd, c.mode), 0);
    if (c.otherUser) {
      ASSERT_EQ(fchown(fd, NobodyUid, NobodyUid), 0);
    }
    void* view = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(view, MAP_FAILED);
    std::memset(view, 0x5A, 4096);

    std::unique_ptr<ipc::SharedMemory> memory;
    // Asks for twice the object's 4096 bytes: growing it before checking owner and mode would show
    // in the size read below.
    EXPECT_EQ(ipc::SharedMemory::CreateOrOpen(object.name, 8192, memory), E_ACCESSDENIED);
    EXPECT_EQ(ipc::SharedMemory::OpenExisting(object.name, 4096, memory), E_ACCESSDENIED);
    EXPECT_EQ(memory, nullptr);

    struct stat info {};
    fstat(fd, &info);
    EXPECT_EQ(info.st_size, 4096) << "a refused object must not be grown";
    const auto* bytes = static_cast<const uint8_t*>(view);
    EXPECT_TRUE(std::all_of(bytes, bytes + 4096, [](uint8_t b) { return b == 0x5A; }));
    munmap(view, 4096);
    close(fd);
  }
}

}  // namespace
