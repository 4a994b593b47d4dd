// Library, scenes, packs and updates. What the start-up uses.
#pragma once

#include <string>

// The process-wide update feed address. The start-up replaces it ("--update-feed") before
// any check runs; read on the thread that checks.
std::string& UpdateFeedUrl();
