// Jobs: work that outlives the call that starts it, each on a thread of its own that the
// runner joins, counted so that the program's end can wait for it. Every function is safe to
// call from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Starts `function(arguments...)` as a job (a download, a recording's finish, a file read for
// the window). `name` is a string literal: the thread carries it, and a late end names it. The
// function and arguments are moved in as std::thread moves them, and destroyed before the job
// counts as ended.
struct JobWork {
  virtual ~JobWork() = default;
  virtual void Run() = 0;
};
void StartJobWork(const char* name, std::unique_ptr<JobWork> work);
template <typename Function, typename... Arguments>
void StartJob(const char* name, Function&& function, Arguments&&... arguments) {
  struct Work final : JobWork {
    std::decay_t<Function> function;
    std::tuple<std::decay_t<Arguments>...> arguments;
    Work(Function&& f, Arguments&&... a) : function(std::forward<Function>(f)), arguments(std::forward<Arguments>(a)...) {}
    void Run() override { std::apply(std::move(function), std::move(arguments)); }
  };
  StartJobWork(name, std::make_unique<Work>(std::forward<Function>(function), std::forward<Arguments>(arguments)...));
}
// Waits until every job has ended or `deadline` has passed and gives the names of those still
// running (empty when all ended). Called once, at the program's end, from the thread that ends it.
std::vector<std::string> FinishJobs(std::chrono::milliseconds deadline);
// How many jobs are running now.
int RunningJobs();

