// The web player's pieces that its tests reach. Private to sources/.
#pragma once

#include "sources/sources.h"

namespace webbg {

// The page the browser plays: the service's player API script, a full-window muted, looping
// player of the video, and its reports ("playing", "yt" + error code, "noapi") to the player.
std::string PlayerPage(const std::string& videoId, const std::string& apiScript);
// The service's API script, or a loopback address in QV_WEB_API_SCRIPT (tests).
std::string ApiScriptAddress();
// The user's text for a report of the page other than "playing".
std::string PageMessageError(std::string_view message);
// A decoded picture on the player's 1280 × 720 (nearest sampling when its size differs).
bool FitPicture(const uint8_t* source, int32_t width, int32_t height, size_t stride, std::vector<uint8_t>& out);
// The web background's thumbnail: every fourth pixel of every fourth row, as a top-down
// 32-bit BMP. False when it cannot be written.
bool WriteQuarterThumbnail(const std::filesystem::path& path, const uint8_t* pixels, int32_t width, int32_t height);

}  // namespace webbg
