#include "app/startup.h"
#include "library/downloads.h"

int main(int argc, char** argv) {
  // An installed update takes over before anything starts.
  StartInstalledUpdate(argv);
  return QuillvaneMain(argc, argv);
}
