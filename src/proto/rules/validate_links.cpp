// Whether a whole list of Tessarine links may stand.

#include <string>

#include "src/proto/records/limits.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto {

// Gives the text of the first rule broken, or nullopt when the list may stand, an empty one
// included. The count goes first, which also bounds the pairwise id search below.
std::optional<std::string> check_links(std::span<const LinkConfig> links) {
  using std::to_string;
  if (links.size() > kMaxLinks) return "up to " + to_string(kMaxLinks) + " Tessarine devices";
  for (std::size_t i = 0; i < links.size(); ++i) {
    const LinkConfig& l = links[i];
    if (l.name.size() > kLinkNameBytes)
      return "a Tessarine's name is up to " + to_string(kLinkNameBytes) + " bytes";
    if (l.network.size() > kLinkNetworkBytes)
      return "a Tessarine's network is up to " + to_string(kLinkNetworkBytes) + " bytes";
    const std::string n = l.shown_name();
    // Inputs are required, while outs may be 0.
    if (l.ins == 0) return n + " brings no inputs";
    if (l.ins > kMaxLinkChannels || l.outs > kMaxLinkChannels)
      return n + ": up to " + to_string(kMaxLinkChannels) + " channels each way";
    if (l.leeway < kMinLinkLeeway || l.leeway > kMaxLinkLeeway)
      return n + ": the leeway is " + to_string(kMinLinkLeeway) + " to " +
             to_string(kMaxLinkLeeway) + " frames";
    // Looks back only at earlier links, so a pair is compared once and the later twin triggers the
    // refusal.
    for (std::size_t j = 0; j < i; ++j)
      if (links[j].id == l.id) return "two Tessarine devices with id " + to_string(l.id);
  }
  return std::nullopt;
}

}  // namespace proto
