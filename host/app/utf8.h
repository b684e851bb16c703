// Whether bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
#pragma once

#include <string_view>

namespace korvane {

bool isValidUtf8(std::string_view text);

}  // namespace korvane
