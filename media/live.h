// The live stream: our own RTMP publisher. A LiveSession takes finished pictures and mono
// 48 kHz sound, encodes them to H.264 and AAC on a network thread of its own and publishes
// them as one stream to an RTMP server over TCP, or to an RTMPS server over TLS, until it is
// stopped or the server or the network ends it.
//
// Ownership: the live control holds a session through a shared pointer; the network thread
// is always joined before the session is destroyed; the test tone holds a weak pointer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/recorder.h"
#include "platform/net/net.h"

// The server address and key as the live control has checked and split them.
struct LiveAddress {
  std::string host;       // without scheme, port or path
  std::string app;        // the application path, sent as "app"
  std::string tcUrl;      // scheme://host:port/app
  std::string streamKey;  // sent as the publish name; a secret
  uint32_t port = 1935;
  bool secure = false;    // "rtmps://"
  std::string userPassword;  // the password of a "user:password@" part typed in the address; a secret
};

// Checks a typed server address and stream key (white space around each removed) and splits
// them into out. A key left empty is taken from the address's last path part (with its
// query). A failure's words are for the user. Any thread.
Outcome ParseLiveAddress(const std::string& server, const std::string& key, LiveAddress& out);

// Removes white space from both ends in place.
void TrimSpaces(std::string& text);
// The text with every occurrence of the secret replaced by "****", for logs and messages that
// may carry a server's words or an address. An empty secret changes nothing.
std::string MaskSecret(const std::string& text, const std::string& secret);
// The text with the address's secrets (the stream key, a password typed in the address)
// masked as MaskSecret does.
std::string MaskAddressSecrets(const std::string& text, const LiveAddress& address);

// The waits of a session; tests shorten them.
struct LiveTimings {
  net::Timeouts transport;
  int answerMilliseconds = 12000;  // from C0+C1 to the server's "publish started"
  int goodbyeMilliseconds = 300;   // after FCUnpublish and deleteStream
};

// A picture slot every 1/30 s: a faster source is thinned, a steady one passes whole, and
// after a pause the slots start again at the next picture.
class PicturePacing {
 public:
  // True when the picture at this time (seconds) is to be sent; moves the slot on.
  bool Admit(double seconds);

 private:
  double nextPictureTime_ = -1;  // start of the next slot; -1 before the first picture
};

// One block of mono 48 kHz samples and the time of its first sample.
struct SoundChunk {
  std::vector<int16_t> samples;
  double seconds = 0;
};

// Sound waiting for the network thread; above 3 s it is dropped whole.
class SoundQueue {
 public:
  void Push(const int16_t* samples, size_t count, double seconds);
  // Moves everything queued into out (replaced).
  void TakeAll(std::deque<SoundChunk>& out);
  uint64_t QueuedSamples() const { return queuedSamples_; }

 private:
  std::deque<SoundChunk> chunks_;
  uint64_t queuedSamples_ = 0;
};

class LivePublisher;

class LiveSession {
 public:
  enum State : int32_t { Connecting = 0, Live = 1, Ended = 2 };

  LiveSession();
  ~LiveSession();  // stops the movie, then stops and joins the network thread
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  // Filled by the live control before Start; not changed afterwards.
  LiveAddress address;
  uint32_t width = 1280;
  uint32_t height = 720;
  uint32_t videoBitrate = 3'500'000;
  bool sound = false;
  bool vertical = false;
  LiveTimings timings;

  // Starts the network thread. Called once, by the live control. Raises a Failure when the
  // thread cannot be started.
  void Start();
  // Sets the stop request, wakes the network thread and joins it. Any thread but the
  // network thread; safe to call more than once.
  void Stop();

  // A finished picture (BGRA, rows stride bytes apart) at its time in seconds; copied before
  // it returns. Ignored unless the session is live and the size is the session's. Called on
  // the recorder's picture path.
  void PushPicture(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, double seconds);
  // Mono 48 kHz samples with the time of the first; copied. Ignored unless live with sound.
  // Called on the recorder's sound thread or the test tone's thread.
  void PushSound(const int16_t* samples, size_t count, double seconds);

  // Any thread.
  State CurrentState() const { return static_cast<State>(state_.load()); }
  bool Accepting() const { return accepting_.load(); }
  // Why the session ended; empty while it runs and when it was stopped on request.
  std::string ErrorText() const;
  // Pending pictures that a newer one replaced before the network thread took them.
  uint32_t PicturesLeftOut() const { return picturesLeftOut_.load(); }

 private:
  friend class LivePublisher;
  void Run();  // the network thread's body
  // Ends the stream with a text; the first failure's text stays. Network thread only.
  void Fail(const std::string& text);

  std::thread networkThread_;
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> state_{Connecting};
  std::atomic<bool> accepting_{false};
  std::atomic<uint32_t> picturesLeftOut_{0};
  std::atomic<bool> soundWanted_{false};  // `sound` as the network thread keeps it

  // The picture path's own buffer, filled outside the lock and then swapped
  // with `picture_` under the mutex. Only PushPicture touches it, from one thread at a time.
  std::vector<uint8_t> incoming_;
  // Guards everything from here to the end: the hand-off from the picture path, the sound
  // thread and the tone to the network thread, and the error text the live control reads.
  // Held only to copy or swap, never while encoding or sending.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string error_;
  std::vector<uint8_t> picture_;  // the latest picture, rows packed
  double pictureTime_ = 0;
  bool picturePending_ = false;
  PicturePacing pacing_;
  SoundQueue soundQueue_;

 public:
  // The recorder in live mode that feeds this session: the live control installs its two
  // callbacks (PushPicture, PushSound) and starts it; the engine hands it every picture.
  // Last, so that it goes first when the session is destroyed.
  recorder::Movie movie;
};

// The test tone: 440 Hz at 48 kHz, queued as the session's sound in 10 ms blocks on its own
// clock while the session accepts sound; ends when the session is gone or has ended. Runs on
// a detached thread of its own.
void RunTestTone(std::weak_ptr<LiveSession> session);
