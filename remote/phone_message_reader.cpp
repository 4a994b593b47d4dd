// The reader of the relay's messages. They come from the network, so the size is capped
// before anything is parsed, and each field is taken only in its kind and within its limit.
#include <cmath>

#include "base/base.h"
#include "remote/remote.h"

namespace {

// A text member within its limit; a longer one reads as empty and so names nothing.
std::string LimitedText(const JsonValue& object, const char* name, size_t maxBytes = MaxPhoneFieldBytes) {
  const JsonValue* member = JsonFindMember(object, name);
  // A missing member, one of another kind and one over the limit all give the same empty text, so
  // callers need a single test.
  if (!member || member->kind != JsonValue::String || member->text.size() > maxBytes) return {};
  return member->text;
}

// The match is exact, case included. An unknown name becomes Other, which HandleRelayMessage lets
// pass without an action.
PhoneCommandType CommandType(std::string_view t) {
  struct Name {
    std::string_view text;
    PhoneCommandType type;
  };
  static constexpr Name Names[] = {
      {"hello", PhoneCommandType::Hello},   {"scene", PhoneCommandType::Scene},
      {"face", PhoneCommandType::Face},     {"filter", PhoneCommandType::Filter},
      {"toggle", PhoneCommandType::Toggle}, {"clear", PhoneCommandType::Clear},
      {"set", PhoneCommandType::Set},       {"addFace", PhoneCommandType::AddFace},
      {"removeFace", PhoneCommandType::RemoveFace},
  };
  for (const Name& name : Names)
    if (name.text == t) return name.type;
  return PhoneCommandType::Other;
}

// The type is read first because it decides which fields are looked at; the rest keep their
// defaults, even if the phone sent them.
PhoneCommand ReadPhoneCommand(const JsonValue& data) {
  PhoneCommand command;
  command.typeName = LimitedText(data, "t");
  command.type = CommandType(command.typeName);
  switch (command.type) {
    case PhoneCommandType::Hello:
      command.key = LimitedText(data, "key");
      command.name = LimitedText(data, "name");
      command.device = LimitedText(data, "device");
      break;
    case PhoneCommandType::Toggle:
      command.name = LimitedText(data, "name");
      // Stays unset unless the member is a true JSON boolean: with "on":1 the toggle is ignored
      // instead of being read as off.
      if (const JsonValue* on = JsonFindMember(data, "on"); on && on->kind == JsonValue::Bool) command.on = on->flag;
      break;
    case PhoneCommandType::Set:
      command.id = LimitedText(data, "id");
      if (const JsonValue* value = JsonFindMember(data, "value")) {
        // At most one of number and text is set. An infinite number sets neither, so a slider
        // never gets one to clamp.
        if (value->kind == JsonValue::Number && std::isfinite(value->number)) command.number = value->number;
        else if (value->kind == JsonValue::String && value->text.size() <= MaxPhoneFieldBytes) command.text = value->text;
      }
      break;
    // A photo needs a far larger limit than other fields. One beyond it reads as empty, which
    // Base64Decode refuses, so the phone still gets an error message.
    case PhoneCommandType::AddFace: command.jpeg = LimitedText(data, "jpeg", MaxPhonePhotoBase64); break;
    default: command.id = LimitedText(data, "id"); break;
  }
  return command;
}

}  // namespace

// Knows two shapes: "phone", the relay's own news of a connection, and "msg", which wraps a
// phone's command in "data". Whatever fails a test returns with kind at its default.
RelayMessage ReadRelayMessage(std::string_view text) {
  RelayMessage message;
  if (text.size() > MaxRelayMessageBytes) return message;
  const std::string copy(text);  // the reader wants the text ended by a NUL
  const char* cursor = copy.c_str();
  JsonValue root;
  if (!ParseJson(cursor, root) || root.kind != JsonValue::Object) return message;
  const std::string t = LimitedText(root, "t");
  if (t == "phone") {
    message.connection = LimitedText(root, "id");
    // Only a close that names its connection counts; other events leave kind unset.
    if (LimitedText(root, "event") == "close" && !message.connection.empty()) message.kind = RelayMessage::PhoneClosed;
    return message;
  }
  if (t != "msg") return message;
  message.connection = LimitedText(root, "from");
  const JsonValue* data = JsonFindMember(root, "data");
  if (message.connection.empty() || !data || data->kind != JsonValue::Object) return message;
  // Set after sender and data have passed, so a FromPhone message has a connection name and an
  // object that was read.
  message.kind = RelayMessage::FromPhone;
  message.command = ReadPhoneCommand(*data);
  return message;
}
