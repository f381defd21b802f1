#pragma once

#include <cstddef>
#include <vector>

namespace web {

// One file of the page, built into the binary from web/page/ (nothing is read from disk).
struct Asset {
  const char* path;  // "/index.html" is served at "/"
  const char* type;
  const char* data;
  std::size_t size;
};

const std::vector<Asset>& PageAssets();

}  // namespace web
