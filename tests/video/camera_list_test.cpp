// The camera listing over a made-up sysfs folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "platform/video/video.h"
#include "tests/video/media_fixtures.h"

namespace {

TEST(CameraList, ListsCaptureDevicesInNumberOrderWithoutOurOwnCamera) {
  const std::filesystem::path sysfs = videotest::TempFolder() / "sysfs";
  // A null name makes an entry without a name file. The names carry their newline as in sysfs, and
  // the listing is expected to drop it.
  auto device = [&](const std::string& entry, const char* name) {
    std::filesystem::create_directories(sysfs / entry);
    if (name) std::ofstream(sysfs / entry / "name") << name;
  };
  device("video0", "Integrated Camera: Integrated C\n");
  device("video1", "Integrated Camera: Metadata\n");  // a metadata node: no capture
  device("video2", "Quillvane\n");                    // our own loopback output
  device("video10", "USB Camera\n");
  device("video3", nullptr);                           // no name file
  // Only the beginning matches our own name, and that is enough to leave it out.
  device("video4", "Quillvane Studio Cam\n");
  device("vbi0", "Teletext\n");
  device("videoX", "Not a device\n");
  device("video5x", "Not a device either\n");

  std::vector<std::filesystem::path> asked;
  // video2 and video4 are said to capture, so their absence from the result can only come from
  // their names.
  const std::set<std::string> capturing = {"video0", "video2", "video3", "video4", "video10"};
  // Stands in for opening the node, so no real device is touched, and notes each node it is asked
  // about.
  const auto cameras = video::ListCameraDevices(sysfs, "/dev", [&](const std::filesystem::path& node) {
    asked.push_back(node);
    return capturing.count(node.filename().string()) > 0;
  });

  ASSERT_EQ(cameras.size(), 3u);
  EXPECT_EQ(cameras[0].node, "/dev/video0");
  EXPECT_EQ(cameras[0].name, "Integrated Camera: Integrated C");
  // Sorted by number, video3 comes before video10; sorted as text it would be the other way round.
  // A missing name file gives an empty name and does not drop the camera.
  EXPECT_EQ(cameras[1].node, "/dev/video3");
  EXPECT_EQ(cameras[1].name, "");
  EXPECT_EQ(cameras[2].node, "/dev/video10");
  EXPECT_EQ(cameras[2].name, "USB Camera");
  for (const auto& node : asked) EXPECT_NE(node.filename(), "video2") << "our own camera is not even opened";
}

// Uses the real probe on a file that exists but is no video device, and on a path that does not
// exist. Opening such a camera must leave the source null and put a reason in the error text.
TEST(CameraList, MissingFolderAndNonDevicesGiveNothing) {
  EXPECT_TRUE(video::ListCameraDevices(videotest::TempFolder() / "no-such-sysfs", "/dev", video::NodeCanCapture).empty());
  const std::filesystem::path plain = videotest::TempFolder() / "plain-file";
  std::ofstream(plain) << "x";
  EXPECT_FALSE(video::NodeCanCapture(plain));
  EXPECT_FALSE(video::NodeCanCapture(videotest::TempFolder() / "no-such-node"));
  EXPECT_TRUE(video::SystemCameras().ListMediaTypes({plain, "plain"}).empty());
  std::unique_ptr<video::Source> source;
  std::string error;
  EXPECT_TRUE(Failed(video::SystemCameras().OpenCamera({plain, "plain"}, nullptr, source, error)));
  EXPECT_FALSE(source);
  EXPECT_FALSE(error.empty());
}

// The match is case-sensitive and also accepts a longer name that starts with ours. OpenCamera
// must refuse such a name even when it is handed over directly, not through the listing, and
// whether or not the machine has a /dev/video0.
TEST(CameraList, OwnCameraIsKnownByName) {
  EXPECT_TRUE(video::IsOwnCamera("Quillvane"));
  EXPECT_TRUE(video::IsOwnCamera("Quillvane Camera"));
  EXPECT_FALSE(video::IsOwnCamera("quillvane"));
  EXPECT_FALSE(video::IsOwnCamera("USB Camera"));
  std::unique_ptr<video::Source> source;
  std::string error;
  EXPECT_EQ(video::SystemCameras().OpenCamera({"/dev/video0", "Quillvane"}, nullptr, source, error), video::E_NOT_FOUND);
}

}  // namespace

TEST(DeviceHolders, NamesEachProgramThatHoldsTheNodeOnce) {
  namespace fs = std::filesystem;
  const fs::path proc = videotest::TempFolder() / "proc";
  fs::remove_all(proc);
  // Builds what the search reads of a process: its name in comm and one link per open file,
  // numbered by position in the list. The links may point to nothing, as only their targets count.
  auto process = [&](const std::string& pid, const char* comm, std::vector<std::string> opened) {
    fs::create_directories(proc / pid / "fd");
    std::ofstream(proc / pid / "comm") << comm << "\n";
    for (size_t fd = 0; fd < opened.size(); ++fd) fs::create_symlink(opened[fd], proc / pid / "fd" / std::to_string(fd));
  };
  process("100", "zoom", {"/dev/pts/0", "/dev/video0"});
  process("101", "zoom", {"/dev/video0"});               // a second zoom process: named once
  process("200", "bash", {"/dev/pts/0", "/dev/video01"});  // another node whose name only starts alike
  process("300", "obs", {"/dev/video2"});
  process(std::to_string(getpid()), "us", {"/dev/video0"});  // this process is left out
  fs::create_directories(proc / "self" / "fd");            // not a process number
  fs::create_symlink("/dev/video0", proc / "self" / "fd" / "0");
  fs::create_directories(proc / "400");                    // a process whose files cannot be read

  EXPECT_EQ(video::ProgramsHoldingDevice("/dev/video0", proc), std::vector<std::string>{"zoom"});
  EXPECT_EQ(video::ProgramsHoldingDevice("/dev/video2", proc), std::vector<std::string>{"obs"});
  EXPECT_TRUE(video::ProgramsHoldingDevice("/dev/video9", proc).empty());
  // A missing process folder gives an empty list, just as a device that nobody holds does.
  EXPECT_TRUE(video::ProgramsHoldingDevice("/dev/video0", proc / "missing").empty());
  fs::remove_all(proc);
}

// Checks the search against the real /proc, with a child that opens the file and then becomes
// another program.
TEST(DeviceHolders, FindsARealProcessThatHoldsAFile) {
  const std::filesystem::path held = videotest::TempFolder() / "held-node";
  std::ofstream(held) << "x";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Not close-on-exec: the descriptor outlives the exec into sleep.
    if (open(held.c_str(), O_RDONLY) < 0) _exit(1);
    // The exec changes the process's name to sleep, which is what the search should report. The 30
    // s limit the child's life should the test itself be cut off.
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(1);
  }
  // Before its exec the child still goes by the test's name.
  const std::vector<std::string> sleeper{"sleep"};
  std::vector<std::string> holders;
  // Tries up to 300 times with 10 ms between, about 3 s, because the parent cannot tell when the
  // child has opened the file and finished its exec.
  for (int i = 0; i < 300 && holders != sleeper; ++i) {
    holders = video::ProgramsHoldingDevice(held);
    if (holders != sleeper) usleep(10'000);
  }
  // The child is killed and reaped before the result is checked, so a failed expectation leaves no
  // process behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(holders, std::vector<std::string>{"sleep"});
}
