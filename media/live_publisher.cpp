// The network thread of a live session, top to bottom: connect, encoders, RTMP handshake,
// the command conversation up to publishing, the send loop, the goodbye and the clean-up.
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "base/base.h"
#include "media/live_publisher.h"

namespace {

constexpr size_t HandshakeBlock = 1536;           // C1, S1, S2
constexpr size_t ServerHandshake = 1 + 2 * HandshakeBlock;  // S0 + S1 + S2
constexpr int HandshakeWaitMilliseconds = 100;
constexpr auto SendLoopWait = std::chrono::milliseconds(10);

const char* const NoAnswerText = "The server didn't answer. Check the server address and the stream key.";

}  // namespace

void LivePublisher::Run() {
  if (Connect() && OpenEncoders()) {
    const double deadline = NowMilliseconds() + session_.timings.answerMilliseconds;
    if (ExchangeHandshake(deadline) && WaitUntilPublishing(deadline)) StreamUntilStopped();
  }
  session_.accepting_ = false;
  session_.state_ = LiveSession::Ended;
  connection_.Close();
  videoEncoder_.reset();
  audioEncoder_.reset();
}

bool LivePublisher::Connect() {
  const LiveAddress& address = session_.address;
  if (connection_.Connect(address.host, static_cast<int>(address.port), address.secure, session_.timings.transport))
    return true;
  Log("live: connection: %s", MaskAddressSecrets(connection_.FailureText(), address).c_str());
  session_.Fail(address.secure
                    ? "Couldn't reach the server, or its secure connection was refused. Check the server address."
                    : "Couldn't reach the server. Check the server address.");
  return false;
}

bool LivePublisher::ExchangeHandshake(double deadline) {
  // C0 (version 3) and C1: time and zero fields 0, then bytes the server echoes back.
  std::vector<uint8_t> hello(1 + HandshakeBlock, 0);
  hello[0] = 3;
  std::mt19937 random(std::random_device{}());
  for (size_t i = 9; i < hello.size(); ++i) hello[i] = static_cast<uint8_t>(random());
  bool ok = connection_.Send(hello.data(), hello.size());
  while (ok && !session_.stop_ && input_.size() < ServerHandshake && NowMilliseconds() < deadline)
    ok = connection_.Read(input_, HandshakeWaitMilliseconds);
  if (session_.stop_) return false;
  if (input_.size() < ServerHandshake) {
    session_.Fail(NoAnswerText);
    return false;
  }
  // C2 is S1 echoed; S0's version and S2 are not looked at.
  const std::vector<uint8_t> echo(input_.begin() + 1, input_.begin() + 1 + HandshakeBlock);
  input_.erase(input_.begin(), input_.begin() + ServerHandshake);
  if (!connection_.Send(echo.data(), echo.size())) {
    session_.Fail("Couldn't reach the server.");
    return false;
  }
  return true;
}

bool LivePublisher::WaitUntilPublishing(double deadline) {
  SendControl(1, static_cast<uint32_t>(outChunkSize_));  // Set Chunk Size
  reader_ = ChunkReader();
  SendConnect();
  // The answers drive the rest: releaseStream, FCPublish, createStream, publish, metadata.
  while (!session_.stop_ && session_.state_ == LiveSession::Connecting) {
    if (!ReadMessages(HandshakeWaitMilliseconds)) session_.Fail("The server closed the connection. Check the stream key.");
    else if (NowMilliseconds() >= deadline) session_.Fail(NoAnswerText);
  }
  return session_.state_ == LiveSession::Live;
}

void LivePublisher::StreamUntilStopped() {
  std::vector<uint8_t> picture;  // alternates with the session's buffer; nothing is copied
  std::deque<SoundChunk> sound;
  while (!session_.stop_ && session_.state_ == LiveSession::Live) {
    bool havePicture = false;
    double pictureTime = 0;
    {
      std::unique_lock lock(session_.mutex_);
      session_.wake_.wait_for(lock, SendLoopWait, [&] {
        return session_.picturePending_ || session_.soundQueue_.QueuedSamples() > 0 || session_.stop_;
      });
      if (session_.picturePending_) {
        picture.swap(session_.picture_);
        pictureTime = session_.pictureTime_;
        session_.picturePending_ = false;
        havePicture = true;
      }
      session_.soundQueue_.TakeAll(sound);
    }
    SendSound(sound);
    if (havePicture && !SendPicture(picture, pictureTime)) {
      session_.Fail("This computer's video encoder stopped.");
      break;
    }
    if (session_.state_ == LiveSession::Live && !ReadMessages(0)) session_.Fail("The server ended the stream.");
  }
  if (session_.state_ == LiveSession::Live) {
    SendUnpublish();
    // The server's answer to the end is read before the connection ends: left unread in a
    // relay between (a TLS terminator in front of the server), the relay's close would reach
    // the server as a reset, which it logs as an error. Then the connection ends the polite
    // way; what the server still says is dropped unread, so the user's stop stays a clean end.
    const double until = NowMilliseconds() + session_.timings.goodbyeMilliseconds;
    for (double left = session_.timings.goodbyeMilliseconds; !unpublished_ && left > 0; left = until - NowMilliseconds())
      if (!ReadMessages(static_cast<int>(std::ceil(left)))) break;
    connection_.Finish(session_.timings.goodbyeMilliseconds);
  }
}
