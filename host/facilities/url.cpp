#include "facilities/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace korvane {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(u, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlString owned(raw);
  return std::string(owned.get());
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::optional<ParsedUrl> parseUrl(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  ParsedUrl out;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  out.scheme = lower(*scheme);
  if (auto host = part(u.get(), CURLUPART_HOST)) {
    std::string h = lower(*host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    out.host = h;
  }
  if (auto port = part(u.get(), CURLUPART_PORT)) {
    try {
      out.port = std::stoi(*port);
    } catch (...) {
      return std::nullopt;
    }
  }
  if (auto path = part(u.get(), CURLUPART_PATH)) out.path = *path;
  return out;
}

std::optional<unsigned> parseIpv4(const std::string& host) {
  unsigned value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    if (i >= host.size() || !std::isdigit(static_cast<unsigned char>(host[i]))) return std::nullopt;
    unsigned octet = 0;
    int digits = 0;
    while (i < host.size() && std::isdigit(static_cast<unsigned char>(host[i]))) {
      octet = octet * 10 + static_cast<unsigned>(host[i] - '0');
      if (++digits > 3 || octet > 255) return std::nullopt;
      ++i;
    }
    value = (value << 8) | octet;
    ++parts;
    if (parts < 4) {
      if (i >= host.size() || host[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != host.size()) return std::nullopt;
  return value;
}

}  // namespace korvane
