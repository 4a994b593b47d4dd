// The job runner: each job on a thread of its own, joined by the runner once it has ended (at
// the next start or at the end), so no thread is left detached and the end can wait for the
// work that would otherwise be cut off mid-write.
#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>

#include "platform/core/jobs.h"

namespace {

struct Job {
  const char* name = "";
  std::thread thread;
  bool ended = false;
};

struct JobList {
  std::mutex mutex;
  std::condition_variable changed;
  std::list<Job> jobs;  // a job's node stays where it is until its thread is joined
};

// Never destroyed: a job still running when the process ends keeps its thread object, which a
// destroyed list would end the process for.
JobList& Jobs() {
  static JobList* list = new JobList;
  return *list;
}

// Joins the jobs that have ended; their threads are about to return, so this does not wait.
void JoinEnded(JobList& list) {
  for (auto it = list.jobs.begin(); it != list.jobs.end();) {
    if (!it->ended) {
      ++it;
      continue;
    }
    it->thread.join();
    it = list.jobs.erase(it);
  }
}

}  // namespace

void StartJobWork(const char* name, std::unique_ptr<JobWork> work) {
  JobList& list = Jobs();
  std::lock_guard lock(list.mutex);
  JoinEnded(list);
  Job& job = list.jobs.emplace_back();
  job.name = name;
  job.thread = std::thread([&list, &job, name, work = std::move(work)]() mutable {
    char threadName[16] = {};  // the system's limit, with its end
    std::snprintf(threadName, sizeof threadName, "%s", name);
    pthread_setname_np(pthread_self(), threadName);
    work->Run();
    work.reset();
    {
      std::lock_guard lock(list.mutex);
      job.ended = true;
    }
    list.changed.notify_all();
  });
}

std::vector<std::string> FinishJobs(std::chrono::milliseconds deadline) {
  JobList& list = Jobs();
  std::unique_lock lock(list.mutex);
  list.changed.wait_for(lock, deadline, [&list] {
    for (const Job& job : list.jobs)
      if (!job.ended) return false;
    return true;
  });
  JoinEnded(list);
  std::vector<std::string> running;
  for (const Job& job : list.jobs) running.emplace_back(job.name);
  return running;
}

int RunningJobs() {
  JobList& list = Jobs();
  std::lock_guard lock(list.mutex);
  int running = 0;
  for (const Job& job : list.jobs) running += !job.ended;
  return running;
}
