// The keyring worker: the one thread that talks to the desktop's secret service for the
// window, so that a locked keyring's prompt (or a service that never answers) holds up
// nothing but the feature that asked.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/base.h"
#include "ui/ui.h"

namespace {

struct Job {
  ui::WindowHandle window;
  std::function<void(const secrets::Cancellation&)> work;
  std::function<void()> answer;
};

class KeyringWorker {
 public:
  ~KeyringWorker() { Stop(std::chrono::milliseconds(0)); }

  void Add(Job job) {
    std::lock_guard lock(lock_);
    if (stopped_) return;
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wake_.notify_all();
  }

  // The queued jobs get `patience` to finish (a save after the last change among them); then
  // the call under way is cancelled, and the jobs left run cancelled, which asks nobody.
  void Stop(std::chrono::milliseconds patience) {
    {
      std::unique_lock lock(lock_);
      stopped_ = true;
      wake_.notify_all();
      (void)idle_.wait_for(lock, patience, [this] { return jobs_.empty() && !busy_; });
    }
    cancel_->Cancel();
    if (thread_.joinable()) thread_.join();
    // A window opened later (tests open several) gets a worker of its own.
    std::lock_guard lock(lock_);
    thread_ = std::thread();
    cancel_ = std::make_unique<secrets::Cancellation>();
    stopped_ = false;
  }

 private:
  void Run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(lock_);
        wake_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
      }
      job.work(*cancel_);
      auto answer = std::make_unique<KeyringAnswer>();
      answer->run = std::move(job.answer);
      std::unique_ptr<ui::PostedBlock> block = std::move(answer);
      // A window that is gone drops the answer with the block.
      if (job.window) (void)ui::PostAppMessage(job.window, KeyringAnswerMessage, 0, 0, block);
      std::lock_guard lock(lock_);
      busy_ = false;
      idle_.notify_all();
    }
  }

  // Replaced only while no thread runs.
  std::unique_ptr<secrets::Cancellation> cancel_ = std::make_unique<secrets::Cancellation>();
  // Guards the queue and the flags between the UI thread (Add, Stop) and the worker; never
  // held while the service is waited on.
  std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stopped_ = false;
  std::thread thread_;  // started by the first job, joined by Stop
};

KeyringWorker& Worker() {
  static KeyringWorker worker;
  return worker;
}

}  // namespace

void RunOnKeyring(const ui::WindowHandle& window, std::function<void(const secrets::Cancellation&)> work,
                  std::function<void()> answer) {
  Worker().Add({window, std::move(work), std::move(answer)});
}

void StopKeyringWorker() {
  constexpr std::chrono::milliseconds Patience{2000};
  Worker().Stop(Patience);
}

bool RunKeyringAnswer(ui::AppMessage& message) {
  if (message.id != KeyringAnswerMessage) return false;
  if (auto* answer = dynamic_cast<KeyringAnswer*>(message.block.get()); answer && answer->run) answer->run();
  return true;
}
