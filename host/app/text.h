// Small text rules shared by the host's parts.
#pragma once

#include <string_view>

namespace korvane {

// Whether bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool isValidUtf8(std::string_view text);

// `text` without ASCII white space (space, tab, CR, LF, FF, VT) at either end.
std::string_view trimWhitespace(std::string_view text);

}  // namespace korvane
