#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ipc/ipc.h"
#include "tests/ipc/child_process.h"

extern char** environ;

namespace {

using ipctest::KillChild;
using ipctest::StartChild;
using ipctest::WaitChild;

constexpr int LongWaitMs = 10000;  // only reached when the event is broken

// Removes what a failed test may leave behind.
struct EventName {
  explicit EventName(const std::string& tag) : name(ipctest::UniqueObjectName(tag)) {}
  ~EventName() { shm_unlink(name.c_str()); }
  std::string name;
};

bool ObjectExists(const std::string& name) {
  std::unique_ptr<ipc::SharedMemory> probe;
  return ipc::SharedMemory::OpenExisting(name, 1, probe) == S_OK;
}

// A child that opens the event, sets it when asked to, tells the parent, then waits to be
// killed: a run that ends without closing its handle.
pid_t StartOpenerThatDies(const std::string& name, bool setIt, ipctest::Signal& ready) {
  return StartChild([&] {
    std::unique_ptr<ipc::NamedEvent> event;
    if (ipc::NamedEvent::CreateOrOpen(name, event) != S_OK) return 1;
    if (setIt) event->Set();
    ready.Send();
    for (;;) pause();
  });
}

// A child that opens the event, tells the parent, and waits without a time-out; it ends
// with 0 when the wait saw the event set.
pid_t StartWaiter(const std::string& name, ipctest::Signal& ready) {
  return StartChild([&] {
    std::unique_ptr<ipc::NamedEvent> event;
    if (ipc::NamedEvent::CreateOrOpen(name, event) != S_OK) return 1;
    ready.Send();
    return event->Wait(-1) ? 0 : 2;
  });
}

TEST(NamedEvent, SetInAnotherProcessWakesTheWaiter) {
  EventName event("wake");
  ipctest::Signal waiting;
  const pid_t waiter = StartWaiter(event.name, waiting);
  ASSERT_TRUE(waiting.Await());

  std::unique_ptr<ipc::NamedEvent> setter;
  ASSERT_EQ(ipc::NamedEvent::OpenExisting(event.name, setter), S_OK);
  setter->Set();
  EXPECT_EQ(WaitChild(waiter), 0);
  EXPECT_TRUE(setter->IsSet());
}

TEST(NamedEvent, WaitTimesOutWhileResetAndStaysSetUntilReset) {
  EventName name("timeout");
  std::unique_ptr<ipc::NamedEvent> event;
  ASSERT_EQ(ipc::NamedEvent::CreateOrOpen(name.name, event), S_OK);
  EXPECT_FALSE(event->IsSet());
  EXPECT_FALSE(event->Wait(0));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event->Wait(60));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60)) << "returned before its time-out";

  event->Set();
  // Manual reset: every wait sees it until someone resets it.
  EXPECT_TRUE(event->Wait(0));
  EXPECT_TRUE(event->Wait(-1));
  EXPECT_TRUE(event->IsSet());
  event->Reset();
  EXPECT_FALSE(event->IsSet());
  EXPECT_FALSE(event->Wait(0));
}

TEST(NamedEvent, WaiterInAnotherThreadWakesOnSet) {
  EventName name("thread");
  std::unique_ptr<ipc::NamedEvent> event;
  ASSERT_EQ(ipc::NamedEvent::CreateOrOpen(name.name, event), S_OK);
  bool woke = false;
  std::thread waiter([&] { woke = event->Wait(LongWaitMs); });
  event->Set();
  waiter.join();
  EXPECT_TRUE(woke);
}

// The flag belongs to the event's lifetime: as long as a living process holds it, a set
// flag stays set for newcomers; once every holder has died, the event is as new.
TEST(NamedEvent, FlagLeftSetByDeadOpenersStartsReset) {
  struct Case {
    const char* what;
    bool holderStaysAlive;
    bool expectSet;
  };
  const Case cases[] = {{"holder alive", true, true}, {"holder killed", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventName name("stale");
    ipctest::Signal ready;
    const pid_t holder = StartOpenerThatDies(name.name, true, ready);
    ASSERT_TRUE(ready.Await());
    if (!c.holderStaysAlive) KillChild(holder);

    std::unique_ptr<ipc::NamedEvent> event;
    ASSERT_EQ(ipc::NamedEvent::CreateOrOpen(name.name, event), S_OK);
    EXPECT_EQ(event->IsSet(), c.expectSet);
    EXPECT_EQ(event->Wait(0), c.expectSet);
    if (c.holderStaysAlive) KillChild(holder);
  }
}

TEST(NamedEvent, OpenExistingFailsWithoutALivingOpener) {
  EventName never("absent");
  std::unique_ptr<ipc::NamedEvent> event;
  EXPECT_EQ(ipc::NamedEvent::OpenExisting(never.name, event), HresultFromErrno(ENOENT));
  EXPECT_EQ(event, nullptr);
  EXPECT_FALSE(ObjectExists(never.name)) << "a setter must not create the event";

  // Left behind by a killed run: gone to the world, and cleared away by the failed open.
  EventName orphan("orphan");
  ipctest::Signal ready;
  const pid_t holder = StartOpenerThatDies(orphan.name, false, ready);
  ASSERT_TRUE(ready.Await());
  KillChild(holder);
  ASSERT_TRUE(ObjectExists(orphan.name));
  EXPECT_EQ(ipc::NamedEvent::OpenExisting(orphan.name, event), HresultFromErrno(ENOENT));
  EXPECT_FALSE(ObjectExists(orphan.name));

  EXPECT_EQ(ipc::NamedEvent::OpenExisting("no-slash", event), E_INVALIDARG);
  EXPECT_EQ(ipc::NamedEvent::CreateOrOpen("/a/b", event), E_INVALIDARG);
}

// A creator killed between making the object and setting it up leaves an empty object;
// after a short wait for the creator, the next opener takes it for dead.
TEST(NamedEvent, ObjectLeftHalfMadeByADeadCreatorIsReplaced) {
  for (const bool mayCreate : {true, false}) {
    SCOPED_TRACE(mayCreate ? "waiter" : "setter");
    EventName name("halfmade");
    const int fd = shm_open(name.name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    std::unique_ptr<ipc::NamedEvent> event;
    if (mayCreate) {
      ASSERT_EQ(ipc::NamedEvent::CreateOrOpen(name.name, event), S_OK);
      EXPECT_FALSE(event->IsSet());
      event->Set();
      EXPECT_TRUE(event->Wait(0));
    } else {
      EXPECT_EQ(ipc::NamedEvent::OpenExisting(name.name, event), HresultFromErrno(ENOENT));
      EXPECT_FALSE(ObjectExists(name.name));
    }
  }
}

TEST(NamedEvent, LastHandleClosedRemovesTheEvent) {
  EventName name("last");
  std::unique_ptr<ipc::NamedEvent> first;
  std::unique_ptr<ipc::NamedEvent> second;
  ASSERT_EQ(ipc::NamedEvent::CreateOrOpen(name.name, first), S_OK);
  ASSERT_EQ(ipc::NamedEvent::OpenExisting(name.name, second), S_OK);
  second->Set();
  EXPECT_TRUE(first->IsSet()) << "two handles, one event";
  second.reset();
  EXPECT_TRUE(ObjectExists(name.name));
  first.reset();
  EXPECT_FALSE(ObjectExists(name.name));

  // Made again, it starts reset.
  ASSERT_EQ(ipc::NamedEvent::CreateOrOpen(name.name, first), S_OK);
  EXPECT_FALSE(first->IsSet());
}

// A waiter killed in the middle of its wait must leave nothing behind that keeps later
// Sets from waking the other waiters.
TEST(NamedEvent, WaiterKilledWhileWaitingDoesNotBlockLaterWakeups) {
  EventName name("killed");
  std::unique_ptr<ipc::NamedEvent> keeper;
  ASSERT_EQ(ipc::NamedEvent::CreateOrOpen(name.name, keeper), S_OK);
  ipctest::Signal ready;
  const auto startBlockedWaiter = [&] {
    const pid_t pid = StartWaiter(name.name, ready);
    EXPECT_TRUE(ready.Await());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it block in the wait
    return pid;
  };
  KillChild(startBlockedWaiter());

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const pid_t waiter = startBlockedWaiter();
    // The setter runs in a child of its own so a hang shows as a failure, not a stuck test.
    const pid_t setter = StartChild([&] {
      std::unique_ptr<ipc::NamedEvent> event;
      if (ipc::NamedEvent::OpenExisting(name.name, event) != S_OK) return 1;
      event->Set();
      return 0;
    });
    EXPECT_EQ(WaitChild(setter), 0);
    EXPECT_EQ(WaitChild(waiter), 0);
    keeper->Reset();
  }
}

TEST(NamedEvent, ManyProcessesCreatingAtOnceShareOneEvent) {
  EventName name("race");
  constexpr int Children = 8;
  ipctest::Signal go;
  ipctest::Signal ready;
  std::vector<pid_t> children;
  for (int i = 0; i < Children; ++i) {
    children.push_back(StartChild([&] {
      if (!go.Await()) return 3;
      std::unique_ptr<ipc::NamedEvent> event;
      if (ipc::NamedEvent::CreateOrOpen(name.name, event) != S_OK) return 1;
      ready.Send();
      return event->Wait(LongWaitMs) ? 0 : 2;
    }));
  }
  for (int i = 0; i < Children; ++i) go.Send();
  for (int i = 0; i < Children; ++i) ASSERT_TRUE(ready.Await()) << i;

  std::unique_ptr<ipc::NamedEvent> setter;
  ASSERT_EQ(ipc::NamedEvent::OpenExisting(name.name, setter), S_OK);
  setter->Set();
  for (const pid_t child : children) EXPECT_EQ(WaitChild(child), 0);
}

// The tool sets the stop event of the scope in its environment, so this test never stops a
// running Quillvane or another test's run.
int RunStopTool() {
  const std::string tool = (std::filesystem::path(QV_BIN_DIR) / "quillvane-stop").string();
  char* argv[] = {const_cast<char*>(tool.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return WaitChild(pid);
}

TEST(NamedEvent, StopToolSetsTheStopEventOfItsScope) {
  const std::string scope = "ipc-test-" + std::to_string(getpid());
  setenv(ipc::ObjectScopeVariable, scope.c_str(), 1);
  EXPECT_EQ(ipc::ScopedObjectName(ipc::StopEventName), std::string(ipc::StopEventName) + "." + scope);
  EXPECT_EQ(RunStopTool(), 1) << "nobody waits in this scope yet";
  std::unique_ptr<ipc::NamedEvent> stop;
  ASSERT_EQ(ipc::NamedEvent::CreateOrOpen(ipc::ScopedObjectName(ipc::StopEventName), stop), S_OK);
  EXPECT_EQ(RunStopTool(), 0);
  EXPECT_TRUE(stop->Wait(LongWaitMs));
  unsetenv(ipc::ObjectScopeVariable);
}

TEST(NamedEvent, ScopesThatDoNotCountLeaveTheNameAsItIs) {
  for (const std::string& scope : std::vector<std::string>{"", "a/b", "has space", "dot.dot", std::string(65, 'x')})
    EXPECT_EQ(ipc::ScopedObjectName("/Name", scope), "/Name") << scope;
  EXPECT_EQ(ipc::ScopedObjectName("/Name", std::string(64, 'x')), "/Name." + std::string(64, 'x'));
  EXPECT_EQ(ipc::ScopedObjectName("/Name", "A-z_09"), "/Name.A-z_09");
}

}  // namespace
