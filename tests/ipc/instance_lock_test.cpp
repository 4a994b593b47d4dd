#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "platform/ipc/ipc.h"
#include "tests/ipc/child_process.h"
#include "tests/support/scoped_variables.h"

namespace {

namespace fs = std::filesystem;
using ipctest::StartChild;
using ipctest::WaitChild;

constexpr uid_t NobodyUid = 65534;

// Each test gets a private runtime folder and temp folder, so the real lock of a running
// Quillvane and other tests are never touched.
class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv-ipc-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    runtime_ = base_ / "runtime";
    temp_ = base_ / "temp";
    fs::create_directory(runtime_);
    fs::create_directory(temp_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    variables_.Set("XDG_RUNTIME_DIR", runtime_.c_str());
    variables_.Set("TMPDIR", temp_.c_str());
  }
  void TearDown() override {
    variables_.Restore();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }


 public:  // the case tables below prepare the folders
  fs::path FallbackFolder() const { return temp_ / ("quillvane-" + std::to_string(geteuid())); }

  fs::path base_, runtime_, temp_;

 private:
  // The tests change these two variables further; all is put back in TearDown.
  qvtest::ScopedVariables variables_;
};

// Counts activations from the listener thread.
struct ActivationCounter {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;

  ipc::InstanceLock::ActivationCallback Callback() {
    return [this] {
      std::lock_guard lock(mutex);
      ++count;
      changed.notify_all();
    };
  }
  bool WaitFor(int wanted) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return count >= wanted; });
  }
  int Count() {
    std::lock_guard lock(mutex);
    return count;
  }
};

TEST_F(InstanceLockTest, SecondProcessIsRefusedUntilTheHolderEnds) {
  ipctest::Signal held;
  ipctest::Signal release;
  const pid_t holder = StartChild([&] {
    std::unique_ptr<ipc::InstanceLock> lock;
    if (ipc::InstanceLock::Acquire(lock) != S_OK || !lock) return 1;
    held.Send();
    release.Await();
    return 0;
  });
  ASSERT_TRUE(held.Await());

  std::unique_ptr<ipc::InstanceLock> lock;
  EXPECT_EQ(ipc::InstanceLock::Acquire(lock), S_FALSE);
  EXPECT_EQ(lock, nullptr);
  release.Send();
  EXPECT_EQ(WaitChild(holder), 0);

  ASSERT_EQ(ipc::InstanceLock::Acquire(lock), S_OK);
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(fs::exists(runtime_ / "QuillvaneApp.lock"));
  // Within one process, too, a second Acquire is a second instance.
  std::unique_ptr<ipc::InstanceLock> again;
  EXPECT_EQ(ipc::InstanceLock::Acquire(again), S_FALSE);
  lock.reset();
  EXPECT_EQ(ipc::InstanceLock::Acquire(again), S_OK);
}

TEST_F(InstanceLockTest, LockOfAKilledHolderIsFree) {
  ipctest::Signal held;
  const pid_t holder = StartChild([&] {
    std::unique_ptr<ipc::InstanceLock> lock;
    if (ipc::InstanceLock::Acquire(lock) != S_OK) return 1;
    held.Send();
    for (;;) pause();
  });
  ASSERT_TRUE(held.Await());
  ipctest::KillChild(holder);
  std::unique_ptr<ipc::InstanceLock> lock;
  EXPECT_EQ(ipc::InstanceLock::Acquire(lock), S_OK);
}

TEST_F(InstanceLockTest, SecondStartReachesTheFirstInstance) {
  std::unique_ptr<ipc::InstanceLock> lock;
  ASSERT_EQ(ipc::InstanceLock::Acquire(lock), S_OK);
  // A socket file left by a run that crashed is replaced.
  {
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (runtime_ / "QuillvaneWindow").c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
  }
  EXPECT_FALSE(ipc::SignalFirstInstance()) << "nobody listens yet";

  ActivationCounter activations;
  ASSERT_EQ(lock->ListenForActivation(activations.Callback()), S_OK);
  EXPECT_EQ(lock->ListenForActivation(activations.Callback()), E_UNEXPECTED);
  for (int start = 1; start <= 2; ++start) {
    const pid_t second = StartChild([] { return ipc::SignalFirstInstance() ? 0 : 1; });
    EXPECT_EQ(WaitChild(second), 0);
    EXPECT_TRUE(activations.WaitFor(start)) << "start " << start;
  }

  lock.reset();  // joins the listener and removes the socket
  EXPECT_FALSE(fs::exists(runtime_ / "QuillvaneWindow"));
  EXPECT_FALSE(ipc::SignalFirstInstance());
  EXPECT_EQ(activations.Count(), 2);
}

TEST_F(InstanceLockTest, SignalWithoutAnyFirstInstanceReturnsFalse) {
  EXPECT_FALSE(ipc::SignalFirstInstance());
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(ipc::SignalFirstInstance());
  EXPECT_FALSE(fs::exists(FallbackFolder())) << "signalling makes no folder";
}

// Another user's start must not raise our window, even where it could reach the socket.
TEST_F(InstanceLockTest, PeerOfAnotherUserIsIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  std::unique_ptr<ipc::InstanceLock> lock;
  ASSERT_EQ(ipc::InstanceLock::Acquire(lock), S_OK);
  ActivationCounter activations;
  ASSERT_EQ(lock->ListenForActivation(activations.Callback()), S_OK);
  const fs::path socketPath = runtime_ / "QuillvaneWindow";
  ASSERT_EQ(chmod(base_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(runtime_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(socketPath.c_str(), 0777), 0);

  const pid_t stranger = StartChild([&] {
    if (setgid(NobodyUid) != 0 || setuid(NobodyUid) != 0) return 1;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
    // The listener may refuse the peer before the byte is sent; either way it must close.
    const char byte = 1;
    send(fd, &byte, 1, MSG_NOSIGNAL);
    // The listener closes the connection once it is done with it (end of stream, or a reset
    // when it left the byte unread).
    pollfd wait = {fd, POLLIN, 0};
    char reply = 0;
    if (poll(&wait, 1, 10000) != 1 || read(fd, &reply, 1) > 0) return 4;
    return 0;
  });
  ASSERT_EQ(WaitChild(stranger), 0);
  EXPECT_EQ(activations.Count(), 0);

  EXPECT_TRUE(ipc::SignalFirstInstance());
  EXPECT_TRUE(activations.WaitFor(1));
}

// Where the lock lives: the runtime folder when it is fit, else a private folder of ours in
// the temp folder.
TEST_F(InstanceLockTest, ChoosesAFolderOnlyWeCanWrite) {
  struct Case {
    const char* what;
    std::function<void(InstanceLockTest&)> prepare;
    bool expectRuntime;
  };
  const Case cases[] = {
      {"private runtime folder", [](InstanceLockTest&) {}, true},
      {"runtime folder unset", [](InstanceLockTest&) { unsetenv("XDG_RUNTIME_DIR"); }, false},
      {"runtime folder empty", [](InstanceLockTest&) { setenv("XDG_RUNTIME_DIR", "", 1); }, false},
      {"runtime folder relative", [](InstanceLockTest&) { setenv("XDG_RUNTIME_DIR", "runtime", 1); }, false},
      {"runtime folder missing",
       [](InstanceLockTest& t) { setenv("XDG_RUNTIME_DIR", (t.base_ / "missing").c_str(), 1); }, false},
      {"runtime folder writable by the group", [](InstanceLockTest& t) { chmod(t.runtime_.c_str(), 0770); }, false},
      {"fallback folder open to others",
       [](InstanceLockTest& t) {
         unsetenv("XDG_RUNTIME_DIR");
         fs::create_directory(t.FallbackFolder());
         chmod(t.FallbackFolder().c_str(), 0777);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.prepare(*this);
    std::unique_ptr<ipc::InstanceLock> lock;
    ASSERT_EQ(ipc::InstanceLock::Acquire(lock), S_OK);
    ASSERT_NE(lock, nullptr);
    const fs::path folder = c.expectRuntime ? runtime_ : FallbackFolder();
    EXPECT_TRUE(fs::exists(folder / "QuillvaneApp.lock"));
    if (!c.expectRuntime) {
      EXPECT_FALSE(fs::exists(runtime_ / "QuillvaneApp.lock"));
      struct stat info {};
      ASSERT_EQ(lstat(folder.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u);
      EXPECT_EQ(info.st_uid, geteuid());
    }
    // The second start finds the first one in the same folder.
    ActivationCounter activations;
    ASSERT_EQ(lock->ListenForActivation(activations.Callback()), S_OK);
    EXPECT_TRUE(ipc::SignalFirstInstance());
    EXPECT_TRUE(activations.WaitFor(1));
  }
}

// In the shared temp folder, a name that is not our own real folder is never used.
TEST_F(InstanceLockTest, RefusesAFallbackFolderThatIsNotOurs) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&, const fs::path&)> plant;
    bool needsRoot;
  };
  const Case cases[] = {
      {"a link to another folder",
       [](const fs::path& fallback, const fs::path& base) {
         fs::create_directory(base / "elsewhere");
         fs::create_directory_symlink(base / "elsewhere", fallback);
       },
       false},
      {"a plain file", [](const fs::path& fallback, const fs::path&) { std::fclose(std::fopen(fallback.c_str(), "w")); },
       false},
      {"another user's folder",
       [](const fs::path& fallback, const fs::path&) {
         fs::create_directory(fallback);
         chmod(fallback.c_str(), 0777);
         if (chown(fallback.c_str(), NobodyUid, NobodyUid) != 0) std::abort();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) continue;
    TearDown();
    SetUp();
    unsetenv("XDG_RUNTIME_DIR");
    c.plant(FallbackFolder(), base_);
    std::unique_ptr<ipc::InstanceLock> lock;
    EXPECT_EQ(ipc::InstanceLock::Acquire(lock), E_ACCESSDENIED);
    EXPECT_EQ(lock, nullptr);
    EXPECT_FALSE(ipc::SignalFirstInstance());
    EXPECT_FALSE(fs::exists(base_ / "elsewhere" / "QuillvaneApp.lock"));
  }
}

}  // namespace
