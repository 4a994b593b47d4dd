// YouTube links: the video id of whatever link the user pasted.
#include <algorithm>
#include <cctype>

#include "sources/sources.h"

namespace webbg {

namespace {

// The video service's short-link host, its main web host and its embedding host without
// cookies; each is compared as the end of the link's host.
constexpr std::string_view ShortHost = "youtu.be";
constexpr std::string_view MainHost = "youtube.com";
constexpr std::string_view NoCookieHost = "youtube-nocookie.com";
constexpr size_t IdLength = 11;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool IsIdCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// Cuts the candidate at the first separator and accepts it only if exactly eleven id characters
// remain, so "abcDEF12345?t=9" gives "abcDEF12345". With no separator, find_first_of returns npos
// and std::min takes the whole text. An empty result means no id.
std::string CutVideoId(std::string_view candidate) {
  candidate = candidate.substr(0, std::min(candidate.find_first_of("?&/#"), candidate.size()));
  if (candidate.size() != IdLength || !std::all_of(candidate.begin(), candidate.end(), IsIdCharacter)) return {};
  return std::string(candidate);
}

std::string VideoIdFromLink(std::string_view link) {
  while (!link.empty() && IsBlank(link.back())) link.remove_suffix(1);
  while (!link.empty() && IsBlank(link.front())) link.remove_prefix(1);
  if (const size_t scheme = link.find("://"); link.size() >= 3 && scheme != std::string_view::npos)
    link.remove_prefix(scheme + 3);
  const size_t slash = link.find('/');
  if (slash == std::string_view::npos) return {};
  std::string host(link.substr(0, slash));
  // Only the host is lower-cased, because letter case matters in the id. The unsigned char
  // parameter keeps std::tolower from getting a negative value, which is undefined.
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string_view path = link.substr(slash + 1);

  if (host.ends_with(ShortHost)) return CutVideoId(path);
  if (!host.ends_with(MainHost) && !host.ends_with(NoCookieHost)) return {};
  if (const size_t query = path.find('?'); query != std::string_view::npos) {
    // The added "&" lets one search find v as the first parameter or a later one, without matching
    // a name that merely ends in v.
    const std::string parameters = "&" + std::string(path.substr(query + 1));
    if (const size_t v = parameters.find("&v="); v != std::string::npos) {
      std::string id = CutVideoId(std::string_view(parameters).substr(v + 3));
      // A v value that is no id does not end the search: the path prefixes are still tried.
      if (!id.empty()) return id;
    }
  }
  // Covers links that carry the id in the path, such as "shorts/abcDEF12345?feature=share", where
  // CutVideoId drops the query.
  for (const std::string_view prefix : {"shorts/", "embed/", "live/", "v/"})
    if (path.starts_with(prefix)) return CutVideoId(path.substr(prefix.size()));
  return {};
}

}  // namespace webbg
