// The one live stream of the process: starting it from a typed address and key, watching its
// state, and ending it on a detached thread so that no caller waits for the network.
#include <thread>

#include "engine/engine_object.h"
#include "media/live.h"
#include "platform/core/jobs.h"

namespace {

constexpr uint32_t LiveBitrate = 3'500'000;

// Copies the pointer under the lock, so the caller's session stays alive even if EngineStopLive
// empties the slot a moment later.
std::shared_ptr<LiveSession> CurrentLiveSession() {
  RecordingResultState& state = RecordingResult();
  std::lock_guard lock(state.mutex);
  return state.currentLiveSession;
}

}  // namespace

// Ends any earlier stream, then builds the new session completely before putting it in the shared
// slot. The other functions therefore never see a half-made session, and a failed start leaves the
// slot empty with the reason in error.
bool EngineStartLive(const std::string& server, const std::string& key, const std::string& microphoneId,
                     std::string& error) {
  EngineStopLive();
  auto session = std::make_shared<LiveSession>();
  const bool vertical = Atomics().vertical;
  session->vertical = vertical;
  session->width = vertical ? recorder::TallLiveWidth : recorder::WideWidth;
  session->height = vertical ? recorder::TallLiveHeight : recorder::WideHeight;
  // The movie lives inside the session, so its callbacks never outlive it.
  LiveSession* target = session.get();
  // The callbacks hold a plain pointer: a shared one would make the session own itself through its
  // movie, and it would never be destroyed.
  session->movie.SetLiveCallbacks(
      [target](const uint8_t* picture, uint32_t width, uint32_t height, uint32_t stride, double seconds) {
        target->PushPicture(picture, width, height, stride, seconds);
      },
      [target](const int16_t* samples, size_t count, double seconds) { target->PushSound(samples, count, seconds); });
  const bool testTone = microphoneId == TestToneMicrophone;
  session->movie.StartLive(session->width, session->height, microphoneId, !testTone, vertical ? recorder::WideWidth : 0,
                           vertical ? recorder::WideHeight : 0);
  const bool movieSound = session->movie.HasSound();

  LiveAddress address;
  // The movie is already running here, so a bad address has to stop it before the session is
  // dropped.
  if (const Outcome parsed = ParseLiveAddress(server, key, address); !parsed.Ok()) {
    error = parsed.Why();
    session->movie.Stop();
    return false;
  }
  session->address = address;
  session->videoBitrate = LiveBitrate;
  session->sound = movieSound || testTone;
  session->Start();
  // The tone job gets a weak reference, so holding it does not keep an ended session alive.
  if (testTone) StartJob("live tone", RunTestTone, std::weak_ptr<LiveSession>(session));
  Log("live: connecting%s, sound %s", vertical ? " (vertical)" : "", movieSound ? "yes" : "no");

  RecordingResultState& state = RecordingResult();
  std::lock_guard lock(state.mutex);
  state.currentLiveSession = std::move(session);
  return true;
}

void EngineStopLive() {
  std::shared_ptr<LiveSession> session;
  {
    RecordingResultState& state = RecordingResult();
    std::lock_guard lock(state.mutex);
    // Moving empties the slot under the lock, so of two callers at once only one gets the session
    // and the other returns below.
    session = std::move(state.currentLiveSession);
  }
  if (!session) return;
  // The movie stops before the session it feeds. The lambda is mutable because it gives up its own
  // reference at the end.
  StartJob("live end", [session = std::move(session)]() mutable {
    session->movie.Stop();
    session->Stop();  // the network thread unpublishes and closes
    Log("live: ended, %u pictures left out", session->PicturesLeftOut());
    session.reset();  // the last reference destroys the session here
  });
}

// Also cleans up: on finding an ended session it hands out the error text, removes the session and
// returns LiveStoppedByItself. The next call finds the slot empty and returns LiveNone, so a
// regular caller learns of the end once.
LiveState EngineGetLiveState(std::string& error) {
  // The session last reported live, so "live: live" is logged once per session.
  static std::mutex reportedMutex;
  // Weak, so remembering the last reported session does not delay its destruction.
  static std::weak_ptr<LiveSession> reportedLive;
  const std::shared_ptr<LiveSession> session = CurrentLiveSession();
  if (!session) return LiveNone;
  switch (session->CurrentState()) {
    case LiveSession::Connecting:
      return LiveConnecting;
    case LiveSession::Live: {
      std::lock_guard lock(reportedMutex);
      if (reportedLive.lock() != session) {
        reportedLive = session;
        Log("live: live");
      }
      return LiveOnAir;
    }
    case LiveSession::Ended:
      break;
  }
  error = session->ErrorText();
  Log("live: stopped by itself: %s", error.c_str());
  EngineStopLive();
  return LiveStoppedByItself;
}

// Leaves microphoneName untouched when it returns false; a microphone without a name is given a
// general wording.
bool EngineGetLiveSound(std::string& microphoneName) {
  const std::shared_ptr<LiveSession> session = CurrentLiveSession();
  if (!session || !session->movie.HasSound()) return false;
  microphoneName = session->movie.MicrophoneName().empty() ? "the microphone" : session->movie.MicrophoneName();
  return true;
}

uint32_t EngineGetLivePicturesLeftOut() {
  const std::shared_ptr<LiveSession> session = CurrentLiveSession();
  return session ? session->PicturesLeftOut() : 0;
}
