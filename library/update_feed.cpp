/*
 * Keeps the feed address in one static string, changeable through the reference.
 */
#include "library/library.h"

std::string& UpdateFeedUrl() {
  static std::string url = "https://quillvane.app/windows.txt";
  return url;
}
