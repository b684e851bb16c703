// HTTP client on libcurl: the UI's HTTP facility (`http_fetch`) and the
// host's own requests. Redirects are followed by hand so that every hop's
// URL is checked against the scope before anything is sent to it.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/result.h"
#include "facilities/url.h"

namespace korvane {

class Dispatcher;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The HTTP facility's scope, decided on the parsed host: HTTPS to any host;
// plain HTTP only to "localhost", 127.0.0.0/8, 10.0.2.2 (the emulator's
// host) and 192.168.0.0/16, all as IPv4 literals, never as name prefixes.
// IPv6 literals are not in the plain-HTTP list. Every other scheme is out.
bool httpUrlInScope(const ParsedUrl& url);

// "url not allowed on the configured scope: " + url
std::string httpScopeRefusal(const std::string& url);

enum class HttpScope {
  Facility,  // httpUrlInScope
  Web,       // http and https to any host (host requests to configured servers)
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<Bytes> body;
  long connectTimeoutMs = 30000;
  std::optional<long> timeoutMs;  // whole exchange, redirects included
  HttpScope scope = HttpScope::Facility;
  int maxRedirects = 10;
  bool http11Only = false;
  // Stop once the final response's headers are in; its body is not read.
  bool headersOnly = false;
  // A transfer that moves no byte for this long is abandoned, so a server
  // that accepts and then stalls cannot hold a runtime thread for ever.
  long stallSeconds = 60;
  // When set, the transfer ends as soon as this turns true (the host quitting).
  const std::atomic<bool>* abandon = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::string statusText;
  std::string url;  // the URL that answered, after redirects
  HeaderList headers;
  Bytes body;
};

// Every transport failure's text starts with this.
inline constexpr const char* kHttpTransportError = "error sending request: ";
// Follows kHttpTransportError when the request surely never left this machine
// (see httpRequestSurelyNotSent), so that a caller may send it again by other
// means without the server seeing it twice:
// "error sending request: not sent: Could not resolve host: nowhere.invalid".
inline constexpr const char* kHttpNotSent = "not sent: ";

// True when a failed transfer surely sent nothing to any server: it failed on
// the first hop (no earlier hop reached a server), with a failure to resolve
// the host or the proxy, to connect, to complete the TLS handshake, or a time
// out, and before curl began to send the request (`pretransferMicros`, curl's
// CURLINFO_PRETRANSFER_TIME_T, is still 0). `curlCode` is the CURLcode.
bool httpRequestSurelyNotSent(int hop, int curlCode, long long pretransferMicros);

// False when libcurl cannot be initialised (no request can be built).
bool httpClientAvailable();

// Sends the request, following up to `maxRedirects` redirects. Errors: the
// scope refusal for any hop out of scope, "error sending request: " + the
// transport's error text (with "not sent: " between the two when the request
// surely never left), or a malformed method or header.
Result<HttpResponse> httpSend(const HttpRequest& request);

// Value of the first header called `name` (ASCII case-insensitive).
std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name);

// How a request changes when it follows a redirect with `status`.
struct RedirectPlan {
  std::string method;
  bool keepBody = true;
  bool dropCredentials = false;  // Authorization, Proxy-Authorization, Cookie
};
RedirectPlan planRedirect(long status, const std::string& method, const ParsedUrl& from,
                          const ParsedUrl& to);

// The `http_fetch` arguments as a request: `url`, `method`, `headers` (an
// object of names to strings or an array of [name, value] pairs), `body` (a
// string, or {"$bytes": n} for the call's byte argument), `connectTimeoutMs`,
// `timeoutMs`.
Result<HttpRequest> fetchRequestFromArgs(const Json& args, const Bytes& bytes);

// Registers `http_fetch` and `get_remote_file_size`.
void registerHttpCommands(Dispatcher& dispatcher);

}  // namespace korvane
