/*
 * Sends HTTP requests through libcurl and follows redirects itself, one curl transfer per hop. The
 * http_fetch command turns its JSON arguments and raw bytes into a request, httpSend checks
 * method, headers and scope, and performHop runs a transfer whose callbacks fill an Exchange. Back
 * in httpSend, each redirect target is checked against the scope again, and planRedirect decides
 * which method, body and credentials go on. One easy handle serves all hops of a call, and they
 * share the overall time limit.
 */
#include "facilities/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "app/host_context.h"
#include "app/text.h"
#include "commands/dispatcher.h"
#include "facilities/remote_size.h"

namespace korvane {
namespace {

// Lets EasyHandle clean up on each early return; unique_ptr does not call it for a null handle.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  // Frees the whole chain from its head, so only the head may be owned.
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderSlist = std::unique_ptr<curl_slist, SlistDeleter>;

using Clock = std::chrono::steady_clock;

// Marks failures of the transfer itself; refusals for scope, method or header shape are returned
// without it.
constexpr std::string_view kTransportPrefix = kHttpTransportError;

// Global initialisation must happen once per process, and call_once makes concurrent first callers
// wait for it. A failure is remembered and not tried again.
bool ensureCurlReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// Independent of the locale, unlike std::tolower, which suits the ASCII names of HTTP.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// RFC 9110 token characters: methods and header names.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // Drops controls, space, DEL and non-ASCII bytes. It must precede strchr, which would match a
    // NUL against the string's own terminator.
    if (u <= 0x20 || u >= 0x7F) return false;
    if (std::strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr) return false;
  }
  return true;
}

bool isSafeHeaderValue(std::string_view s) {
  // The explicit length keeps the NUL in the search set. CR or LF would start a new header line,
  // and NUL would cut short the C string given to curl.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Header bytes as JSON-safe text: UTF-8 as is, anything else read as
// Latin-1, the way browsers expose header bytes.
std::string headerText(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out.push_back(c);
    } else {
      // A Latin-1 byte from 0x80 up becomes two UTF-8 bytes: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 |
      // 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

// Fills in for a status line without a reason phrase, as with HTTP/2. A code not listed gives an
// empty string.
std::string canonicalReason(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

// 300 and 304 are absent, so those responses are returned to the caller as final.
bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int effectivePort(const ParsedUrl& url) {
  if (url.port) return *url.port;
  return url.scheme == "https" ? 443 : 80;
}

// The Facility scope uses the narrower rules of httpUrlInScope; any other scope accepts each http
// or https URL that has a host.
bool inScope(HttpScope scope, const ParsedUrl& url) {
  if (scope == HttpScope::Facility) return httpUrlInScope(url);
  return (url.scheme == "http" || url.scheme == "https") && !url.host.empty();
}

void removeHeaders(HeaderList& headers, std::initializer_list<std::string_view> names) {
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const auto& h) {
                                 for (auto name : names)
                                   if (equalsIgnoreCase(h.first, name)) return true;
                                 return false;
                               }),
                headers.end());
}

// What one exchange collects while curl runs.
struct Exchange {
  // onBody asks this handle for the status and the redirect target while the transfer is still
  // running.
  CURL* handle = nullptr;
  HeaderList headers;
  std::string statusText;
  Bytes body;
  bool headersOnly = false;
  // Lets performHop tell the stop it asked for from a real write failure, since curl reports both
  // as CURLE_WRITE_ERROR.
  bool stoppedOnPurpose = false;
};

// curl calls this once per header line and aborts the transfer unless the full length is returned,
// so even ignored lines return it.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response starts (after an interim 1xx one): forget the old one.
    ex->headers.clear();
    ex->statusText.clear();
    std::string_view rest = trimWhitespace(line);
    auto first = rest.find(' ');
    // The reason phrase follows the second space: in "HTTP/1.1 404 Not Found" the spaces are at 8
    // and 12, leaving "Not Found". "HTTP/2 200" has no second space once trimmed, so the text
    // stays empty.
    if (first != std::string_view::npos) {
      auto second = rest.find(' ', first + 1);
      if (second != std::string_view::npos)
        ex->statusText = headerText(trimWhitespace(rest.substr(second + 1)));
    }
    return length;
  }
  std::string_view content = trimWhitespace(line);
  // The blank line that ends the header block.
  if (content.empty()) return length;
  if ((line.front() == ' ' || line.front() == '\t') && !ex->headers.empty()) {
    ex->headers.back().second += " " + headerText(content);  // folded line
    return length;
  }
  auto colon = content.find(':');
  if (colon == std::string_view::npos) return length;
  ex->headers.emplace_back(headerText(trimWhitespace(content.substr(0, colon))),
                           headerText(trimWhitespace(content.substr(colon + 1))));
  return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  curl_easy_getinfo(ex->handle, CURLINFO_REDIRECT_URL, &location);
  // Tested before headersOnly, so a redirect is still followed in that mode. A redirect status
  // without a target counts as final, and its body is kept.
  if (isRedirectStatus(status) && location != nullptr) return length;  // a hop's body is not kept
  // Reached at the first body bytes of the final response, when its headers are complete.
  if (ex->headersOnly) {
    ex->stoppedOnPurpose = true;
    return 0;  // ends the transfer
  }
  ex->body.insert(ex->body.end(), reinterpret_cast<unsigned char*>(data),
                  reinterpret_cast<unsigned char*>(data) + length);
  return length;
}

struct HopResult {
  HttpResponse response;
  std::string redirectUrl;  // absolute, empty when the response is final
  bool decoded = false;     // curl undid a Content-Encoding
};

// Performs a single request and reports a redirect instead of following it. A HopResult with an
// empty redirectUrl is the final answer.
Result<HopResult> performHop(CURL* h, int hopIndex, const std::string& method,
                             const std::string& url, const HeaderList& headers, const Bytes* body,
                             const HttpRequest& request, std::optional<long> remainingMs) {
  // Clears the options of the previous hop, including its pointers to that call's locals, but
  // keeps open connections for reuse.
  curl_easy_reset(h);
  // curl holds plain pointers to this buffer, to `ex` and to the header list, so they must stay
  // alive until curl_easy_perform returns.
  char errorText[CURL_ERROR_SIZE] = {0};
  Exchange ex;
  ex.handle = h;
  ex.headersOnly = request.headersOnly;

  bool callerEncoding = false;
  bool callerContentType = false;
  bool callerExpect = false;
  HeaderSlist list;
  // The returned head owns the nodes already in the list, so the old pointer is released before
  // the reset. Resetting directly would free the nodes just extended.
  auto append = [&list](const std::string& line) -> bool {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) return false;  // the list so far is left as it was
    (void)list.release();
    list.reset(head);
    return true;
  };
  for (const auto& [name, value] : headers) {
    // The length comes from the body itself, never from the caller.
    if (equalsIgnoreCase(name, "Content-Length") || equalsIgnoreCase(name, "Transfer-Encoding"))
      continue;
    if (equalsIgnoreCase(name, "Accept-Encoding")) callerEncoding = true;
    if (equalsIgnoreCase(name, "Content-Type")) callerContentType = true;
    if (equalsIgnoreCase(name, "Expect")) callerExpect = true;
    // "Name;" is how curl sends a header with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value))
      return fail(std::string(kTransportPrefix) + "out of memory");
  }
  // No form content type or 100-continue wait of curl's own.
  if (!callerContentType && !append("Content-Type:"))
    return fail(std::string(kTransportPrefix) + "out of memory");
  // A name with a bare colon tells curl to leave the header out, in contrast to the "Name;" form
  // above.
  if (!callerExpect && !append("Expect:"))
    return fail(std::string(kTransportPrefix) + "out of memory");

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects stay with httpSend, which checks the scope and strips headers before the next
  // request goes out.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for timeouts, which matters because http_fetch runs
  // asynchronously, beside other threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  // Keeps a proxy's answer to CONNECT out of onHeader, so its headers do not mix with the
  // server's.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  if (request.connectTimeoutMs > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
  // curl reads 0 as no limit, so the value is held at 1 or more.
  if (remainingMs) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, *remainingMs));
  if (request.stallSeconds > 0) {
    // Together these end a transfer that stays below 1 byte per second for stallSeconds.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.stallSeconds);
  }
  if (request.abandon != nullptr) {
    // curl calls the progress function only with NOPROGRESS off. A nonzero return from it aborts
    // the transfer, so raising the flag from another thread ends the request.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, request.abandon);
    curl_easy_setopt(
        h, CURLOPT_XFERINFOFUNCTION,
        +[](void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
          return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
        });
  }
  if (request.http11Only) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // A caller who chose the encodings gets the bytes as sent, with Content-Encoding still in place.
  if (callerEncoding) {
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  } else {
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can undo
  }

  static const char kEmpty[] = "";
  if (method == "HEAD") {
    // A body passed along with HEAD is not sent.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && body == nullptr) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // POST without a body still gets an explicit size of 0 and a non-null pointer; with null data
    // curl would try to read the body through its read callback.
    if (body != nullptr || method == "POST") {
      const char* data =
          body != nullptr && !body->empty() ? reinterpret_cast<const char*>(body->data()) : kEmpty;
      curl_off_t size = body != nullptr ? static_cast<curl_off_t>(body->size()) : 0;
      // The explicit size lets the body contain NUL bytes. curl does not copy POSTFIELDS data, so
      // the caller's bytes must outlive the transfer.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
    }
    // Only replaces the method word: a PUT with a body is set up like a POST and a DELETE without
    // one like a GET, and this puts the right name on the request line.
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  // The write error caused by headersOnly counts as success, because the headers are already
  // collected.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && ex.stoppedOnPurpose)) {
    std::string text = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(rc);
    curl_off_t pretransfer = 0;
    if (curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK)
      pretransfer = -1;  // unknown: it may have been sent
    std::string message(kTransportPrefix);
    // The marker sits between the transport prefix and curl's text, and is added only when the
    // request cannot have reached the server.
    if (httpRequestSurelyNotSent(hopIndex, rc, pretransfer)) message += kHttpNotSent;
    return fail(message + text);
  }

  HopResult hop;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  hop.response.status = status;
  hop.response.statusText = ex.statusText.empty() ? canonicalReason(status) : ex.statusText;
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  hop.response.url = effective != nullptr ? effective : url;
  if (isRedirectStatus(status)) {
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr) hop.redirectUrl = location;
  }
  hop.response.headers = std::move(ex.headers);
  hop.response.body = std::move(ex.body);
  if (!callerEncoding) {
    auto encoding = findHeader(hop.response.headers, "Content-Encoding");
    // True for "gzip", for example. httpSend then removes headers that describe the encoded form.
    hop.decoded = encoding && !encoding->empty() && !equalsIgnoreCase(*encoding, "identity");
  }
  return hop;
}

}  // namespace

bool httpClientAvailable() {
  if (!ensureCurlReady()) return false;
  EasyHandle probe(curl_easy_init());
  return probe != nullptr;
}

bool httpRequestSurelyNotSent(int hop, int curlCode, long long pretransferMicros) {
  // On a later hop an earlier request has already gone out. A nonzero pretransfer time means curl
  // was ready to send, and the -1 for an unknown time fails the test too.
  if (hop != 0 || pretransferMicros != 0) return false;
  switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    // A timeout alone proves nothing; it counts here only because the zero pretransfer time was
    // checked above.
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

// https is accepted for any host, while plain http is limited to localhost and the address ranges
// below.
bool httpUrlInScope(const ParsedUrl& url) {
  if (url.host.empty()) return false;
  if (url.scheme == "https") return true;
  if (url.scheme != "http") return false;
  if (url.host == "localhost") return true;
  auto ip = parseIpv4(url.host);
  if (!ip) return false;
  if ((*ip >> 24) == 127U) return true;  // 127.0.0.0/8
  if (*ip == 0x0A000202U) return true;   // 10.0.2.2
  return (*ip >> 16) == 0xC0A8U;         // 192.168.0.0/16
}

std::string httpScopeRefusal(const std::string& url) {
  return "url not allowed on the configured scope: " + url;
}

// The first match wins when a header is repeated.
std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (equalsIgnoreCase(n, name)) return v;
  return std::nullopt;
}

RedirectPlan planRedirect(long status, const std::string& method, const ParsedUrl& from,
                          const ParsedUrl& to) {
  RedirectPlan plan;
  plan.method = method;
  // Only POST changes to GET on 301 and 302, so a PUT stays a PUT. 303 turns everything but HEAD
  // into GET, and 307 and 308 keep both method and body.
  if ((status == 301 || status == 302) && method == "POST") {
    plan.method = "GET";
    plan.keepBody = false;
  } else if (status == 303 && method != "HEAD") {
    plan.method = "GET";
    plan.keepBody = false;
  }
  // Credentials survive only if scheme, host and port all match: moving from http to https on the
  // same host drops them.
  plan.dropCredentials =
      from.scheme != to.scheme || from.host != to.host || effectivePort(from) != effectivePort(to);
  return plan;
}

Result<HttpResponse> httpSend(const HttpRequest& request) {
  if (!ensureCurlReady()) return fail("failed to initialise the HTTP client");

  std::string method = request.method.empty() ? "GET" : request.method;
  if (!isToken(method)) return fail("invalid HTTP method: " + method);
  // Standard methods are put in upper case, so "post" is sent as "POST". Other tokens keep their
  // case, because HTTP methods are case-sensitive.
  for (const char* standard : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"})
    if (equalsIgnoreCase(method, standard)) method = standard;
  for (const auto& [name, value] : request.headers) {
    // A rejected name may hold any bytes, so headerText makes it fit for the JSON error. The value
    // check below can quote the name directly, as it has passed isToken.
    if (!isToken(name)) return fail("invalid header name: " + headerText(name));
    if (!isSafeHeaderValue(value)) return fail("invalid value for header " + name);
  }

  EasyHandle handle(curl_easy_init());
  if (!handle) return fail("failed to initialise the HTTP client");

  const auto started = Clock::now();
  std::string url = request.url;
  HeaderList headers = request.headers;
  // Points into the request instead of copying, so the request must stay unchanged until the
  // function returns.
  const Bytes* body = request.body ? &*request.body : nullptr;
  auto parsed = parseUrl(url);

  for (int hop = 0;; ++hop) {
    // Runs before each transfer, so even the first URL is refused before any connection is made.
    if (!parsed || !inScope(request.scope, *parsed)) return fail(httpScopeRefusal(url));

    std::optional<long> remaining;
    if (request.timeoutMs) {
      auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      // The limit covers the whole chain: with 5000 ms and 1800 ms already spent, the next hop
      // gets 3200.
      remaining = *request.timeoutMs - static_cast<long>(spent);
      if (*remaining <= 0)
        return fail(std::string(kTransportPrefix) + "Operation timed out after " +
                    std::to_string(*request.timeoutMs) + " milliseconds");
    }

    auto result = performHop(handle.get(), hop, method, url, headers, body, request, remaining);
    if (!result) return fail(result.error());
    HopResult& done = result.value();

    if (done.redirectUrl.empty()) {
      // curl has already decoded the body, so the old encoding and the compressed length no longer
      // describe it.
      if (done.decoded)
        removeHeaders(done.response.headers, {"Content-Encoding", "Content-Length"});
      return std::move(done.response);
    }
    // With a limit of 0 the first redirect fails; with 5, up to six requests are made.
    if (hop >= request.maxRedirects)
      return fail(std::string(kTransportPrefix) + "Maximum (" +
                  std::to_string(request.maxRedirects) + ") redirects followed");

    auto next = parseUrl(done.redirectUrl);
    if (!next || !inScope(request.scope, *next)) return fail(httpScopeRefusal(done.redirectUrl));
    RedirectPlan plan = planRedirect(done.response.status, method, *parsed, *next);
    if (!plan.keepBody) {
      // Clearing the pointer also lets performHop treat the new GET as one without a body.
      body = nullptr;
      removeHeaders(headers,
                    {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"});
    }
    // Headers are removed from the working copy for good, so a later redirect back to the first
    // host does not restore them.
    if (plan.dropCredentials)
      removeHeaders(headers, {"Authorization", "Proxy-Authorization", "Cookie"});
    method = plan.method;
    url = done.redirectUrl;
    // Replaced last, because planRedirect needs the old value as the origin of the redirect.
    parsed = std::move(next);
  }
}

Result<HttpRequest> fetchRequestFromArgs(const Json& args, const Bytes& bytes) {
  HttpRequest request;
  request.scope = HttpScope::Facility;
  request.url = args.at("url").get<std::string>();
  if (auto it = args.find("method"); it != args.end() && !it->is_null())
    request.method = it->get<std::string>();

  if (auto it = args.find("headers"); it != args.end() && !it->is_null()) {
    const std::string shape =
        "invalid args: `headers` must be an object of names to strings or an array of [name, "
        "value] pairs";
    if (it->is_object()) {
      for (const auto& [name, value] : it->items()) {
        if (!value.is_string()) return fail(shape);
        request.headers.emplace_back(name, value.get<std::string>());
      }
    } else if (it->is_array()) {
      // The array form can carry the same header name more than once, in a chosen order.
      for (const auto& pair : *it) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
          return fail(shape);
        request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    } else {
      return fail(shape);
    }
  }

  if (auto it = args.find("body"); it != args.end() && !it->is_null()) {
    if (it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      request.body = Bytes(text.begin(), text.end());
    } else if (it->is_object() && it->contains("$bytes")) {
      const Json& count = it->at("$bytes");
      if (count.is_number_unsigned() || count.is_number_integer()) {
        // The sign is tested first, since -1 cast to unsigned would become a huge count. A
        // mismatch means the bytes beside the JSON are not the announced body.
        if (count.get<long long>() < 0 ||
            static_cast<unsigned long long>(count.get<long long>()) != bytes.size())
          return fail("invalid args: `body` announces " + count.dump() + " bytes but " +
                      std::to_string(bytes.size()) + " arrived");
      }
      request.body = bytes;
    } else {
      return fail("invalid args: `body` must be a string or the byte argument");
    }
  }

  // Read as a double, so 1500.7 is accepted and cut to 1500.
  if (auto it = args.find("connectTimeoutMs"); it != args.end() && !it->is_null())
    request.connectTimeoutMs = static_cast<long>(it->get<double>());
  if (auto it = args.find("timeoutMs"); it != args.end() && !it->is_null()) {
    auto ms = static_cast<long>(it->get<double>());
    // Zero or a negative number leaves the field as it was instead of setting a limit that has
    // already run out.
    if (ms > 0) request.timeoutMs = ms;
  }
  return request;
}

void registerHttpCommands(Dispatcher& dispatcher) {
  dispatcher.add({"http_fetch",
                  {{"url", ArgType::String},
                   {"method", ArgType::String, false},
                   {"headers", ArgType::Any, false},
                   {"body", ArgType::Any, false},
                   {"connectTimeoutMs", ArgType::Integer, false},
                   {"timeoutMs", ArgType::Integer, false}},
                  true,
                  [](const Call& call) -> CommandResult {
                    auto request = fetchRequestFromArgs(call.args, call.bytes);
                    if (!request) return fail(request.error());
                    // Points at the host's quit flag, which process_exit sets; a request in flight
                    // then ends with an error.
                    request.value().abandon = &call.host.flags().quit;
                    auto response = httpSend(request.value());
                    if (!response) return fail(response.error());
                    HttpResponse& r = response.value();
                    Json headers = Json::array();
                    // Pairs in an array keep order and repeats, such as several Set-Cookie
                    // headers, which an object would merge.
                    for (auto& [name, value] : r.headers)
                      headers.push_back(Json::array({std::move(name), std::move(value)}));
                    Json meta = {{"status", r.status},
                                 {"statusText", r.statusText},
                                 {"url", headerText(r.url)},
                                 {"headers", std::move(headers)}};
                    // The body travels as raw bytes beside the JSON, and an HTTP error status such
                    // as 404 is still a successful reply.
                    return Reply::withBytes(std::move(meta), "body", std::move(r.body));
                  }});
  registerRemoteSizeCommand(dispatcher);
}

}  // namespace korvane
