// Secrets of the user (the live stream keys, the phone remote's keys) in the desktop's secret
// service (Secret Service over D-Bus, through libsecret), never in a file of ours. Each secret
// is found by its name. Calls block until the service answers, and a locked keyring answers
// only once its password prompt is: call them from a worker that may wait that long (never the
// UI or engine thread), and end a wait from another thread with a Cancellation.
#pragma once

#include <string>

namespace secrets {

// Ends the calls given it: one under way returns Cancelled at once (its prompt is dismissed),
// and every later one returns Cancelled without asking the service. Cancel from any thread;
// the calls that use it must be done before it is destroyed.
class Cancellation {
 public:
  Cancellation();
  ~Cancellation();
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;
  void Cancel();
  void* Handle() const { return handle_; }  // the GCancellable

 private:
  void* handle_;
};

enum class Status {
  Ok,
  NotFound,   // Load: nothing is stored under that name
  NoService,  // no secret service answers on this desktop
  Failed,     // the service answered with an error (a keyring left locked among them)
  Cancelled,  // the Cancellation ended the call
};

struct Result {
  Status status = Status::Ok;
  std::string text;  // why, when not Ok (for the log; never holds the secret)
};

// Stores (or replaces) the secret under the name, labelled for the user's keyring viewer.
Result Store(const std::string& name, const std::string& label, const std::string& secret,
             const Cancellation* cancel = nullptr);
// The secret stored under the name; secret is emptied when there is none.
Result Load(const std::string& name, std::string& secret, const Cancellation* cancel = nullptr);
// Removes it; removing a name that holds nothing is Ok.
Result Delete(const std::string& name, const Cancellation* cancel = nullptr);

}  // namespace secrets
