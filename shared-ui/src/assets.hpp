#pragma once
// Asset references: files that ship beside the program (stylesheets, the font, icons). The
// program never reads them; it writes their URLs into the page. Every shell serves the page
// from the folder that holds `shared-ui/assets/`, so an asset's URL is its path there.

#include <cstring>
#include <string>

namespace shared_ui {

struct Asset {
  const char* path = "";
  std::string url() const { return path; }
  bool operator==(const Asset& o) const { return std::strcmp(path, o.path) == 0; }
};

}  // namespace shared_ui
