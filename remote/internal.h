// What the remote's files share and nobody else uses.
#pragma once

#include <array>
#include <string_view>

// The built-in face ids the phones use, at the rows of BuiltInFaces.
inline constexpr std::array<std::string_view, 7> BuiltInFaceIds{"none",   "murrel",   "googly",    "orange",
                                                                "banana", "broccoli", "lostKitten"};
// An own photo face is worn (face kind 6 with a photo chosen).
bool PhotoFaceWorn();
