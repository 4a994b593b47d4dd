#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/vcam/vcam.h"

namespace fs = std::filesystem;

namespace {

fs::path TempFolder(const char* name) {
  fs::path folder = fs::temp_directory_path() / ("qv-vcam-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Writes a frame into a section the way the engine does: odd counter while writing.
void WriteFrame(uint8_t* section, const std::vector<uint8_t>& pixels) {
  vcam::SectionSequence(section).fetch_add(1);
  std::memcpy(section + vcam::PixelsOffset, pixels.data(), vcam::FrameBytes);
  vcam::SectionSequence(section).fetch_add(1);
}

std::vector<uint8_t> SolidFrame(uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> frame(vcam::FrameBytes);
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
    const uint8_t bgra[8] = {c.b, c.g, c.r, 255, c.b, c.g, c.r, 255};
    uint8_t out[4];
    vcam::BgraToYuyv(bgra, 8, 2, 1, out);
    EXPECT_NEAR(out[0], c.y, 1);
    EXPECT_NEAR(out[1], c.u, 1);
    EXPECT_NEAR(out[2], c.y, 1);
    EXPECT_NEAR(out[3], c.v, 1);
  }
}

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
  EXPECT_EQ(vcam::FindLoopbackDevice(root), fs::path("/dev/video4"));
  fs::remove_all(root / "video4");
  EXPECT_TRUE(vcam::FindLoopbackDevice(root).empty());
  EXPECT_TRUE(vcam::FindLoopbackDevice(root / "missing").empty());
  fs::remove_all(root);
}

TEST(LoopbackBridge, WritesEachNewFrameAsYuyvOnce) {
  const fs::path folder = TempFolder("bridge");
  const fs::path device = folder / "device";
  std::ofstream(device).close();
  std::vector<uint8_t> section(vcam::SectionBytes, 0);
  std::unique_ptr<vcam::LoopbackBridge> bridge;
  ASSERT_EQ(vcam::LoopbackBridge::Start(device, section.data(), bridge), S_OK);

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
  bridge.reset();

  std::ifstream in(device, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t frameBytes = static_cast<size_t>(vcam::FrameWidth) * vcam::FrameHeight * 2;
  ASSERT_EQ(bytes.size(), 2 * frameBytes);
  EXPECT_NEAR(bytes[0], 82, 1);  // red's Y
  EXPECT_NEAR(bytes[3], 240, 1);  // red's V
  EXPECT_EQ(bytes[frameBytes], 235);  // white's Y
  EXPECT_EQ(bytes[2 * frameBytes - 2], 235);
  fs::remove_all(folder);
}

TEST(Section, ReaderGetsWholeFramesOnly) {
  std::vector<uint8_t> section(vcam::SectionBytes, 0);
  const auto black = SolidFrame(0, 0, 0), white = SolidFrame(255, 255, 255);
  // Frame n (from 0) leaves the counter at 2 (n + 1): black for even n, white for odd.
  const auto pictureOf = [&](uint32_t sequence) -> const std::vector<uint8_t>& {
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
    const uint32_t sequence = vcam::ReadSectionFrame(section.data(), frame.data());
    ASSERT_GE(sequence, std::max(last, 2u)) << "the counter never goes back";
    last = sequence;
    // Every pixel must be the picture that this counter stands for: a torn copy mixes two
    // pictures, and a copy from another frame than the one counted has the other colour.
    EXPECT_TRUE(frame == pictureOf(sequence)) << "frame " << sequence << " is not the picture written with it";
    std::this_thread::sleep_for(std::chrono::microseconds(700));
  }
  stop = true;
  writer.join();
}
