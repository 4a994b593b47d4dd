// The search thread beside the engine thread: which hand-overs it takes, that it searches a
// copy of the picture, and that each answer is posted under its lock, on a search held at a
// gate so the test decides when it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "vision/internal.h"

namespace {

struct Seen {
  int searches = 0;
  uint8_t firstByte = 0;
  int width = 0;
  double searchMs = 0;
};

// A search that reports when it starts and waits for the gate to open.
class GatedSearch {
 public:
  Seen operator()(const CameraPicture& picture) {
    started_ += 1;
    gate_.wait();
    return {1, picture.pixels[0], picture.width, 0};
  }
  void Open() { open_.set_value(); }
  void WaitStarted(int count) const {
    for (int i = 0; i < 2000 && started_ < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(started_, count);
  }

 private:
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
  std::atomic<int> started_{0};
};

void Fold(Seen& posted, Seen&& found, double searchMs) {
  posted.searches += found.searches;
  posted.firstByte = found.firstByte;
  posted.width = found.width;
  posted.searchMs = searchMs;
}

int Searches(PictureWorker<Seen>& worker, int atLeast) {
  int searches = 0;
  for (int i = 0; i < 2000 && searches < atLeast; ++i) {
    searches = worker.WithPosted([](const Seen& posted) { return posted.searches; });
    if (searches < atLeast) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return searches;
}

struct Picture {
  std::vector<uint8_t> pixels;
  int width;
  CameraPicture View() const { return {pixels.data(), width, 2, pixels.size()}; }
};

Picture MakePicture(int width, uint8_t first) {
  Picture p{std::vector<uint8_t>(static_cast<size_t>(width) * 2 * 4, 0), width};
  p.pixels[0] = first;
  return p;
}

}  // namespace

TEST(PictureWorker, TakesOnePictureAtATimeAndSearchesItsOwnCopy) {
  GatedSearch search;
  PictureWorker<Seen> worker("the test thread", {}, nullptr, std::ref(search), Fold);
  Picture picture = MakePicture(4, 7);
  EXPECT_FALSE(worker.HandOver({})) << "an incomplete picture is refused";
  ASSERT_TRUE(worker.HandOver(picture.View()));
  search.WaitStarted(1);
  picture.pixels[0] = 99;  // the caller's buffer is its own again once handed over
  EXPECT_FALSE(worker.HandOver(picture.View())) << "no picture while a search runs";
  EXPECT_EQ(worker.WithPosted([](const Seen& posted) { return posted.searches; }), 0) << "nothing posted mid-search";

  search.Open();
  ASSERT_EQ(Searches(worker, 1), 1);
  const Seen posted = worker.WithPosted([](const Seen& s) { return s; });
  EXPECT_EQ(posted.firstByte, 7) << "the search read the copy made at the hand-over";
  EXPECT_EQ(posted.width, 4);
  EXPECT_GE(posted.searchMs, 0);
  ASSERT_TRUE(worker.HandOver(MakePicture(6, 3).View())) << "idle again once the answer is posted";
  ASSERT_EQ(Searches(worker, 2), 2);
  EXPECT_EQ(worker.WithPosted([](const Seen& s) { return s.width; }), 6);
}

TEST(PictureWorker, WithAPaceOnePictureWaitsBesideARunningSearch) {
  GatedSearch search;
  std::atomic<double> now{1000};
  PictureWorker<Seen> worker("the test thread", {150, true}, [&] { return now.load(); }, std::ref(search), Fold);
  const Picture first = MakePicture(4, 1), second = MakePicture(4, 2), third = MakePicture(4, 3);
  ASSERT_TRUE(worker.HandOver(first.View()));
  search.WaitStarted(1);
  now = 1149;
  EXPECT_FALSE(worker.HandOver(second.View())) << "less than 150 ms after the last";
  now = 1150;
  EXPECT_TRUE(worker.HandOver(second.View())) << "the picture waits while the search runs";
  now = 1400;
  EXPECT_FALSE(worker.HandOver(third.View())) << "one picture waits at the most";

  search.Open();
  ASSERT_EQ(Searches(worker, 2), 2);
  EXPECT_EQ(worker.WithPosted([](const Seen& s) { return s.firstByte; }), 2) << "the waiting picture was searched";
  EXPECT_TRUE(worker.HandOver(third.View()));
  ASSERT_EQ(Searches(worker, 3), 3);
}

TEST(PictureWorker, GoesWithAPictureStillWaiting) {
  GatedSearch search;
  const Picture picture = MakePicture(4, 1);
  {
    PictureWorker<Seen> worker("the test thread", {0, true}, nullptr, std::ref(search), Fold);
    ASSERT_TRUE(worker.HandOver(picture.View()));
    search.WaitStarted(1);
    ASSERT_TRUE(worker.HandOver(picture.View()));
    search.Open();
  }  // the end joins the thread after the running search, with a picture left waiting
}
