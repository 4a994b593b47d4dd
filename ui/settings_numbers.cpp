/*
 * Turns setting values into text and back with to_chars and from_chars, which ignore the locale.
 * The float readers share TakeNumber, which advances its view only on success, so a list scan can
 * call it repeatedly and stop where it fails. The integer reader handles its own sign and clamps
 * large values instead of rejecting them.
 */
#include "ui/settings_numbers.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
}

// One number at the start of text, which it moves past; false (text unchanged) when none.
bool TakeNumber(std::string_view& text, float& value) {
  std::string_view rest = text;
  SkipBlanks(rest);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // A sign is the C reader's; from_chars takes neither a '+' nor a second sign.
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) return false;
  double number = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  if (error == std::errc::invalid_argument) return false;
  if (error == std::errc::result_out_of_range) number = HUGE_VAL;
  number = negative ? -number : number;
  // Overflow, set to infinity above, fails here together with text such as "inf" or "nan". The
  // 3.4e38 limit lies just under the largest float, so the cast below stays in range.
  if (!std::isfinite(number) || std::fabs(number) > 3.4e38) return false;
  value = static_cast<float>(number);
  text = rest.substr(static_cast<size_t>(end - rest.data()));
  return true;
}

}  // namespace

std::string FormatSettingNumber(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  // The largest double has 309 digits before the point; a sign, the point and 20 decimals bring
  // that to 331 characters, which fit.
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                          std::clamp(decimals, 0, 20));
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

float ParseSettingNumber(std::string_view text) {
  float value = 0;
  return TakeNumber(text, value) ? value : 0.0f;
}

int32_t ParseSettingInt(std::string_view text) {
  SkipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::invalid_argument) return 0;
  if (error == std::errc::result_out_of_range) value = LLONG_MAX;
  value = negative ? -value : value;
  // "3000000000" is read whole as a long long, then clamped to 2147483647 rather than wrapping.
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

int ScanSettingNumbers(std::string_view text, char separator, float* out, int max) {
  int count = 0;
  while (count < max) {
    if (count > 0) {
      if (separator == ' ') {
        SkipBlanks(text);
      } else {
        // With ',' the text "1, 2" gives two numbers, since TakeNumber skips blanks after the
        // separator, but "1 ,2" stops after the first.
        if (text.empty() || text.front() != separator) break;
        text.remove_prefix(1);
      }
    }
    float value = 0;
    if (!TakeNumber(text, value)) break;
    out[count++] = value;
  }
  return count;
}
