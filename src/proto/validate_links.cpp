// Whether a whole list of Tessarine links may stand.

#include <string>

#include "src/proto/validate.hpp"

namespace proto {

// Returns the text of the first rule broken, going link by link, or nullopt when all hold; an
// empty list passes.
std::optional<std::string> check_links(std::span<const LinkConfig> links) {
  using std::to_string;
  if (links.size() > kMaxLinks) return "up to " + to_string(kMaxLinks) + " Tessarine devices";
  for (std::size_t i = 0; i < links.size(); ++i) {
    const LinkConfig& l = links[i];
    if (l.name.size() > 64) return std::string("a Tessarine's name is up to 64 bytes");
    if (l.network.size() > 16) return std::string("a Tessarine's network is up to 16 bytes");
    const std::string n = l.shown_name();
    // Inputs are required, but a link with 0 outs passes.
    if (l.ins == 0) return n + " brings no inputs";
    if (l.ins > 64 || l.outs > 64) return n + ": up to 64 channels each way";
    if (l.leeway < 8 || l.leeway > 19200) return n + ": the leeway is 8 to 19200 frames";
    // Looks only at earlier links, so each pair is compared once and a repeated id is reported at
    // its second holder.
    for (std::size_t j = 0; j < i; ++j)
      if (links[j].id == l.id) return "two Tessarine devices with id " + to_string(l.id);
  }
  return std::nullopt;
}

}  // namespace proto
