// Absolute URL parsing on curl's URL parser, so that scope checks look at the
// host the request will really go to.
#pragma once

#include <optional>
#include <string>

namespace korvane {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 literals without brackets
  std::optional<int> port;
  std::string path;
};

// Parses an absolute URL with any scheme; nullopt when the text is not one.
std::optional<ParsedUrl> parseUrl(const std::string& text);

// Dotted-quad IPv4 literal (exactly four decimal parts 0-255) to its value.
std::optional<unsigned> parseIpv4(const std::string& host);

}  // namespace korvane
