/*
 * Tests the virtual camera from the pixel conversion up to the shared section that carries frames
 * between processes. A frame goes as BGRA into a section guarded by a counter, a reader or the
 * bridge copies it out once the counter is even, and the bridge writes it on as YUYV. The camera's
 * state and the module's loading are checked against temporary folders and scripts instead of the
 * real system. Most section tests use plain memory as the section, while the host tests use named
 * shared memory and a second process. Objects that read a section must end before that section
 * does.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/vcam/vcam.h"
#include "tests/vcam/fake_machine.h"

namespace fs = std::filesystem;

using vcamtest::FakeMachine;

namespace {

// The process number keeps test runs that go on at the same time apart. Two calls with the same
// name in one process give the same folder, emptied again, so a test must be done with it before
// asking anew. The caller removes it.
fs::path TempFolder(const char* name) {
  fs::path folder = fs::temp_directory_path() / ("qv-vcam-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Writes a frame into a section the way the engine does: odd counter while writing.
void WriteFrame(uint8_t* section, const std::vector<uint8_t>& pixels) {
  // Works only from an even counter: 0 becomes 1 during the copy and 2 after it. The copy takes
  // FrameBytes whatever the vector's size, so the pixels must fill a whole frame.
  vcam::SectionSequence(section).fetch_add(1);
  std::memcpy(section + vcam::PixelsOffset, pixels.data(), vcam::FrameBytes);
  vcam::SectionSequence(section).fetch_add(1);
}

std::vector<uint8_t> SolidFrame(uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> frame(vcam::FrameBytes);
  // Each pixel takes four bytes in the order blue, green, red, alpha, with alpha opaque.
  for (size_t i = 0; i < frame.size(); i += 4) frame[i] = b, frame[i + 1] = g, frame[i + 2] = r, frame[i + 3] = 255;
  return frame;
}

}  // namespace

TEST(Yuyv, KnownColours) {
  struct Case {
    uint8_t b, g, r;
    uint8_t y, u, v;
  };
  // BT.601 limited range.
  const Case cases[] = {
      {0, 0, 0, 16, 128, 128},
      {255, 255, 255, 235, 128, 128},
      {0, 0, 255, 82, 90, 240},   // red
      {0, 255, 0, 145, 54, 34},   // green
      {255, 0, 0, 41, 240, 110},  // blue
  };
  for (const Case& c : cases) {
    // Two equal pixels, so the chroma they share is exactly that of the one colour. The row is 8
    // bytes long and comes out as 4: Y, U, Y, V. The tolerance of 1 leaves room for rounding:
    // red's luma is about 81.5, which may end as 81 or 82.
    const uint8_t bgra[8] = {c.b, c.g, c.r, 255, c.b, c.g, c.r, 255};
    uint8_t out[4];
    vcam::BgraToYuyv(bgra, 8, 2, 1, out);
    EXPECT_NEAR(out[0], c.y, 1);
    EXPECT_NEAR(out[1], c.u, 1);
    EXPECT_NEAR(out[2], c.y, 1);
    EXPECT_NEAR(out[3], c.v, 1);
  }
}

// Luma stays separate for each pixel, 16 for black and 235 for white, while U and V exist once for
// the pair. Both colours are neutral, so the chroma is 128 whichever way the two pixels are
// combined.
TEST(Yuyv, ChromaIsSharedByAPixelPair) {
  const uint8_t bgra[8] = {0, 0, 0, 255, 255, 255, 255, 255};  // black then white
  uint8_t out[4];
  vcam::BgraToYuyv(bgra, 8, 2, 1, out);
  EXPECT_EQ(out[0], 16);
  EXPECT_EQ(out[2], 235);
  EXPECT_NEAR(out[1], 128, 1);
  EXPECT_NEAR(out[3], 128, 1);
}

TEST(LoopbackDevice, FoundByItsName) {
  const fs::path root = TempFolder("sysfs");
  for (const auto& [node, name] : {std::pair{"video0", "Integrated Camera"}, {"video4", "Quillvane"}}) {
    fs::create_directories(root / node);
    std::ofstream(root / node / "name") << name << "\n";
  }
  // The name file ends in a newline, which must not spoil the match. The answer is the entry's
  // folder name put under /dev, not a path inside the sysfs folder that was searched.
  EXPECT_EQ(vcam::FindLoopbackDevice(root), fs::path("/dev/video4"));
  // No match and no folder at all both give an empty path, not an exception.
  fs::remove_all(root / "video4");
  EXPECT_TRUE(vcam::FindLoopbackDevice(root).empty());
  EXPECT_TRUE(vcam::FindLoopbackDevice(root / "missing").empty());
  fs::remove_all(root);
}

TEST(CameraState, ReadFromSysfsAndTheDevice) {
  struct Case {
    const char* name;
    std::function<void(FakeMachine&)> setUp;
    const char* feeding;  // relative to the fake /dev; empty: the bridge writes nowhere
    vcam::CameraState state;
    int openError;
    bool moduleInstalled;
  };
  using S = vcam::CameraState;
  using Node = FakeMachine::NodeKind;
  // The cases follow the order in which the state narrows: module, label, node, then who feeds it.
  // Those that load the module write no module list, and moduleInstalled is expected to be false
  // there.
  const Case cases[] = {
      {"nothing at all", [](FakeMachine&) {}, "", S::ModuleNotLoaded, 0, false},
      {"module on disk but not loaded",
       [](FakeMachine& m) { m.ListModule("updates/dkms/v4l2loopback.ko: kernel/drivers/media/v4l2-core/videodev.ko"); },
       "", S::ModuleNotLoaded, 0, true},
      {"compressed module on disk", [](FakeMachine& m) { m.ListModule("kernel/drivers/media/v4l2loopback.ko.xz:"); },
       "", S::ModuleNotLoaded, 0, true},
      {"a module of a longer name is not it",
       [](FakeMachine& m) { m.ListModule("kernel/drivers/media/v4l2loopback_extra.ko:"); }, "", S::ModuleNotLoaded, 0,
       false},
      {"module loaded, a camera of another label",
       [](FakeMachine& m) {
         // A loaded module with some other program's label must not pass for this camera, so the
         // label decides and not the module alone.
         m.LoadModule();
         m.AddDevice("video0", "Integrated Camera");
         m.AddDevice("video4", "OBS Virtual Camera");
       },
       "", S::NoNamedDevice, 0, false},
      {"module loaded with no device", [](FakeMachine& m) { m.LoadModule(); }, "", S::NoNamedDevice, 0, false},
      {"the device, fed by this run",
       [](FakeMachine& m) {
         m.LoadModule();
         m.AddDevice("video4", "Quillvane");
       },
       "video4", S::Ready, 0, false},
      {"the device, writable, fed by nobody here",
       [](FakeMachine& m) {
         m.LoadModule();
         m.AddDevice("video4", "Quillvane");
       },
       "", S::SectionOnly, 0, false},
      {"the bridge writes to a device that is no longer the camera",
       [](FakeMachine& m) {
         // The label now sits on video5, while the bridge still writes to video4. The labelled
         // node opens for writing, so the state falls back to SectionOnly and does not become
         // Ready.
         m.LoadModule();
         m.AddDevice("video5", "Quillvane");
       },
       "video4", S::SectionOnly, 0, false},
      {"named in sysfs, no node in /dev",
       [](FakeMachine& m) {
         m.LoadModule();
         m.AddDevice("video4", "Quillvane", Node::None);
       },
       "", S::DeviceNotOpenable, ENOENT, false},
      {"a node that refuses writing",
       [](FakeMachine& m) {
         // Opening a folder for writing fails with EISDIR even for root. A plain file without
         // write permission would open for root and make the case depend on who runs the tests.
         m.LoadModule();
         m.AddDevice("video4", "Quillvane", Node::Folder);
       },
       "", S::DeviceNotOpenable, EISDIR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case under the same name: the destructor clears the folder before the
    // next case sets up its own.
    FakeMachine machine("state");
    c.setUp(machine);
    // An empty string must become an empty path here, since joining it to the fake /dev would give
    // that folder itself, which is not empty.
    const vcam::CameraStatus status = machine.Read(*c.feeding ? machine.Node(c.feeding) : fs::path());
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.openError, c.openError);
    EXPECT_EQ(status.moduleInstalled, c.moduleInstalled);
    // The status carries a device path in just these three states, including the one where the
    // node cannot be opened. In the other two there is no labelled device to name.
    const bool named = c.state == S::Ready || c.state == S::SectionOnly || c.state == S::DeviceNotOpenable;
    EXPECT_EQ(status.device.empty(), !named) << status.device;
  }
}

TEST(CameraState, ThisMachineHasNoLoopbackModuleLoaded) {
  // The machines these tests run on have no v4l2loopback: the real reading says so.
  if (fs::exists("/sys/module/v4l2loopback")) GTEST_SKIP() << "v4l2loopback is loaded here";
  EXPECT_EQ(vcam::ReadCameraState({}).state, vcam::CameraState::ModuleNotLoaded);
}

// Each argument is an element of its own, so nothing has to be quoted or split. The search on PATH
// is checked both ways: sh is expected on the machine, and an unknown program gives an empty path.
TEST(CameraState, ModuleLoadArgumentsGiveTheLabelWithoutAShell) {
  EXPECT_EQ(vcam::ModuleLoadArguments(),
            (std::vector<std::string>{"v4l2loopback", "card_label=Quillvane", "exclusive_caps=1"}));
  EXPECT_FALSE(vcam::FindOnPath("sh").empty());
  EXPECT_TRUE(vcam::FindOnPath("no-such-program-here").empty());
}

// A pkexec that runs its command as it is, and a modprobe that writes its arguments down and
// answers as the kernel did: both on PATH for the test's time.
class FakeAdministrator {
 public:
  explicit FakeAdministrator(const std::string& modprobeAnswer) : folder_(TempFolder("admin")) {
    // The exec replaces the shell with the command, so modprobe's exit code and error output reach
    // the caller as if they were pkexec's own.
    Script("pkexec", "#!/bin/sh\nexec \"$@\"\n");
    // Each argument is written with a space after it, which is why the expected text ends in a
    // space. The answer comes last, so the arguments are on disk before the script exits.
    Script("modprobe", "#!/bin/sh\nprintf '%s ' \"$@\" > '" + (folder_ / "arguments").string() + "'\n" +
                           modprobeAnswer);
    // PATH is copied before it is changed, as setenv may invalidate the pointer that getenv gave.
    // The folder goes in front, so the fake modprobe is found before a real one, while the rest of
    // PATH still serves the scripts.
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    setenv("PATH", (folder_.string() + ":" + oldPath_).c_str(), 1);
  }
  ~FakeAdministrator() {
    setenv("PATH", oldPath_.c_str(), 1);
    fs::remove_all(folder_);
  }
  fs::path Pkexec() const { return folder_ / "pkexec"; }
  std::string Arguments() const {
    std::ifstream in(folder_ / "arguments");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  void Script(const char* name, const std::string& text) {
    std::ofstream(folder_ / name) << text;
    // Without the execute permission the scripts could not be started. The stream above is a
    // temporary, so the file is already closed by now; a script still open for writing may be
    // refused by the kernel.
    fs::permissions(folder_ / name, fs::perms::owner_all);
  }
  fs::path folder_;
  std::string oldPath_;
};

TEST(ModuleLoad, RunsModprobeWithTheLabelThroughPkexec) {
  FakeAdministrator administrator("exit 0\n");
  const vcam::ModuleLoadResult result = vcam::LoadModuleWithPkexec(administrator.Pkexec());
  EXPECT_TRUE(result.loaded) << result.errorText;
  EXPECT_EQ(administrator.Arguments(), "v4l2loopback card_label=Quillvane exclusive_caps=1 ");
}

TEST(ModuleLoad, SaysPlainlyWhenSecureBootRefusesTheModule) {
  struct Case {
    const char* name;
    const char* answer;
    bool secureBoot;
    const char* text;
  };
  // When modprobe says something, its message is expected word for word without the final newline.
  // When it is silent, the text comes from the exit code: 126 is what pkexec returns for a
  // dismissed dialog, and another code, such as 3, is named as it is.
  const Case cases[] = {
      {"unsigned module under Secure Boot",
       "echo \"modprobe: ERROR: could not insert 'v4l2loopback': Key was rejected by service\" >&2\nexit 1\n", true,
       "modprobe: ERROR: could not insert 'v4l2loopback': Key was rejected by service"},
      {"module not installed", "echo \"modprobe: FATAL: Module v4l2loopback not found.\" >&2\nexit 1\n", false,
       "modprobe: FATAL: Module v4l2loopback not found."},
      {"password dialog dismissed", "exit 126\n", false, "the administrator's password was not given"},
      {"silent failure", "exit 3\n", false, "modprobe ended with code 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves scope at the end of each round, so PATH is restored and the folder removed before the
    // next answer is set up.
    FakeAdministrator administrator(c.answer);
    const vcam::ModuleLoadResult result = vcam::LoadModuleWithPkexec(administrator.Pkexec());
    EXPECT_FALSE(result.loaded);
    EXPECT_EQ(result.secureBootRefused, c.secureBoot);
    EXPECT_EQ(result.errorText, c.text);
  }
}

TEST(LoopbackBridge, WritesEachNewFrameAsYuyvOnce) {
  const fs::path folder = TempFolder("bridge");
  const fs::path device = folder / "device";
  std::ofstream(device).close();
  std::vector<uint8_t> section(vcam::SectionBytes, 0);
  // Declared after the section so that it is destroyed first, even when an assertion leaves the
  // test early: the bridge works on a bare pointer into that vector.
  std::unique_ptr<vcam::LoopbackBridge> bridge;
  ASSERT_EQ(vcam::LoopbackBridge::Start(device, section.data(), bridge), S_OK);

  // Polls for up to 2500 times 2 ms, at least 5 s, and returns the count as it then is. A bridge
  // that never writes thus shows up as a failed comparison and not as a hang.
  const auto waitFor = [&](uint64_t frames) {
    for (int i = 0; i < 2500 && bridge->FramesWritten() < frames; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return bridge->FramesWritten();
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(bridge->FramesWritten(), 0u) << "nothing is written before a frame arrives";
  WriteFrame(section.data(), SolidFrame(0, 0, 255));
  EXPECT_EQ(waitFor(1), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(bridge->FramesWritten(), 1u) << "an unchanged counter writes nothing";
  WriteFrame(section.data(), SolidFrame(255, 255, 255));
  EXPECT_EQ(waitFor(2), 2u);
  // Ends the bridge before the file is read, so nothing more can be added to it.
  bridge.reset();

  std::ifstream in(device, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // YUYV takes two bytes per pixel. The device is a plain file here, so the frames lie one after
  // the other: red from byte 0, white from frameBytes.
  const size_t frameBytes = static_cast<size_t>(vcam::FrameWidth) * vcam::FrameHeight * 2;
  ASSERT_EQ(bytes.size(), 2 * frameBytes);
  EXPECT_NEAR(bytes[0], 82, 1);  // red's Y
  EXPECT_NEAR(bytes[3], 240, 1);  // red's V
  EXPECT_EQ(bytes[frameBytes], 235);  // white's Y
  // The last four bytes are Y, U, Y, V, so the second from the end is the last pixel's luma. It
  // shows that the frame is converted to its very end.
  EXPECT_EQ(bytes[2 * frameBytes - 2], 235);
  fs::remove_all(folder);
}

TEST(Section, ReaderGetsWholeFramesOnly) {
  std::vector<uint8_t> section(vcam::SectionBytes, 0);
  const auto black = SolidFrame(0, 0, 0), white = SolidFrame(255, 255, 255);
  // Frame n (from 0) leaves the counter at 2 (n + 1): black for even n, white for odd.
  const auto pictureOf = [&](uint32_t sequence) -> const std::vector<uint8_t>& {
    // Counter 2 gives 2 / 2 - 1 = 0, black; counter 4 gives 1, white. Valid only for even counters
    // from 2 on, which the check before its use ensures.
    return (sequence / 2 - 1) % 2 ? white : black;
  };
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // A real writer sends a frame every 33 ms; a few milliseconds keep the test quick and
    // still leave the reader time to copy between two frames.
    for (int i = 0; !stop; ++i) {
      WriteFrame(section.data(), i % 2 ? white : black);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  while (vcam::SectionSequence(section.data()).load() < 2) std::this_thread::yield();
  std::vector<uint8_t> frame(vcam::FrameBytes);
  uint32_t last = 0;
  for (int i = 0; i < 20; ++i) {
    const std::optional<uint32_t> read = vcam::ReadSectionFrame(section.data(), frame.data(), 20'000);
    // Breaks out without returning, so that the writer is still stopped and joined below. A
    // std::thread destroyed while joinable ends the whole program.
    if (!read) {
      ADD_FAILURE() << "no whole frame in 20 s";
      break;
    }
    const uint32_t sequence = *read;
    // Equal counters are allowed, as the reader may come back before the next frame is written.
    // The floor of 2 is the counter after the first whole frame.
    ASSERT_GE(sequence, std::max(last, 2u)) << "the counter never goes back";
    last = sequence;
    // Every pixel must be the picture that this counter stands for: a torn copy mixes two
    // pictures, and a copy from another frame than the one counted has the other colour.
    EXPECT_TRUE(frame == pictureOf(sequence)) << "frame " << sequence << " is not the picture written with it";
    // A pause shorter than the writer's makes the reads begin at different points of its cycle.
    std::this_thread::sleep_for(std::chrono::microseconds(700));
  }
  stop = true;
  writer.join();
}

// An odd counter that never changes looks like a write still going on, so only the timeout or the
// stop flag can end the read. The first half checks that the 50 ms are waited in full, the second
// that a flag already set cuts a 60 s wait short.
TEST(Section, ReaderGivesUpOnAWriterThatDiedMidFrame) {
  std::vector<uint8_t> section(vcam::SectionBytes, 0);
  vcam::SectionSequence(section.data()) = 7;  // odd for good
  std::vector<uint8_t> frame(vcam::FrameBytes);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(vcam::ReadSectionFrame(section.data(), frame.data(), 50).has_value());
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  EXPECT_LT(waited, std::chrono::seconds(2));

  std::atomic<bool> stop{true};
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_FALSE(vcam::ReadSectionFrame(section.data(), frame.data(), 60'000, &stop).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(1)) << "the stop flag ends the wait";
}

TEST(LoopbackBridge, StopsWhenTheWriterDiedInTheMiddleOfAFrame) {
  const fs::path folder = TempFolder("dead-writer");
  const fs::path device = folder / "device";
  std::ofstream(device).close();
  std::vector<uint8_t> section(vcam::SectionBytes, 0);
  std::unique_ptr<vcam::LoopbackBridge> bridge;
  ASSERT_EQ(vcam::LoopbackBridge::Start(device, section.data(), bridge), S_OK);
  // Frames back to back keep the bridge inside its read, retrying; then the writer "dies"
  // after the first half of a frame, leaving the counter odd.
  const auto frameA = SolidFrame(0, 0, 255), frameB = SolidFrame(0, 255, 0);
  // 200 whole frames bring the counter to 400, and the single step after them leaves it at 401,
  // odd for good.
  for (int i = 0; i < 200; ++i) WriteFrame(section.data(), i % 2 ? frameA : frameB);
  vcam::SectionSequence(section.data()).fetch_add(1);
  // Gives the bridge time to run into the unfinished frame, so that the reset below meets it
  // there.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  bridge.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "the bridge thread must end";
  fs::remove_all(folder);
}

namespace {

// A single leading slash is the portable form of a POSIX shared memory name. The process number
// keeps parallel runs from sharing a section.
std::string TestSectionName(const char* tag) { return "/QvTest-vcam-" + std::to_string(getpid()) + "-" + tag; }

// Removes the name when the test ends, also after a failed assertion. Declare it before the hosts
// and mappings, so that it is destroyed after them.
struct SectionName {
  explicit SectionName(const char* tag) : name(TestSectionName(tag)) {}
  ~SectionName() { (void)ipc::SharedMemory::Unlink(name); }
  std::string name;
};

// Copies the bytes out, since reading a word through a cast byte pointer would break the aliasing
// rules.
uint32_t Word(const uint8_t* view, size_t offset) {
  uint32_t value;
  std::memcpy(&value, view + offset, sizeof value);
  return value;
}

}  // namespace

TEST(SectionHost, StartsALeftoverAfreshAndOnlyItsOwnEngineLinks) {
  SectionName section("leftover");
  {
    // What a killed run leaves: magic, a stamp of another process, a counter stuck odd.
    std::unique_ptr<ipc::SharedMemory> leftover;
    ASSERT_EQ(ipc::SharedMemory::CreateOrOpen(section.name, vcam::SectionBytes, leftover), S_OK);
    const uint32_t words[] = {vcam::SectionMagic, 1, 0, 3847};
    std::memcpy(leftover->Data(), words, sizeof words);
  }
  std::unique_ptr<ipc::SharedMemory> engine;
  EXPECT_TRUE(Failed(vcam::OpenHostedSection(section.name, engine))) << "nobody hosts a leftover";
  EXPECT_EQ(engine, nullptr);

  std::unique_ptr<vcam::SectionHost> host;
  // Taking over a leftover must reset it: the host's own process number replaces the old stamp,
  // and the counter starts at 0, so no reader waits on the dead writer's odd value.
  ASSERT_EQ(vcam::SectionHost::Create(section.name, host), S_OK);
  EXPECT_EQ(Word(host->Data(), 0), vcam::SectionMagic);
  EXPECT_EQ(Word(host->Data(), vcam::HostOffset), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(vcam::SectionSequence(host->Data()).load(), 0u);
  EXPECT_EQ(vcam::OpenHostedSection(section.name, engine), S_OK);
  EXPECT_NE(engine, nullptr);

  std::unique_ptr<vcam::SectionHost> second;
  // S_FALSE counts as success in the HRESULT convention, so Failed() would not notice it. Callers
  // must compare with S_OK before they use the host, which stays null here.
  EXPECT_EQ(vcam::SectionHost::Create(section.name, second), S_FALSE) << "one host at a time";
  EXPECT_EQ(second, nullptr);
  host.reset();
  engine.reset();
  EXPECT_EQ(vcam::SectionHost::Create(section.name, second), S_OK) << "a host that ended leaves the section free";
}

// A forked child hosts the section, since a host in the same process could not show that a foreign
// stamp is refused. The pipe makes the parent wait until the child's section exists.
TEST(SectionHost, AnotherProcessesSectionIsNeverTaken) {
  SectionName section("other");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<vcam::SectionHost> host;
    const char answer = vcam::SectionHost::Create(section.name, host) == S_OK ? 1 : 0;
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    // Keeps the host alive until the parent kills it. The child must leave through _exit: a normal
    // return would run the destructors it inherited, unlinking the section, and go on with the
    // other tests.
    pause();
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  EXPECT_EQ(answer, 1);
  std::unique_ptr<ipc::SharedMemory> engine;
  EXPECT_TRUE(Failed(vcam::OpenHostedSection(section.name, engine))) << "the other process's section";
  std::unique_ptr<vcam::SectionHost> host;
  EXPECT_EQ(vcam::SectionHost::Create(section.name, host), S_FALSE);

  // Killed, the other host leaves its section; the next host takes it over.
  kill(child, SIGKILL);
  // kill only sends the signal. Waiting for the child makes sure that it is gone before the next
  // host tries to take the section.
  waitpid(child, nullptr, 0);
  EXPECT_EQ(vcam::SectionHost::Create(section.name, host), S_OK);
  EXPECT_EQ(vcam::OpenHostedSection(section.name, engine), S_OK);
  close(ready[0]);
  close(ready[1]);
}
