/*
 * Writes messages out as chunks with AppendMessageChunks and checks the bytes by position, or
 * feeds them to a ChunkReader and compares the payloads that come back. The chunk size is agreed
 * outside the payload, so the writer's last argument and the reader's current size must match at
 * each point of the stream. The last test hands the reader small limits and input that goes over
 * them.
 */
#include <gtest/gtest.h>

#include "media/rtmp_chunks.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(RtmpChunks, MessagesAreCutAtTheChunkSize) {
  const Bytes small(300, 0x11);
  Bytes out;
  AppendMessageChunks(out, 4, 9, 1, 0x123, small.data(), small.size(), 4096);
  ASSERT_EQ(out.size(), 12u + 300u);
  // The timestamp 0x123 and the length 300 = 0x012C take three bytes each, high byte first; type 9
  // follows, then message stream 1 with its low byte first.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), (Bytes{0x04, 0x00, 0x01, 0x23, 0x00, 0x01, 0x2C, 9, 1, 0, 0, 0}));

  const Bytes large(10000, 0x22);
  out.clear();
  AppendMessageChunks(out, 4, 9, 1, 0, large.data(), large.size(), 4096);
  // 10000 = 4096 + 4096 + 1808, so two one-byte headers (0xC0 | 4) separate the three pieces.
  ASSERT_EQ(out.size(), 12u + 10000u + 2u);
  EXPECT_EQ(out[12 + 4096], 0xC4);
  EXPECT_EQ(out[12 + 4096 + 1 + 4096], 0xC4);
}

TEST(RtmpChunks, LargeTimestampsGoInExtendedFieldsAfterEveryHeader) {
  const Bytes payload(200, 0x33);
  Bytes out;
  AppendMessageChunks(out, 6, 9, 1, 0x01000000, payload.data(), payload.size(), 128);
  // 0x01000000 does not fit in 24 bits, so the field holds 0xFFFFFF and four more bytes carry the
  // time. 200 = 128 + 72 gives one continuation, which repeats those four bytes.
  ASSERT_EQ(out.size(), 12u + 4u + 200u + 1u + 4u);
  EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + 4), (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 16), (Bytes{0x01, 0x00, 0x00, 0x00}));
  const size_t continuation = 16 + 128;
  EXPECT_EQ(out[continuation], 0xC6);
  EXPECT_EQ(Bytes(out.begin() + continuation + 1, out.begin() + continuation + 5), (Bytes{0x01, 0x00, 0x00, 0x00}));

  // Our own reader puts it back together, bytes fed one at a time.
  ChunkReader reader;
  std::vector<RtmpMessage> messages;
  Bytes input;
  for (uint8_t byte : out) {
    input.push_back(byte);
    // Parse returns true on an incomplete chunk and takes what it has used out of the input, which
    // therefore has to live across the calls.
    ASSERT_TRUE(reader.Parse(input, [&](RtmpMessage& m) { messages.push_back(std::move(m)); return true; }));
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].payload, payload);
  EXPECT_TRUE(input.empty());
}

TEST(RtmpChunks, ReassemblyFollowsAChunkSizeChange) {
  const Bytes first(300, 0x44), second(5000, 0x55);
  Bytes wire;
  AppendMessageChunks(wire, 3, 20, 0, 0, first.data(), first.size(), 128);
  const Bytes size4096 = {0, 0, 0x10, 0};
  AppendMessageChunks(wire, 2, 1, 0, 0, size4096.data(), 4, 128);
  AppendMessageChunks(wire, 3, 20, 0, 0, second.data(), second.size(), 4096);
  ChunkReader reader;
  std::vector<RtmpMessage> messages;
  // The handler changes the size in the middle of Parse, before the third message is read; at 128
  // its 4096-byte chunks would be cut wrongly.
  ASSERT_TRUE(reader.Parse(wire, [&](RtmpMessage& m) {
    if (m.type == 1) reader.SetChunkSize(4096);
    messages.push_back(std::move(m));
    return true;
  }));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].payload, first);
  EXPECT_EQ(messages[2].payload, second);
  reader.SetChunkSize(0);
  EXPECT_EQ(reader.ChunkSize(), 1u);
}

TEST(RtmpChunks, AServerCannotMakeUsHoldMoreThanTheLimits) {
  ChunkReader reader({.maxMessageBytes = 1000, .maxChunkStreams = 4, .maxGatheredBytes = 300});
  auto ignore = [](RtmpMessage&) { return true; };
  // A header that announces 16 MB: refused before anything is gathered.
  Bytes huge = {0x03, 0, 0, 0, 0xFF, 0xFF, 0xFF, 20, 0, 0, 0, 0};
  EXPECT_FALSE(reader.Parse(huge, ignore));
  EXPECT_NE(reader.Failure().find("16777215"), std::string::npos);

  // Many chunk streams, each with an unfinished message.
  ChunkReader streams({.maxMessageBytes = 1000, .maxChunkStreams = 4, .maxGatheredBytes = 100000});
  Bytes wire;
  // Seven streams against a limit of 4; their 7 * 128 = 896 bytes stay far below maxGatheredBytes,
  // so only the stream count is exceeded.
  for (uint8_t id = 3; id < 10; ++id) {
    const Bytes part(500, id);
    Bytes message;
    AppendMessageChunks(message, id, 20, 0, 0, part.data(), part.size(), 128);
    wire.insert(wire.end(), message.begin(), message.begin() + 12 + 128);  // the first chunk only
  }
  EXPECT_FALSE(streams.Parse(wire, ignore));

  // Unfinished messages over all streams together.
  Bytes gathered;
  for (uint8_t id = 3; id < 6; ++id) {
    const Bytes part(900, id);
    Bytes message;
    AppendMessageChunks(message, id, 20, 0, 0, part.data(), part.size(), 128);
    gathered.insert(gathered.end(), message.begin(), message.begin() + 12 + 128);
  }
  EXPECT_FALSE(reader.Parse(gathered, ignore));
}

}  // namespace
