// One engine for a whole test program, playing the 720p test clip in this process with a
// private home (HOME in a fresh folder, XDG_DATA_HOME unset), as a headless run with a file
// has it. A suite makes it before its first test and ends it after its last; the clip is
// made with the ffmpeg tools, so the caller checks for them first.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/media/movie_fixtures.h"
#include "tests/support/scoped_variables.h"

class ManualEvent;

namespace qvtest {

class EngineOnClip {
 public:
  // Makes the home (its folder named from `homeName`) and starts the engine on the clip;
  // `plain` as the headless option of that name.
  explicit EngineOnClip(const std::string& homeName, bool plain = true);
  ~EngineOnClip();  // stops the engine and joins its thread, then puts the variables back and removes the home
  EngineOnClip(const EngineOnClip&) = delete;
  EngineOnClip& operator=(const EngineOnClip&) = delete;

  // Waits, for a minute at most, until the source runs (the engine has loaded its models and
  // opened the file) or the engine ended; true when the source runs.
  bool WaitUntilRunning() const;
  // The engine's thread ended by itself.
  bool Ended() const;
  const std::filesystem::path& Home() const { return home_.Path(); }

 private:
  movietest::TempFolder home_;
  ScopedVariables variables_;  // put back after the engine has stopped
  std::shared_ptr<const ManualEvent> ended_;
};

}  // namespace qvtest
