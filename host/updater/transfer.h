// One streamed GET for the installer download: the final response's status
// and headers, then its body piece by piece, straight from libcurl to the
// receiver, so the file is never held in memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "facilities/http.h"

namespace korvane::updater {

struct StreamRequest {
  std::string url;  // absolute http or https; redirects stay on http and https
  HeaderList headers;
  std::string userAgent;
  long connectTimeoutMs = 20'000;
  long readTimeoutSeconds = 30;                // a body that moves no byte for this long fails
  bool http11Only = true;                      // false lets the client negotiate HTTP/2
  const std::atomic<bool>* abandon = nullptr;  // ends the transfer when it turns true
};

class StreamReceiver {
 public:
  virtual ~StreamReceiver() = default;
  // The final response (after redirects), before its body. False stops here.
  virtual bool onResponse(long status, const HeaderList& headers) = 0;
  // A piece of the final response's body. False stops here.
  virtual bool onChunk(const char* data, std::size_t size) = 0;
};

struct StreamOutcome {
  bool clientFailed = false;  // no transfer could be set up; `error` says why
  bool responded = false;     // onResponse was called
  bool stopped = false;       // the receiver stopped the transfer
  std::string error;          // transport error; empty when the body ended normally
};

StreamOutcome streamGet(const StreamRequest& request, StreamReceiver& receiver);

}  // namespace korvane::updater
