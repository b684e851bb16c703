// Opener on GIO: the desktop's default handlers and the file manager.
#pragma once

#include "shell/shell.h"

namespace korvane::shell::gtk {

class GioOpener final : public Opener {
 public:
  Result<Json> openUrl(const std::string& url) override;
  Result<Json> revealFile(const std::string& path) override;
};

}  // namespace korvane::shell::gtk
