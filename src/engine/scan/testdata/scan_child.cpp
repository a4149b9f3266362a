// The scan role alone, as `corvalune --scan <bundle>` runs it, for the scan's tests: the
// whole executable need not be built to ask a real child about real bundles.
#include <string_view>
#include <vector>

#include "src/plugin_host/scan.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  return plugin_host::scan(args);
}
