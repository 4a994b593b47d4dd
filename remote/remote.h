// The phone remote: the QR code of the pairing link, the text helpers of the JSON messages,
// the reader of what the relay sends, and the one link to the relay.
//
// Threads: the QR encoder and the text helpers may be called from any thread. RelayLink says
// per function which thread calls it; everything else of the remote lives on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------
// QR code. Byte mode, error correction level M, versions 1 to 10 (21 to 57 modules a side).

struct QrCode {
  int size = 0;                  // modules per side; 0 when there is no code
  std::vector<uint8_t> modules;  // size × size, row by row, 1 dark and 0 light; no quiet zone
};

// The smallest symbol that holds the text's bytes; size 0 for a text over 213 bytes.
QrCode QrEncoder(std::string_view text);

// ---------------------------------------------------------------------------------------
// JSON text. Every JSON message the remote writes is put together from these.

// The UTF-8 text as a JSON string literal: '"' and '\\' escaped with a backslash, bytes below
// 0x20 as "\u00xx", every other byte unchanged.
std::string JsonQuote(std::string_view text);
// "%.3f" without trailing zeros or point, "-0" as "0". A number that is not finite gives "0",
// so nothing outside JSON's grammar is ever written.
std::string FormatJsonNumber(double number);
// Standard base64 without line breaks.
std::string Base64Encode(const uint8_t* bytes, size_t count);
// Standard base64 (line breaks and blanks allowed) into bytes; false for any other character,
// a wrong length or padding, or more than maxBytes of result.
bool Base64Decode(std::string_view text, size_t maxBytes, std::vector<uint8_t>& bytes);
// A text from outside made fit for one log line: control bytes and '\\' written as escapes
// ("\n", "\x1b"), cut after maxBytes of the original with "…" added.
std::string LogSafeText(std::string_view text, size_t maxBytes = 80);

// ---------------------------------------------------------------------------------------
// What the relay sends: a phone's message, or the news that a phone's connection closed.
// Everything in it comes from outside: texts are cut to their limits, numbers are finite.

// A relay message longer than this is never read (nor kept by the link).
inline constexpr size_t MaxRelayMessageBytes = 3'145'728;
// The longest connection id, key, item id or phone name that is taken; a longer one reads
// as empty, so it names nothing.
inline constexpr size_t MaxPhoneFieldBytes = 512;
// The longest base64 text of an "addFace" photo (1,499,999 bytes of JPEG).
inline constexpr size_t MaxPhonePhotoBase64 = 2'000'000;

enum class PhoneCommandType { Hello, Scene, Face, Filter, Toggle, Clear, Set, AddFace, RemoveFace, Other };

struct PhoneCommand {
  PhoneCommandType type = PhoneCommandType::Other;
  std::string typeName;  // the "t" as sent (at most MaxPhoneFieldBytes)
  std::string key, name, device;  // "hello"
  std::string id;                 // "scene", "face", "filter", "set", "removeFace"
  std::optional<bool> on;         // "toggle"
  std::optional<double> number;   // "set": a finite number value
  std::optional<std::string> text;  // "set": a text value
  std::string jpeg;               // "addFace": base64, at most MaxPhonePhotoBase64
};

struct RelayMessage {
  enum Kind { Ignored, PhoneClosed, FromPhone };
  Kind kind = Ignored;
  std::string connection;  // the relay's id of the phone's connection; never empty otherwise
  PhoneCommand command;    // FromPhone
};

// Reads one text message from the relay. Anything that is not one of its messages, or that
// is longer than MaxRelayMessageBytes, is Ignored.
RelayMessage ReadRelayMessage(std::string_view text);
