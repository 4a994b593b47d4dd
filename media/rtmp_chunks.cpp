/*
 * Converts between whole RTMP messages and the chunks that carry them. Sending is stateless: a
 * message is appended to a buffer as one full header and payload pieces with short headers between
 * them. Receiving keeps state per chunk stream, because later headers leave out fields that repeat
 * and messages of different streams may interleave. Parse consumes whole chunks from the front of
 * the buffer, gathers each stream's payload until its announced length is reached and then hands
 * the message over. The handler may change the chunk size, which counts from the next chunk on.
 */
#include "media/rtmp_chunks.h"

#include <algorithm>

namespace {

constexpr uint32_t ExtendedTimestampMark = 0xFFFFFF;

void AppendBigEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t BigEndian(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

// chunkSize must be at least 1, as it is a divisor and the step of the loop.
void AppendMessageChunks(std::vector<uint8_t>& out, uint32_t chunkStreamId, uint8_t messageType,
                         uint32_t messageStreamId, uint32_t timestamp, const uint8_t* payload, size_t size,
                         size_t chunkSize) {
  const bool extended = timestamp >= ExtendedTimestampMark;
  // An empty message still takes one header. 300 bytes at a chunk size of 128 make 3 chunks.
  const size_t chunks = size == 0 ? 1 : (size + chunkSize - 1) / chunkSize;
  out.reserve(out.size() + size + 5 * chunks + 16);
  out.push_back(static_cast<uint8_t>(chunkStreamId & 0x3F));
  AppendBigEndian(out, extended ? ExtendedTimestampMark : timestamp, 3);
  AppendBigEndian(out, size, 3);
  out.push_back(messageType);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(messageStreamId >> (8 * i)));  // little-endian
  if (extended) AppendBigEndian(out, timestamp, 4);
  for (size_t done = 0; done < size;) {
    if (done > 0) {
      out.push_back(static_cast<uint8_t>(0xC0 | (chunkStreamId & 0x3F)));
      if (extended) AppendBigEndian(out, timestamp, 4);
    }
    const size_t piece = std::min(chunkSize, size - done);
    out.insert(out.end(), payload + done, payload + done + piece);
    done += piece;
  }
}

// The pointer holds only until another stream is added, which may move the vector's storage.
ChunkReader::ChunkStreamState* ChunkReader::FindOrAdd(uint32_t id) {
  for (ChunkStreamState& stream : streams_)
    if (stream.id == id) return &stream;
  if (streams_.size() >= limits_.maxChunkStreams) {
    failure_ = "the server used more than " + std::to_string(limits_.maxChunkStreams) + " chunk streams";
    return nullptr;
  }
  streams_.push_back({});
  streams_.back().id = id;
  return &streams_.back();
}

bool ChunkReader::Parse(std::vector<uint8_t>& input, const std::function<bool(RtmpMessage&)>& handle) {
  static constexpr size_t MessageHeaderSize[4] = {11, 7, 3, 0};
  size_t at = 0;  // bytes of input used; removed once at the end
  bool ok = true;
  bool going = true;
  while (going && at < input.size()) {
    const uint8_t* p = input.data() + at;
    const size_t left = input.size() - at;
    const int format = p[0] >> 6;
    uint32_t id = p[0] & 0x3F;
    size_t header = 1;
    if (id == 0) header = 2;
    if (id == 1) header = 3;
    if (left < header) break;
    // Ids from 64 up don't fit the first byte. A marker of 0 with next byte 10 means 74; a marker
    // of 1 with bytes 2 and 1 means 2 + 256 + 64 = 322.
    if (id == 0) id = p[1] + 64u;
    else if (id == 1) id = p[1] + p[2] * 256u + 64u;
    const uint8_t* message = p + header;
    header += MessageHeaderSize[format];
    if (left < header) break;

    ChunkStreamState* stream = FindOrAdd(id);
    if (!stream) { ok = false; break; }
    // The header is applied only once the whole chunk is here, so a partial one changes nothing.
    bool extended = stream->extended;
    uint64_t length = stream->messageLength;
    uint8_t type = stream->messageType;
    // Shorter header formats keep what the stream's last header said: format 2 brings only a
    // timestamp field, format 3 nothing.
    if (format <= 2) extended = BigEndian(message, 3) == ExtendedTimestampMark;
    if (format <= 1) {
      length = BigEndian(message + 3, 3);
      type = message[6];
    }
    if (extended) header += 4;
    if (left < header) break;
    if (length > limits_.maxMessageBytes) {
      failure_ = "the server sent a message of " + std::to_string(length) + " bytes";
      ok = false;
      break;
    }
    stream->extended = extended;
    stream->messageLength = length;
    stream->messageType = type;
    // A new header may announce less than is already gathered. That payload is discarded, or the
    // subtraction below would wrap around.
    if (stream->payload.size() > length) {
      gathered_ -= stream->payload.size();
      stream->payload.clear();
    }
    // The rest of the message or one full chunk: a length of 300 at chunk size 128 arrives as 128,
    // 128 and 44.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length - stream->payload.size(), chunkSize_));
    // `at` still points before this chunk's header, so the next call reads the same header again
    // and arrives at the same state.
    if (left - header < n) break;
    // Checked before the bytes are stored, so the total over all streams never passes the limit.
    if (gathered_ + n > limits_.maxGatheredBytes) {
      failure_ = "the server's unfinished messages passed " + std::to_string(limits_.maxGatheredBytes) + " bytes";
      ok = false;
      break;
    }
    stream->payload.insert(stream->payload.end(), p + header, p + header + n);
    gathered_ += n;
    at += header + n;

    // Also true at once for a message of length 0.
    if (stream->payload.size() == length) {
      RtmpMessage complete{id, type, std::move(stream->payload)};
      stream->payload.clear();
      // The bytes stop counting before the handler runs, since the message now owns them.
      gathered_ -= complete.payload.size();
      going = handle(complete);  // may change the chunk size for the next chunk
    }
  }
  // Runs after a failure or a stop as well, so chunks already handled are never parsed twice.
  input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(at));
  return ok;
}
