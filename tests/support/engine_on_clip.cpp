/*
 * Points HOME at the private folder before EngineStart, and keeps the event that call returns to
 * tell an engine that ended from one still loading.
 */
#include "tests/support/engine_on_clip.h"

#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "tests/video/media_fixtures.h"

namespace qvtest {

EngineOnClip::EngineOnClip(const std::string& homeName, bool plain) : home_(homeName) {
  variables_.Set("HOME", home_.Path().c_str());
  variables_.Set("XDG_DATA_HOME", nullptr);
  EngineOptions options;
  options.filePath = videotest::Hd720Clip().string();
  options.plain = plain;
  ended_ = EngineStart(options);
}

EngineOnClip::~EngineOnClip() { EngineStop(); }

bool EngineOnClip::WaitUntilRunning() const {
  // 1200 looks 50 ms apart make the minute; an ended engine cuts it short.
  for (int i = 0; i < 1200 && EngineSourceState() != SourceRunning && !Ended(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return EngineSourceState() == SourceRunning;
}

bool EngineOnClip::Ended() const { return ended_->IsSet(); }

}  // namespace qvtest
