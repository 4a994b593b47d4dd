// The checks and the split of a typed live server address and stream key.
#include <algorithm>
#include <cctype>

#include "media/live.h"

namespace {

const char* const BadAddressText = "That server address doesn't look right. It starts with rtmp:// or rtmps://.";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

void TrimSpaces(std::string& text) {
  const auto first = std::find_if_not(text.begin(), text.end(), IsSpace);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), IsSpace).base();
  // In a text of nothing but white space, first is the end and last the beginning, so the test
  // fails and the result is empty.
  text = first < last ? std::string(first, last) : std::string();
}

std::string MaskSecret(const std::string& text, const std::string& secret) {
  // An empty string is found at every position, so the loop below would never end.
  if (secret.empty()) return text;
  std::string masked = text;
  // The search resumes behind the four stars; otherwise a secret such as "*" would be found again
  // in its own mask.
  for (size_t at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at + 4))
    masked.replace(at, secret.size(), "****");
  return masked;
}

std::string MaskAddressSecrets(const std::string& text, const LiveAddress& address) {
  return MaskSecret(MaskSecret(text, address.streamKey), address.userPassword);
}

// Every failure returns before out is touched. With no key typed, "h/app/abc?x=1" gives host "h",
// port 1935, app "app" and key "abc?x=1".
Outcome ParseLiveAddress(const std::string& server, const std::string& key, LiveAddress& out) {
  std::string address = server;
  std::string streamKey = key;
  TrimSpaces(address);
  TrimSpaces(streamKey);
  if (address.find("://") == std::string::npos) address = "rtmp://" + address;

  const size_t schemeEnd = address.find("://");
  std::string scheme = address.substr(0, schemeEnd);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "rtmp" && scheme != "rtmps") {
    return Outcome::Failure(BadAddressText);
  }
  const bool secure = scheme == "rtmps";

  std::string rest = address.substr(schemeEnd + 3);
  std::string query;
  // The query is cut off before the path is split, so a slash inside it starts no new segment. It
  // keeps its '?' for joining to a key taken from the path.
  if (const size_t mark = rest.find('?'); mark != std::string::npos) {
    query = rest.substr(mark);
    rest.resize(mark);
  }
  const size_t slash = rest.find('/');
  std::string host = rest.substr(0, slash);
  // "user:password@host": the password is a secret like the key wherever the host is shown.
  std::string userPassword;
  if (const size_t at = host.rfind('@'); at != std::string::npos) {
    // First colon and last '@', so the password may contain both: "u:p:q@h" gives "p:q". A colon
    // behind the '@' is not taken for a password's.
    const size_t colon = host.find(':');
    if (colon < at) userPassword = host.substr(colon + 1, at - colon - 1);
  }
  const std::string path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);

  uint64_t port = secure ? 443 : 1935;
  if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
    // Reading stops at the first non-digit. The cap of 1,000,000 keeps a long row of digits from
    // overflowing and is still large enough to be refused below; a colon without digits keeps the
    // default port.
    uint64_t typed = 0;
    for (size_t i = colon + 1; i < host.size() && std::isdigit(static_cast<unsigned char>(host[i])); ++i)
      typed = std::min<uint64_t>(typed * 10 + static_cast<uint64_t>(host[i] - '0'), 1'000'000);
    // A port cannot pass 65535; a larger number would quietly become some other port.
    if (typed > 65535) {
      return Outcome::Failure("That server address doesn't look right. Its port must be a number from 1 to 65535.");
    }
    if (typed > 0) port = typed;
    host.resize(colon);
  }
  if (host.empty()) {
    return Outcome::Failure(BadAddressText);
  }

  std::vector<std::string> segments;
  // Empty parts are skipped, so "/app//live/" gives "app" and "live".
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  // A single segment is kept as the application, so only a path of two or more can supply the key.
  if (streamKey.empty() && segments.size() >= 2) {
    streamKey = segments.back() + query;
    segments.pop_back();
  }
  if (streamKey.empty()) {
    return Outcome::Failure("Paste your stream key first.");
  }
  // Only a typed key gets here with no segments, because taking the key from the path leaves at
  // least one.
  if (segments.empty()) {
    return Outcome::Failure("The server address is missing its last part (like /live2 or /app).");
  }

  std::string app;
  for (const std::string& segment : segments) app += (app.empty() ? "" : "/") + segment;
  out.host = host;
  out.app = app;
  out.port = static_cast<uint32_t>(port);
  out.secure = secure;
  out.tcUrl = scheme + "://" + host + ":" + std::to_string(port) + "/" + app;
  out.streamKey = streamKey;
  out.userPassword = userPassword;
  return {};
}
