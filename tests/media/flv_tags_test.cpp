#include <gtest/gtest.h>

#include "media/flv_tags.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Nv12, KnownColoursConvertWithTheIntegerFormulas) {
  struct Case {
    const char* name;
    uint8_t b, g, r;
    uint8_t y, u, v;
  };
  const Case cases[] = {
      {"white", 255, 255, 255, 235, 127, 128},  // the sum rounds toward minus infinity
      {"black", 0, 0, 0, 16, 128, 128},
      {"red", 0, 0, 255, 63, 102, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes picture;
    for (int i = 0; i < 4 * 2; ++i) picture.insert(picture.end(), {c.b, c.g, c.r, 0});
    Bytes nv12;
    BgraToNv12(picture.data(), 4, 2, nv12);
    ASSERT_EQ(nv12.size(), 12u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(nv12[i], c.y);
    for (int i = 8; i < 12; i += 2) {
      EXPECT_EQ(nv12[i], c.u);
      EXPECT_EQ(nv12[i + 1], c.v);
    }
  }
}

TEST(AvcTags, AKeyFramePacketGivesTheSequenceHeaderAndOneSlice) {
  const Bytes packet = {0, 0, 0, 1, 0x09, 0xF0,                    // access unit delimiter
                        0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC,  // SPS
                        0, 0, 1, 0x68, 0xEE, 0x3C,                 // PPS
                        0, 0, 1, 0x65, 0x88, 0x84};                // IDR slice
  const std::vector<NalUnit> units = SplitNalUnits(packet.data(), packet.size());
  ASSERT_EQ(units.size(), 4u);
  const AvcPacketParts parts = FindAvcParts(units);
  ASSERT_TRUE(parts.sps && parts.pps);
  EXPECT_TRUE(parts.keyFrame);
  Bytes header;
  BuildAvcSequenceHeader(header, *parts.sps, *parts.pps);
  EXPECT_EQ(header, (Bytes{0x17, 0x00, 0, 0, 0, 0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0, 5, 0x67, 0x64, 0x00, 0x1F, 0xAC,
                           0x01, 0, 3, 0x68, 0xEE, 0x3C}));
  Bytes tag;
  BuildAvcVideoTag(tag, units, parts.keyFrame);
  EXPECT_EQ(tag, (Bytes{0x17, 0x01, 0, 0, 0, 0, 0, 0, 3, 0x65, 0x88, 0x84}));
}

TEST(AvcTags, StartCodesOfBothLengthsSplitWithoutTrailingZeros) {
  const Bytes packet = {0xAA, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x41, 0x9B, 0x01};
  const std::vector<NalUnit> units = SplitNalUnits(packet.data(), packet.size());
  ASSERT_EQ(units.size(), 2u);  // the byte before the first start code belongs to none
  EXPECT_EQ(Bytes(units[0].data, units[0].data + units[0].size), (Bytes{0x41, 0x9A}));
  EXPECT_EQ(Bytes(units[1].data, units[1].data + units[1].size), (Bytes{0x41, 0x9B, 0x01}));
  Bytes tag;
  BuildAvcVideoTag(tag, units, FindAvcParts(units).keyFrame);
  EXPECT_EQ(tag[0], 0x27);  // not a key frame
  // A three-byte SPS is too short for the configuration record.
  const Bytes shortSps = {0, 0, 1, 0x67, 0x64, 0x1F, 0, 0, 1, 0x68, 0xEE};
  const std::vector<NalUnit> shortUnits = SplitNalUnits(shortSps.data(), shortSps.size());
  EXPECT_EQ(FindAvcParts(shortUnits).sps->size, 3u);
}

TEST(AudioTags, AacTagAndTimestamps) {
  Bytes tag;
  const Bytes frame = {0x21, 0x10};
  BuildAacAudioTag(tag, frame);
  EXPECT_EQ(tag, (Bytes{0xAF, 0x01, 0x21, 0x10}));
  EXPECT_EQ(StreamTimestamp(10.0, 10.0), 0u);
  EXPECT_EQ(StreamTimestamp(9.5, 10.0), 0u);  // older than the base
  EXPECT_EQ(StreamTimestamp(11.2345, 10.0), 1234u);
  EXPECT_EQ(StreamTimestamp(1e9, 0.0), 4'000'000'000u);
}

}  // namespace
