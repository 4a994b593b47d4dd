#include <memory>

#include "platform/ipc/ipc.h"
#include "ui/ui.h"

void LoadSettings(EngineOptions& options) {
  // No settings are read yet: the command line's values stand.
  (void)options;
}

int RunMainWindow() {
  // There is no window yet: the "window" stays open until the stop event is set, so a
  // second start still finds the first instance running.
  std::unique_ptr<ipc::NamedEvent> stopEvent;
  if (Failed(ipc::NamedEvent::CreateOrOpen(ipc::ScopedObjectName(ipc::StopEventName), stopEvent))) return 0;
  // A stop signal closes it as the stop event does.
  constexpr int PollMilliseconds = 50;
  while (!stopEvent->Wait(PollMilliseconds) && StopSignal() == 0) {
  }
  return 0;
}

void RaiseMainWindow() {}
