// `get_remote_file_size`: the size of a file on a web server, without
// downloading it. 0 when the server does not say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/result.h"
#include "facilities/http.h"

namespace korvane {

class Dispatcher;

// Unsigned decimal digits after trimming white space; nullopt otherwise
// (signs, "*", empty text, overflow).
std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text);

// The decision over what the two probes returned (nullopt: no response):
// the HEAD's Content-Length when greater than 0; else the ranged GET's
// Content-Range total (after the last "/"); else its Content-Length; else 0.
std::uint64_t remoteFileSize(const std::optional<HeaderList>& headResponse,
                             const std::optional<HeaderList>& rangedGetResponse);

// Probes `url` with HEAD, then with GET of byte 0 only. Plain http and https
// to any host; other schemes are never contacted and give 0. Fails only when
// the HTTP client cannot be set up.
Result<std::uint64_t> getRemoteFileSize(const std::string& url);

void registerRemoteSizeCommand(Dispatcher& dispatcher);

}  // namespace korvane
