/*
 * Performs one blocking HTTP GET through libcurl and hands the final response to a StreamReceiver
 * as it arrives. streamGet hooks three callbacks into an easy handle and runs it: onHeader decides
 * which response is the final one, onBody forwards that response's bytes, and onProgress watches
 * for abandonment and stalls. Exchange and Watch sit on streamGet's stack and carry state between
 * the callbacks and the outcome. Body bytes are dropped until onHeader has set responded, so the
 * receiver sees the status before any data.
 */
#include "updater/transfer.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/text.h"

namespace korvane::updater {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Exchange {
  CURL* handle = nullptr;
  StreamReceiver* receiver = nullptr;
  HeaderList headers;
  bool responded = false;
  bool stopped = false;
};

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  // Trailers after a chunked body come through this callback too, and must not trigger a second
  // onResponse.
  if (ex->responded) return length;  // trailers
  // A status line opens a new response, so headers gathered from a redirect or an interim answer
  // are cleared and never mix with the final ones.
  if (line.rfind("HTTP/", 0) == 0) {
    ex->headers.clear();
    return length;
  }
  const std::string_view content = trimWhitespace(line);
  if (!content.empty()) {
    const auto colon = content.find(':');
    if (colon != std::string_view::npos)
      ex->headers.emplace_back(std::string(trimWhitespace(content.substr(0, colon))),
                               std::string(trimWhitespace(content.substr(colon + 1))));
    return length;
  }
  // The blank line after a response's headers.
  long status = 0;
  curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return length;  // an interim response
  // A redirect without Location cannot be followed, so it goes to the receiver as the final
  // response. So does a 304, which isRedirect leaves out.
  if (isRedirect(status) && findHeader(ex->headers, "Location")) return length;  // followed
  ex->responded = true;
  if (!ex->receiver->onResponse(status, ex->headers)) {
    ex->stopped = true;
    // Returning less than length makes libcurl abort with a write error; stopped lets streamGet
    // tell that from a real transport failure.
    return 0;
  }
  return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (!ex->responded) return length;  // the body of a redirect
  if (!ex->receiver->onChunk(data, length)) {
    ex->stopped = true;
    return 0;
  }
  return length;
}

// The read time-out: no body byte for that long ends the transfer.
struct Watch {
  const std::atomic<bool>* abandon = nullptr;
  std::chrono::steady_clock::duration limit;
  // The clock starts when Watch is built, so time spent connecting and waiting for headers counts
  // towards the limit too.
  std::chrono::steady_clock::time_point lastMoved = std::chrono::steady_clock::now();
  curl_off_t lastBytes = 0;
  bool timedOut = false;
};

// libcurl also calls this while no data moves, which is what lets a stall or an abandoned transfer
// be noticed. A nonzero return aborts the transfer.
int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* watch = static_cast<Watch*>(user);
  if (watch->abandon != nullptr && watch->abandon->load()) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (received != watch->lastBytes) {
    watch->lastBytes = received;
    watch->lastMoved = now;
  } else if (now - watch->lastMoved >= watch->limit) {
    watch->timedOut = true;
    return 1;
  }
  return 0;
}

}  // namespace

StreamOutcome streamGet(const StreamRequest& request, StreamReceiver& receiver) {
  StreamOutcome outcome;
  static std::once_flag once;
  static bool ready = false;
  // call_once also makes the write to ready visible to other threads that get here. A failed
  // global initialisation is not tried again; later calls report clientFailed.
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  std::unique_ptr<CURL, EasyDeleter> handle(ready ? curl_easy_init() : nullptr);
  if (!handle) {
    outcome.clientFailed = true;
    outcome.error = "failed to initialise the HTTP client";
    return outcome;
  }
  CURL* h = handle.get();
  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) {
      outcome.clientFailed = true;
      outcome.error = "out of memory";
      return outcome;
    }
    (void)list.release();
    // The append returns the head of the whole list, so the old pointer is released first; a plain
    // reset would free nodes still in use. If the append fails, list still owns the earlier nodes.
    list.reset(head);
  }

  char errorText[CURL_ERROR_SIZE] = {0};
  Exchange ex;
  ex.handle = h;
  ex.receiver = &receiver;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  // Leaves the body as the server sent it, so byte counts match ranges and lengths.
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  Watch watch;
  watch.abandon = request.abandon;
  watch.limit = std::chrono::seconds(request.readTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
  if (request.http11Only) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);

  const CURLcode rc = curl_easy_perform(h);
  outcome.responded = ex.responded;
  outcome.stopped = ex.stopped;
  // Checked first because a stall reaches rc only as a callback abort, whose text would not
  // mention the time-out. An abandoned transfer takes the next branch and also fills error.
  if (watch.timedOut) {
    outcome.error = "no data received for " + std::to_string(request.readTimeoutSeconds) +
                    " seconds (read timed out)";
  } else if (rc != CURLE_OK && !ex.stopped) {
    outcome.error = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(rc);
  }
  return outcome;
}

}  // namespace korvane::updater
