// Sets the stop event that a headless Quillvane waits for, so scripts and tests can end it.
// It never makes the event: with nobody waiting there is nothing to stop.
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/ipc/ipc.h"

int main() {
  std::unique_ptr<ipc::NamedEvent> stopEvent;
  const HRESULT hr = ipc::NamedEvent::OpenExisting(ipc::ScopedObjectName(ipc::StopEventName), stopEvent);
  if (hr == HresultFromErrno(ENOENT)) {
    std::fprintf(stderr, "quillvane-stop: no running Quillvane waits for the stop event\n");
    return 1;
  }
  if (Failed(hr)) {
    std::fprintf(stderr, "quillvane-stop: cannot open the stop event: 0x%08X %s\n", static_cast<unsigned>(hr),
                 SystemMessage(hr).c_str());
    return 1;
  }
  stopEvent->Set();
  return 0;
}
