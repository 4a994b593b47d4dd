// The camera listing over a made-up sysfs folder.
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "platform/video/video.h"
#include "tests/video/media_fixtures.h"

namespace {

TEST(CameraList, ListsCaptureDevicesInNumberOrderWithoutOurOwnCamera) {
  const std::filesystem::path sysfs = videotest::TempFolder() / "sysfs";
  auto device = [&](const std::string& entry, const char* name) {
    std::filesystem::create_directories(sysfs / entry);
    if (name) std::ofstream(sysfs / entry / "name") << name;
  };
  device("video0", "Integrated Camera: Integrated C\n");
  device("video1", "Integrated Camera: Metadata\n");  // a metadata node: no capture
  device("video2", "Quillvane\n");                    // our own loopback output
  device("video10", "USB Camera\n");
  device("video3", nullptr);                           // no name file
  device("video4", "Quillvane Studio Cam\n");
  device("vbi0", "Teletext\n");
  device("videoX", "Not a device\n");
  device("video5x", "Not a device either\n");

  std::vector<std::filesystem::path> asked;
  const std::set<std::string> capturing = {"video0", "video2", "video3", "video4", "video10"};
  const auto cameras = video::ListCameraDevices(sysfs, "/dev", [&](const std::filesystem::path& node) {
    asked.push_back(node);
    return capturing.count(node.filename().string()) > 0;
  });

  ASSERT_EQ(cameras.size(), 3u);
  EXPECT_EQ(cameras[0].node, "/dev/video0");
  EXPECT_EQ(cameras[0].name, "Integrated Camera: Integrated C");
  EXPECT_EQ(cameras[1].node, "/dev/video3");
  EXPECT_EQ(cameras[1].name, "");
  EXPECT_EQ(cameras[2].node, "/dev/video10");
  EXPECT_EQ(cameras[2].name, "USB Camera");
  for (const auto& node : asked) EXPECT_NE(node.filename(), "video2") << "our own camera is not even opened";
}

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
