// The reader of the relay's messages: what is taken, and what is refused before it is used.
#include <gtest/gtest.h>

#include "remote/remote.h"

namespace {

// One reader fills one PhoneCommand for every type of message, so each step below also shows which
// optional fields stay empty.
TEST(PhoneMessageReaderTest, ReadsEachCommandWithItsFields) {
  RelayMessage m = ReadRelayMessage(
      R"({"t":"msg","from":"c1","data":{"t":"hello","key":"K","name":"Ann's phone","device":"D"}})");
  ASSERT_EQ(m.kind, RelayMessage::FromPhone);
  EXPECT_EQ(m.connection, "c1");
  EXPECT_EQ(m.command.type, PhoneCommandType::Hello);
  EXPECT_EQ(m.command.key, "K");
  EXPECT_EQ(m.command.name, "Ann's phone");
  EXPECT_EQ(m.command.device, "D");

  m = ReadRelayMessage(R"({"t":"msg","from":"c1","data":{"t":"toggle","name":"bodyless","on":true}})");
  EXPECT_EQ(m.command.type, PhoneCommandType::Toggle);
  EXPECT_EQ(m.command.on, std::optional<bool>(true));
  // The switch is taken from a JSON boolean and not from 1. An empty value lets a handler tell
  // "not given" from "off".
  m = ReadRelayMessage(R"({"t":"msg","from":"c1","data":{"t":"toggle","name":"bodyless","on":1}})");
  EXPECT_FALSE(m.command.on.has_value());

  // The JSON type of "value" decides where it goes: 1.25 fills the number and leaves the text
  // empty, "glam" does the reverse.
  m = ReadRelayMessage(R"({"t":"msg","from":"c1","data":{"t":"set","id":"size","value":1.25}})");
  EXPECT_EQ(m.command.type, PhoneCommandType::Set);
  EXPECT_EQ(m.command.id, "size");
  EXPECT_EQ(m.command.number, std::optional<double>(1.25));
  EXPECT_FALSE(m.command.text.has_value());
  m = ReadRelayMessage(R"({"t":"msg","from":"c1","data":{"t":"set","id":"look","value":"glam"}})");
  EXPECT_EQ(m.command.text, std::optional<std::string>("glam"));
  EXPECT_FALSE(m.command.number.has_value());

  m = ReadRelayMessage(R"({"t":"msg","from":"c1","data":{"t":"addFace","jpeg":"/9j/"}})");
  EXPECT_EQ(m.command.type, PhoneCommandType::AddFace);
  EXPECT_EQ(m.command.jpeg, "/9j/");

  // An unknown type such as "dance" is still a message from a phone. It reads as Other and keeps
  // its word in typeName, so it can be named in the log.
  const std::pair<const char*, PhoneCommandType> ids[] = {
      {"scene", PhoneCommandType::Scene},     {"face", PhoneCommandType::Face},
      {"filter", PhoneCommandType::Filter},   {"removeFace", PhoneCommandType::RemoveFace},
      {"clear", PhoneCommandType::Clear},     {"dance", PhoneCommandType::Other},
  };
  for (const auto& [t, type] : ids) {
    m = ReadRelayMessage(std::string(R"({"t":"msg","from":"c9","data":{"t":")") + t + R"(","id":"x"}})");
    EXPECT_EQ(m.kind, RelayMessage::FromPhone) << t;
    EXPECT_EQ(m.command.type, type) << t;
    EXPECT_EQ(m.command.typeName, t);
  }
}

// A close needs an id, since without one there is no connection to forget. News of an opened
// connection is ignored; a phone makes itself known by its hello.
TEST(PhoneMessageReaderTest, TheRelaysNewsOfAClosedConnection) {
  RelayMessage m = ReadRelayMessage(R"({"t":"phone","event":"close","id":"c7"})");
  EXPECT_EQ(m.kind, RelayMessage::PhoneClosed);
  EXPECT_EQ(m.connection, "c7");
  EXPECT_EQ(ReadRelayMessage(R"({"t":"phone","event":"open","id":"c7"})").kind, RelayMessage::Ignored);
  EXPECT_EQ(ReadRelayMessage(R"({"t":"phone","event":"close"})").kind, RelayMessage::Ignored);
}

// Each case must end as Ignored, whether the text is no JSON, is JSON of the wrong shape, or lacks
// a usable sender or data object.
TEST(PhoneMessageReaderTest, IgnoresWhatIsNoMessageOfTheRelay) {
  const char* cases[] = {
      "pong",
      "",
      "[1,2]",
      R"("msg")",
      R"({"t":"msg","data":{"t":"clear"}})",               // no sender
      R"({"t":"msg","from":"","data":{"t":"clear"}})",     // empty sender
      R"({"t":"msg","from":5,"data":{"t":"clear"}})",      // a sender of the wrong kind
      R"({"t":"msg","from":"c1","data":"clear"})",         // data not an object
      R"({"t":"msg","from":"c1"})",
      R"({"t":"other","from":"c1","data":{"t":"clear"}})",
      R"({"t":"msg","from":"c1","data":{"t":"clear"})",   // cut short
  };
  for (const char* text : cases) EXPECT_EQ(ReadRelayMessage(text).kind, RelayMessage::Ignored) << text;
}

TEST(PhoneMessageReaderTest, FieldsOverTheirLimitsNameNothing) {
  // One byte over the limit is enough to empty a field. An emptied id leaves the message standing,
  // but an emptied sender makes the whole message Ignored, because nobody could be answered.
  const std::string longId(MaxPhoneFieldBytes + 1, 'a');
  RelayMessage m = ReadRelayMessage(R"({"t":"msg","from":"c1","data":{"t":"scene","id":")" + longId + "\"}}");
  ASSERT_EQ(m.kind, RelayMessage::FromPhone);
  EXPECT_EQ(m.command.id, "");
  m = ReadRelayMessage(R"({"t":"msg","from":")" + longId + R"(","data":{"t":"clear"}})");
  EXPECT_EQ(m.kind, RelayMessage::Ignored);
  // Numbers that JSON cannot carry never come out as numbers.
  m = ReadRelayMessage(R"({"t":"msg","from":"c1","data":{"t":"set","id":"size","value":1e999}})");
  // 1e999 follows JSON's grammar but is beyond the largest double, about 1.8e308, so the optional
  // stays empty instead of holding infinity.
  EXPECT_FALSE(m.command.number.has_value());
}

TEST(PhoneMessageReaderTest, AMessageOverThreeMebibytesIsNotRead) {
  // The filler is sized from head and tail so that the whole text is exactly MaxRelayMessageBytes,
  // which is still read: the limit is inclusive.
  const std::string head = R"({"t":"msg","from":"c1","data":{"t":"addFace","jpeg":")";
  const std::string tail = "\"}}";
  std::string text = head + std::string(MaxRelayMessageBytes - head.size() - tail.size(), 'A') + tail;
  ASSERT_EQ(text.size(), MaxRelayMessageBytes);
  EXPECT_EQ(ReadRelayMessage(text).kind, RelayMessage::FromPhone);  // read, though its photo is over its own cap
  // The extra byte goes inside the photo's string, so the JSON stays well formed and its length is
  // the one reason left to ignore it.
  text.insert(head.size(), "A");
  EXPECT_EQ(ReadRelayMessage(text).kind, RelayMessage::Ignored);
}

}  // namespace
