// Private to media: RTMP chunking. Outgoing messages are cut into chunks; incoming chunks are
// put back together into messages, with every size taken from the network capped so that a
// broken or hostile server cannot make us hold more than a few megabytes. Used by the live
// session's network thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Appends one message as a type-0 chunk header (12 bytes; chunk stream ids below 64) with the
// payload in pieces of at most chunkSize bytes, each later piece behind a one-byte type-3
// header. A timestamp of 0xFFFFFF or more goes in 4 extra bytes after every header.
void AppendMessageChunks(std::vector<uint8_t>& out, uint32_t chunkStreamId, uint8_t messageType,
                         uint32_t messageStreamId, uint32_t timestamp, const uint8_t* payload, size_t size,
                         size_t chunkSize);

struct RtmpMessage {
  uint32_t chunkStreamId = 0;
  uint8_t type = 0;
  std::vector<uint8_t> payload;
};

struct ChunkReaderLimits {
  size_t maxMessageBytes = 1024 * 1024;      // a server's commands and controls are small
  size_t maxChunkStreams = 32;               // of the 65599 ids a server could open
  size_t maxGatheredBytes = 4 * 1024 * 1024;  // payload held over all streams at once
};

class ChunkReader {
 public:
  explicit ChunkReader(ChunkReaderLimits limits = {}) : limits_(limits) {}

  // Parses whole chunks from the front of input and removes them; an incomplete chunk stays
  // for the next call. Each complete message goes to handle, which returns false to stop
  // parsing (the stream has ended). False when the server broke a limit (Failure says which).
  bool Parse(std::vector<uint8_t>& input, const std::function<bool(RtmpMessage&)>& handle);

  // The incoming chunk size; a Set Chunk Size message changes it (at least 1).
  void SetChunkSize(uint64_t size) { chunkSize_ = size < 1 ? 1 : size; }
  uint64_t ChunkSize() const { return chunkSize_; }
  const std::string& Failure() const { return failure_; }

 private:
  struct ChunkStreamState {
    uint32_t id = 0;
    uint64_t messageLength = 0;
    uint8_t messageType = 0;
    bool extended = false;  // every chunk of this stream carries a 4-byte extended timestamp
    std::vector<uint8_t> payload;
  };
  ChunkStreamState* FindOrAdd(uint32_t id);

  ChunkReaderLimits limits_;
  uint64_t chunkSize_ = 128;
  size_t gathered_ = 0;  // payload bytes held over all streams
  std::vector<ChunkStreamState> streams_;  // in order of first use, never removed
  std::string failure_;
};
