// Numbers in the settings files, written and read the same way whatever the desktop's
// language (a locale's decimal comma would make every stored fit unreadable elsewhere).
// Private to the ui folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// value with that many decimals, as "%.Nf" writes it in the C locale.
std::string FormatSettingNumber(double value, int decimals);
// The decimal number at the start of the text (blanks first); 0 when there is none, and for
// a number that is not finite.
float ParseSettingNumber(std::string_view text);
// The decimal integer at the start of the text; 0 when there is none.
int32_t ParseSettingInt(std::string_view text);
// Reads up to `max` numbers separated by `separator` (' ' takes any run of blanks, even
// none; another character must stand between two numbers) as "%f<sep>%f…" does, stopping at
// the first that is missing or not finite. Returns how many were read into out.
int ScanSettingNumbers(std::string_view text, char separator, float* out, int max);
