#include "app/startup.h"
#include "library/downloads.h"

int main(int argc, char** argv) {
  // An installed update takes over before anything starts.
  StartInstalledUpdate(argv);
  const int code = QuillvaneMain(argc, argv);
  // An update installed during the run takes over once the run has ended in its usual way.
  if (RelaunchAfterExitRequested()) StartInstalledUpdate(argv);
  return code;
}
