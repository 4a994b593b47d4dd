// The reader of the relay's messages on any bytes: everything it reads comes from a phone.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base.h"
#include "remote/remote.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const RelayMessage message = ReadRelayMessage(std::string_view(reinterpret_cast<const char*>(data), size));
  // What comes out must be within the limits that the handlers rely on.
  if (message.connection.size() > MaxPhoneFieldBytes) __builtin_trap();
  if (message.kind != RelayMessage::Ignored && message.connection.empty()) __builtin_trap();
  const PhoneCommand& c = message.command;
  if (c.id.size() > MaxPhoneFieldBytes || c.key.size() > MaxPhoneFieldBytes || c.name.size() > MaxPhoneFieldBytes ||
      c.jpeg.size() > MaxPhonePhotoBase64)
    __builtin_trap();
  if (c.number && !(*c.number == *c.number && *c.number - *c.number == 0)) __builtin_trap();
  (void)LogSafeText(c.typeName);
  (void)JsonQuote(c.name);
  return 0;
}
