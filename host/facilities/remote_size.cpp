/*
 * Finds the size of a remote file from response headers alone. The command handler calls
 * getRemoteFileSize, which sends a HEAD request and, only when that gives no positive length, a
 * GET for a single byte. The headers of both replies then go to remoteFileSize, which does no I/O
 * and ranks what they say. A probe that fails counts as a missing reply, so an unreachable server
 * ends as size 0 and not as an error.
 */
#include "facilities/remote_size.h"

#include <limits>

#include "commands/dispatcher.h"
#include "facilities/url.h"

namespace korvane {
namespace {

constexpr long kConnectTimeoutMs = 10'000;
constexpr long kTotalTimeoutMs = 12'000;

HttpRequest probe(const std::string& method, const std::string& url) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  // Asks for the plain bytes: with a compressed reply, Content-Length would count the compressed
  // size.
  request.headers = {{"Accept-Encoding", "identity"}};
  request.connectTimeoutMs = kConnectTimeoutMs;
  // The limit holds for one probe with its redirects, so the two probes together can take up to 24
  // seconds.
  request.timeoutMs = kTotalTimeoutMs;
  request.scope = HttpScope::Web;
  request.http11Only = true;
  return request;
}

std::optional<std::uint64_t> headerNumber(const HeaderList& headers, std::string_view name) {
  auto value = findHeader(headers, name);
  if (!value) return std::nullopt;
  return parseUnsignedDecimal(*value);
}

}  // namespace

std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With value
    // 1844674407370955161 a next digit of 5 passes and gives the largest 64-bit number; a 6 lowers
    // the limit to 1844674407370955160 and is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t remoteFileSize(const std::optional<HeaderList>& headResponse,
                             const std::optional<HeaderList>& rangedGetResponse) {
  if (headResponse) {
    auto length = headerNumber(*headResponse, "Content-Length");
    if (length && *length > 0) return *length;
  }
  if (!rangedGetResponse) return 0;
  if (auto range = findHeader(*rangedGetResponse, "Content-Range")) {
    auto slash = range->rfind('/');
    if (slash != std::string::npos) {
      if (auto total = parseUnsignedDecimal(std::string_view(*range).substr(slash + 1)))
        return *total;
    }
  }
  return headerNumber(*rangedGetResponse, "Content-Length").value_or(0);
}

Result<std::uint64_t> getRemoteFileSize(const std::string& url) {
  // The client is set up before anything is sent; this is the only failure.
  if (!httpClientAvailable()) return fail("failed to initialise the HTTP client");

  auto parsed = parseUrl(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return 0;

  std::optional<HeaderList> head;
  if (auto r = httpSend(probe("HEAD", url))) head = std::move(r.value().headers);
  // Same test as the first step of remoteFileSize, made early to save the second request. A HEAD
  // length of 0 is not believed and leads to the GET.
  if (head) {
    auto length = headerNumber(*head, "Content-Length");
    if (length && *length > 0) return *length;
  }

  HttpRequest ranged = probe("GET", url);
  ranged.headers.emplace_back("Range", "bytes=0-0");
  ranged.headersOnly = true;  // a server that ignores Range must not send us the whole file
  std::optional<HeaderList> get;
  if (auto r = httpSend(ranged)) get = std::move(r.value().headers);
  return remoteFileSize(head, get);
}

void registerRemoteSizeCommand(Dispatcher& dispatcher) {
  dispatcher.add({"get_remote_file_size",
                  {{"url", ArgType::String}},
                  true,
                  [](const Call& call) -> CommandResult {
                    auto size = getRemoteFileSize(call.args.at("url").get<std::string>());
                    if (!size) return fail(size.error());
                    return Reply(Json(size.value()));
                  }});
}

}  // namespace korvane
