// Numbers in the library's text forms, independent of the user's locale.
#include <charconv>

#include "library/internal.h"

namespace library {

// Always writes '.' as the decimal point and exactly `decimals` digits after it: 0.03 with 4 gives
// "0.0300". A value whose text does not fit the buffer is written as "0".
void AppendFixed(std::string& out, double value, int decimals) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec == std::errc()) out.append(buffer, result.ptr);
  else out += "0";  // beyond 1e50 no value of ours goes
}

// Skips the space and the characters '\t' to '\r', the set scanf skips too.
void NumberScanner::SkipBlanks() {
  size_t i = 0;
  while (i < rest_.size() && (rest_[i] == ' ' || (rest_[i] >= '\t' && rest_[i] <= '\r'))) ++i;
  rest_.remove_prefix(i);
}

// Reads one number and leaves `rest_` right behind it, so "0.5;x" gives 0.5 and leaves ";x". On
// failure `out` is untouched and only the blanks are consumed. "inf" and "nan" are read as
// numbers, so a caller that needs finite values tests for them.
bool NumberScanner::Float(float& out) {
  SkipBlanks();
  std::string_view text = rest_;
  // from_chars takes no '+', which scanf allows; "+-1" stays no number.
  if (text.starts_with('+') && !(text.size() > 1 && text[1] == '-')) text.remove_prefix(1);
  float value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (result.ec != std::errc()) return false;
  out = value;
  rest_ = std::string_view(result.ptr, text.data() + text.size() - result.ptr);
  return true;
}

// Stops at the first non-digit: "3.5" gives 3 and leaves ".5". A number beyond int32_t fails.
bool NumberScanner::Int(int32_t& out) {
  SkipBlanks();
  std::string_view text = rest_;
  if (text.starts_with('+') && !(text.size() > 1 && text[1] == '-')) text.remove_prefix(1);
  int32_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc()) return false;
  out = value;
  rest_ = std::string_view(result.ptr, text.data() + text.size() - result.ptr);
  return true;
}

}  // namespace library
