// Private to media: the network thread's side of a LiveSession: the connection, the RTMP
// conversation and chunking, the encoders and the tags. Everything here runs on that one
// thread; it reaches the session's shared fields only through the session's mutex and atomics.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "media/amf0.h"
#include "media/live.h"
#include "media/live_encoders.h"
#include "media/rtmp_chunks.h"
#include "platform/net/net.h"

class LivePublisher {
 public:
  explicit LivePublisher(LiveSession& session) : session_(session), sound_(session.sound) {}
  // Connects, publishes, streams until stopped or ended, then releases everything.
  void Run();

 private:
  // Connection and handshake.
  bool Connect();
  bool ExchangeHandshake(double deadline);
  bool WaitUntilPublishing(double deadline);
  void StreamUntilStopped();

  // RTMP messages (rtmp_conversation.cpp).
  void SendMessage(uint32_t chunkStreamId, uint8_t type, uint32_t messageStreamId, uint32_t timestamp,
                   const std::vector<uint8_t>& payload);
  void SendControl(uint8_t type, uint32_t value);
  void SendStreamCommand(const std::string& name, double transaction);
  void SendConnect();
  void SendPublish();
  void SendMetadata();
  void SendUnpublish();
  // Reads what arrives within the wait and handles every complete message; false only when
  // reading failed or the server broke a limit.
  bool ReadMessages(int waitMilliseconds);
  bool HandleMessage(RtmpMessage& message);  // false once the stream has ended
  void HandleCommand(const uint8_t* bytes, size_t size);
  std::string RefusalDetail(const Amf0Value& info) const;

  // Pictures and sound (live_media.cpp).
  bool OpenEncoders();
  void SendSound(std::deque<SoundChunk>& chunks);
  bool SendPicture(const std::vector<uint8_t>& picture, double seconds);
  void SendVideoPacket(const EncodedPacket& packet);
  uint32_t TimestampOf(int64_t sampleTime);

  LiveSession& session_;
  bool sound_;
  net::Connection connection_;
  std::vector<uint8_t> input_;  // received (decrypted) bytes not yet parsed
  uint64_t bytesReceived_ = 0;
  uint64_t bytesAcknowledged_ = 0;
  uint64_t ackWindow_ = 0;
  uint64_t outChunkSize_ = 4096;
  uint32_t streamId_ = 1;  // until the server answers createStream
  ChunkReader reader_;
  bool sendFailed_ = false;  // every later send is skipped
  bool unpublished_ = false;  // the server has answered the stream's end
  std::vector<uint8_t> outgoing_;

  double timeBase_ = -1;  // seconds of the first encoded packet
  std::unique_ptr<LiveEncoder> videoEncoder_;
  std::unique_ptr<LiveEncoder> audioEncoder_;  // none without sound
  bool videoHeaderSent_ = false;
  bool audioHeaderSent_ = false;
  std::vector<uint8_t> nv12_;
  std::vector<uint8_t> tag_;
  std::vector<EncodedPacket> packets_;
  std::vector<int16_t> pcm_;  // sound waiting for a whole AAC frame
  double audioTime_ = 0;      // time of the first sample in pcm_
};
