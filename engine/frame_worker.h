// A thread of the engine's own that runs one job of a frame beside the engine thread (the
// person cut-out while the face is tracked). Private to the engine module. Start and Wait are
// called by the engine thread only, in turn; the job runs on the worker and must touch only
// what the engine thread leaves alone until Wait returns.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

class FrameWorker {
 public:
  FrameWorker() = default;
  ~FrameWorker();  // waits for a running job and joins the thread
  FrameWorker(const FrameWorker&) = delete;
  FrameWorker& operator=(const FrameWorker&) = delete;

  // Hands the job over and returns at once; the thread starts with the first job.
  void Start(std::function<void()> job);
  // Returns when the job has run; an exception that left the job is thrown again here.
  void Wait();

 private:
  void Run();

  std::mutex mutex_;  // guards job_, busy_, stop_ and error_ between the two threads
  std::condition_variable wake_, done_;
  std::function<void()> job_;
  bool busy_ = false;
  bool stop_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};
