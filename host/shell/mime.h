// Content types of the UI's built files, by extension.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace korvane {

// Looks up the text after the last dot, ignoring case, so "a/B.HTML" is served as HTML. Unknown
// extensions get the generic binary type.
inline std::string mimeTypeForPath(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: in "v1.2/readme" the dot is at 2 and the
  // slash at 4, so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  // The lambda takes unsigned char because std::tolower is undefined for negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Entry {
    const char* ext;
    const char* mime;
  };
  static constexpr Entry kTable[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
      {"pdf", "application/pdf"},
      {"bcmap", "application/octet-stream"},
      {"pfb", "application/octet-stream"},
  };
  // Whole strings are compared, so "woff2" does not stop at "woff", and the empty extension of
  // "name." matches nothing.
  for (const auto& e : kTable)
    if (ext == e.ext) return e.mime;
  return "application/octet-stream";
}

}  // namespace korvane
