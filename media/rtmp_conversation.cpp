// The publisher's side of the RTMP conversation: sending messages in chunks, reading and
// handling the server's messages, and the commands from connect to deleteStream.
#include <cmath>

#include "base/base.h"
#include "media/live_publisher.h"

namespace {

// Chunk streams we send on.
constexpr uint32_t ControlChunkStream = 2;
constexpr uint32_t CommandChunkStream = 3;
// Matches the message stream: publish and metadata go out with streamId_, while the commands on
// chunk stream 3 use message stream 0.
constexpr uint32_t PublishChunkStream = 4;  // publish, metadata and sound

// Message types.
constexpr uint8_t SetChunkSize = 1;
constexpr uint8_t Acknowledgement = 3;
constexpr uint8_t UserControl = 4;
constexpr uint8_t WindowAcknowledgementSize = 5;
constexpr uint8_t DataMessage = 18;
constexpr uint8_t Amf3Command = 17;
constexpr uint8_t Amf0Command = 20;

// Needs at least 4 bytes; callers check the size first.
uint32_t BigEndian32(const std::vector<uint8_t>& bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

void AppendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// Cuts the message into chunks and sends them in one call. The first failure sets sendFailed_,
// logs the reason and fails the session; after that every call returns at once, so callers can
// send several messages in a row without checking each.
void LivePublisher::SendMessage(uint32_t chunkStreamId, uint8_t type, uint32_t messageStreamId, uint32_t timestamp,
                                const std::vector<uint8_t>& payload) {
  if (sendFailed_) return;
  outgoing_.clear();
  AppendMessageChunks(outgoing_, chunkStreamId, type, messageStreamId, timestamp, payload.data(), payload.size(),
                      outChunkSize_);
  if (connection_.Send(outgoing_.data(), outgoing_.size())) return;
  sendFailed_ = true;
  Log("live: sending: %s", connection_.FailureText().c_str());
  // The same failure reads differently to the user before and after the stream went live.
  session_.Fail(session_.state_ == LiveSession::Live ? "The connection was lost." : "Couldn't reach the server.");
}

void LivePublisher::SendControl(uint8_t type, uint32_t value) {
  std::vector<uint8_t> payload;
  AppendBigEndian32(payload, value);
  SendMessage(ControlChunkStream, type, 0, 0, payload);
}

// The shape shared by releaseStream, FCPublish and FCUnpublish: name, transaction, null, stream
// key.
void LivePublisher::SendStreamCommand(const std::string& name, double transaction) {
  std::vector<uint8_t> payload;
  Amf0WriteString(payload, name);
  Amf0WriteNumber(payload, transaction);
  payload.push_back(Amf0NullMarker);
  Amf0WriteString(payload, session_.address.streamKey);
  SendMessage(CommandChunkStream, Amf0Command, 0, 0, payload);
}

// Opens the conversation. Its transaction number 1 is what HandleCommand looks for in the server's
// answer before it sends anything further.
void LivePublisher::SendConnect() {
  const LiveAddress& address = session_.address;
  std::vector<uint8_t> payload;
  Amf0WriteString(payload, "connect");
  Amf0WriteNumber(payload, 1);
  payload.push_back(Amf0ObjectMarker);
  Amf0WriteKey(payload, "app");
  Amf0WriteString(payload, address.app);
  Amf0WriteKey(payload, "type");
  Amf0WriteString(payload, "nonprivate");
  Amf0WriteKey(payload, "flashVer");
  Amf0WriteString(payload, "FMLE/3.0 (compatible; Quillvane)");
  Amf0WriteKey(payload, "tcUrl");
  Amf0WriteString(payload, address.tcUrl);
  Amf0WriteObjectEnd(payload);
  SendMessage(CommandChunkStream, Amf0Command, 0, 0, payload);
}

// Goes out on the stream that createStream returned, so streamId_ has to be set first.
// HandleCommand does not wait for a _result to transaction 5; the outcome comes as an onStatus
// message.
void LivePublisher::SendPublish() {
  std::vector<uint8_t> payload;
  Amf0WriteString(payload, "publish");
  Amf0WriteNumber(payload, 5);
  payload.push_back(Amf0NullMarker);
  Amf0WriteString(payload, session_.address.streamKey);
  Amf0WriteString(payload, "live");
  SendMessage(PublishChunkStream, Amf0Command, streamId_, 0, payload);
}

void LivePublisher::SendMetadata() {
  std::vector<uint8_t> payload;
  Amf0WriteString(payload, "@setDataFrame");
  Amf0WriteString(payload, "onMetaData");
  payload.push_back(Amf0EcmaArrayMarker);
  // The number of entries that follow: six for the picture and the encoder name, five more with
  // sound. It must change with the list below.
  AppendBigEndian32(payload, sound_ ? 11 : 6);
  Amf0WriteNamedNumber(payload, "width", session_.width);
  Amf0WriteNamedNumber(payload, "height", session_.height);
  Amf0WriteNamedNumber(payload, "framerate", 30);
  Amf0WriteNamedNumber(payload, "videocodecid", 7);  // AVC
  // The field is in kilobits per second, so 2500000 is sent as 2500.
  Amf0WriteNamedNumber(payload, "videodatarate", session_.videoBitrate / 1000);
  Amf0WriteKey(payload, "encoder");
  Amf0WriteString(payload, "Quillvane");
  if (sound_) {
    Amf0WriteNamedNumber(payload, "audiocodecid", 10);  // AAC
    Amf0WriteNamedNumber(payload, "audiodatarate", 128);
    Amf0WriteNamedNumber(payload, "audiosamplerate", 48000);
    Amf0WriteNamedNumber(payload, "audiosamplesize", 16);
    Amf0WriteKey(payload, "stereo");
    Amf0WriteFalse(payload);
  }
  Amf0WriteObjectEnd(payload);
  SendMessage(PublishChunkStream, DataMessage, streamId_, 0, payload);
}

// Ends the stream in two steps. The deleteStream command travels on message stream 0 and names the
// stream in its last argument. The server's confirmation arrives later in HandleCommand, which
// sets unpublished_.
void LivePublisher::SendUnpublish() {
  SendStreamCommand("FCUnpublish", 6);
  std::vector<uint8_t> payload;
  Amf0WriteString(payload, "deleteStream");
  Amf0WriteNumber(payload, 7);
  payload.push_back(Amf0NullMarker);
  Amf0WriteNumber(payload, streamId_);
  SendMessage(CommandChunkStream, Amf0Command, 0, 0, payload);
}

// Reads what has arrived, handles each complete message and acknowledges the bytes. False means
// the connection failed or the server broke one of the reader's limits.
bool LivePublisher::ReadMessages(int waitMilliseconds) {
  const size_t before = input_.size();
  if (!connection_.Read(input_, waitMilliseconds)) return false;
  // input_ may still hold part of a chunk from an earlier read, so only the growth is counted.
  bytesReceived_ += input_.size() - before;
  if (session_.state_ != LiveSession::Ended &&
      !reader_.Parse(input_, [this](RtmpMessage& message) { return HandleMessage(message); })) {
    Log("live: %s", reader_.Failure().c_str());
    return false;
  }
  // Runs after parsing, so a window set by a message in this very read already applies. A window
  // of 0 means no acknowledgements.
  if (ackWindow_ != 0 && bytesReceived_ - bytesAcknowledged_ >= ackWindow_) {
    bytesAcknowledged_ = bytesReceived_;
    // Reports the total received so far, not the bytes since the last report; the field carries
    // its low 32 bits.
    SendControl(Acknowledgement, static_cast<uint32_t>(bytesReceived_));
  }
  return true;
}

bool LivePublisher::HandleMessage(RtmpMessage& message) {
  const std::vector<uint8_t>& payload = message.payload;
  switch (message.type) {
    case SetChunkSize:
      // The top bit is not part of the size. A message that is too short gives 0, which the reader
      // raises to 1.
      reader_.SetChunkSize(payload.size() < 4 ? 0 : BigEndian32(payload) & 0x7FFFFFFF);
      break;
    case WindowAcknowledgementSize:
      ackWindow_ = payload.size() < 4 ? 0 : BigEndian32(payload);
      break;
    case UserControl:
      // The answer is event 7 with the four bytes of the request sent back unchanged.
      if (payload.size() >= 6 && payload[0] == 0x00 && payload[1] == 0x06) {  // ping request
        const std::vector<uint8_t> answer = {0x00, 0x07, payload[2], payload[3], payload[4], payload[5]};
        SendMessage(ControlChunkStream, UserControl, 0, 0, answer);
      }
      break;
    case Amf0Command:
      HandleCommand(payload.data(), payload.size());
      break;
    case Amf3Command:
      // One byte comes before the values in this type; what follows is read like an AMF0 command.
      if (!payload.empty()) HandleCommand(payload.data() + 1, payload.size() - 1);
      break;
    default:
      break;  // sound, video, data, Abort, Acknowledgement, Set Peer Bandwidth and the rest
  }
  // False makes the reader stop, so messages left in the buffer are not handled once the session
  // has ended.
  return session_.state_ != LiveSession::Ended;
}

// Drives the start of the stream, each answer triggering the next step: the answer to connect (1)
// sends createStream (4), the answer to that sends publish, and the publish status sends the
// metadata and turns the session live. Answers to other transaction numbers match no branch and
// are ignored.
void LivePublisher::HandleCommand(const uint8_t* bytes, size_t size) {
  std::vector<Amf0Value> values;
  // Reading ends at the first value that cannot be read, which includes the end of the bytes; the
  // values before it are still used.
  for (size_t position = 0;;) {
    Amf0Value value;
    if (!Amf0ReadValue(bytes, size, position, value, 0)) break;
    values.push_back(std::move(value));
  }
  if (values.empty() || values[0].kind != Amf0Value::String) return;
  const std::string& name = values[0].text;
  // -1 stands for a missing number and matches none of the transactions below.
  const double transaction = values.size() >= 2 ? values[1].number : -1;
  // The fourth value, after name, transaction and command object, carries the stream number or the
  // status details. A shorter command gets an empty value.
  const Amf0Value info = values.size() >= 4 ? values[3] : Amf0Value{};

  if (name == "_result" && transaction == 1) {
    SendStreamCommand("releaseStream", 2);
    SendStreamCommand("FCPublish", 3);
    std::vector<uint8_t> payload;
    Amf0WriteString(payload, "createStream");
    Amf0WriteNumber(payload, 4);
    payload.push_back(Amf0NullMarker);
    SendMessage(CommandChunkStream, Amf0Command, 0, 0, payload);
  } else if (name == "_result" && transaction == 4) {
    if (values.size() >= 4 && values[3].kind == Amf0Value::Number) {
      const double id = values[3].number;
      // A stream id from the network is used as a 32-bit field; NaN or one out of range
      // cannot name a stream.
      if (!std::isfinite(id) || id < 0 || id > 4294967295.0) {
        session_.Fail("The server refused the stream (it gave a stream number that is not valid). "
                      "Check the server address and the stream key.");
        return;
      }
      // The range check above comes first because converting a double outside the 32-bit range is
      // undefined.
      streamId_ = static_cast<uint32_t>(id);
    }
    SendPublish();
  } else if (name == "_error" && (transaction == 1 || transaction == 4)) {
    session_.Fail("The server refused the stream" + RefusalDetail(info) +
                  ". Check the server address and the stream key.");
  } else if (name == "onStatus") {
    const std::string code = Amf0FindString(info, "code");
    // Handled before the refusal check, as it is the expected end of a stream.
    if (code == "NetStream.Unpublish.Success") {
      unpublished_ = true;
      return;
    }
    if (code == "NetStream.Publish.Start") {
      // A repeated start status is ignored, so the metadata is not sent twice and an ended session
      // does not come back.
      if (session_.state_ != LiveSession::Connecting) return;
      SendMetadata();
      // Sending the metadata can itself fail the session, and setting Live afterwards would hide
      // that.
      if (session_.state_ == LiveSession::Ended) return;
      session_.state_ = LiveSession::Live;
      // Set last, after the metadata is out and the state is Live.
      session_.accepting_ = true;
      return;
    }
    // Either sign is enough: the level "error", or a code such as NetStream.Publish.BadName. Any
    // other status is ignored.
    const bool refused = Amf0FindString(info, "level") == "error" || code.find("BadName") != std::string::npos ||
                         code.find("Rejected") != std::string::npos || code.find("Denied") != std::string::npos;
    if (refused) session_.Fail("The server refused the stream" + RefusalDetail(info) + ". Check the stream key.");
  }
}

// Gives the server's own words in brackets, ready to be put in the middle of a sentence. The
// description is preferred, then the code; with neither the result is empty and the sentence still
// reads well.
std::string LivePublisher::RefusalDetail(const Amf0Value& info) const {
  std::string words = Amf0FindString(info, "description");
  if (words.empty()) words = Amf0FindString(info, "code");
  if (words.empty()) return {};
  // The server's words may repeat the stream key, which must never reach the window or the log.
  // Bytes that are not UTF-8 become U+FFFD on the way, as a conversion to wide text would do.
  return " (" + MaskAddressSecrets(ToUtf8(FromUtf8(words)), session_.address) + ")";
}
