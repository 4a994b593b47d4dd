// The clip player on sound files made by ffmpeg: it puts the clip into the mix's slot, keeps
// its place while it plays, rewinds at its end, and leaves the slot empty for a file it
// cannot read.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "media/media.h"
#include "tests/video/media_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& condition, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

class ClipPlayer : public testing::Test {
 protected:
  void SetUp() override { player_.silent = true; }
  void TearDown() override { soundmix::SetTrack(1, {}); }
  videosound::Player player_;
};

TEST_F(ClipPlayer, PlaysInTheMixKeepsItsPlaceAndRewindsAtTheEnd) {
  const auto clip = videotest::MakeClip("clip-1500ms.wav", {"-f", "lavfi", "-i", "sine=frequency=500:duration=1.5"});
  player_.Open(clip.string(), 0.8f);
  player_.Play(true);  // queued with the Open: it runs once the clip is open
  ASSERT_TRUE(WaitFor([&] { return player_.playing.load(); }, 5));
  EXPECT_TRUE(player_.opened);
  EXPECT_NEAR(player_.duration, 1.5, 0.05);
  EXPECT_TRUE(soundmix::AnyTrack());
  EXPECT_EQ(soundmix::GetMixState().volume[1], 0.8f);

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  player_.Play(false);
  ASSERT_TRUE(WaitFor([&] { return !player_.playing; }, 2));
  const double paused = player_.position;
  EXPECT_GT(paused, 0.3);
  EXPECT_LT(paused, 1.2);
  EXPECT_EQ(soundmix::TrackLevel(1), 0.0f) << "the slot stops with the player";

  // A seek while paused moves the place at once and holds it until Play.
  player_.Post({videosound::Player::CommandKind::Seek, {}, 1.2});
  ASSERT_TRUE(WaitFor([&] { return player_.position == 1.2; }, 2));
  player_.Play(true);
  ASSERT_TRUE(WaitFor([&] { return player_.playing.load(); }, 2));
  // 0.3 s later the clip has ended: back at its start and not playing.
  ASSERT_TRUE(WaitFor([&] { return !player_.playing; }, 3));
  EXPECT_EQ(player_.position, 0.0);
  EXPECT_TRUE(player_.opened);

  player_.Close();
  ASSERT_TRUE(WaitFor([&] { return !player_.opened; }, 2));
  EXPECT_FALSE(soundmix::AnyTrack());
}

TEST_F(ClipPlayer, AFileItCannotReadLeavesTheSlotEmpty) {
  const auto bad = videotest::TempFolder() / "not-a-clip.wav";
  { std::ofstream(bad) << "no sound in here"; }
  player_.Open(bad.string(), 1.0f);
  player_.Play(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(player_.opened);
  EXPECT_FALSE(player_.playing);
  EXPECT_FALSE(soundmix::AnyTrack());
}

}  // namespace
