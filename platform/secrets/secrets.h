// Secrets of the user (the live stream keys) in the desktop's secret service (Secret Service
// over D-Bus, through libsecret), never in a file of ours. Each secret is found by its name.
// Calls block until the service answers; call them from a thread that may wait (not the
// engine thread). Any thread otherwise.
#pragma once

#include <string>

namespace secrets {

enum class Status {
  Ok,
  NotFound,   // Load: nothing is stored under that name
  NoService,  // no secret service answers on this desktop
  Failed,     // the service answered with an error
};

struct Result {
  Status status = Status::Ok;
  std::string text;  // why, when not Ok (for the log; never holds the secret)
};

// Stores (or replaces) the secret under the name, labelled for the user's keyring viewer.
Result Store(const std::string& name, const std::string& label, const std::string& secret);
// The secret stored under the name; secret is emptied when there is none.
Result Load(const std::string& name, std::string& secret);
// Removes it; removing a name that holds nothing is Ok.
Result Delete(const std::string& name);

}  // namespace secrets
