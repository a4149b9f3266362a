/*
 * Checks a whole list of console links against the device aliases and returns the text of the
 * first fault, or nothing when the list passes. Links are taken in list order, and each is
 * compared only with those before it, so a clash is reported at the later of the two. The helpers
 * only read their arguments; pointers from alias_of point into the caller's span.
 */
#include "src/proto/records/devices/preamp_link.hpp"

#include "src/proto/records/naming_text.hpp"

namespace proto {

namespace {

const DeviceAlias* alias_of(std::span<const DeviceAlias> aliases, std::uint32_t id) {
  for (const auto& a : aliases)
    if (a.id == id) return &a;
  return nullptr;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds A to Z only and leaves other bytes alone, so the result does not depend on the locale.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool console_text_ok(std::string_view s) {
  return s.size() <= kConsoleTextBytes && !text::has_control(s);
}

}  // namespace

std::string_view card_label(Card card) {
  return card == Card::Mod ? "MOD" : "CRD";
}

bool local_address(const Ipv4& address) {
  // The mask keeps the high four bits of the second octet: 31 & 0xF0 is 16 and passes, 32 & 0xF0
  // is 32 and does not.
  const auto& o = address.octets;
  return o[0] == 10 || (o[0] == 172 && (o[1] & 0xF0) == 16) || (o[0] == 192 && o[1] == 168) ||
         (o[0] == 169 && o[1] == 254);
}

std::optional<std::string> check_preamp_links(std::span<const PreampLink> links,
                                              std::span<const DeviceAlias> aliases) {
  if (links.size() > kMaxPreampLinks)
    return text::fill("up to {} console links", {std::to_string(kMaxPreampLinks)});
  for (std::size_t i = 0; i < links.size(); ++i) {
    const PreampLink& l = links[i];
    const DeviceAlias* a = alias_of(aliases, l.alias);
    if (!a) return text::fill("no device alias {}", {std::to_string(l.alias)});
    const std::string& an = a->name;
    if (!a->inputs) return text::fill("{}: no inputs, so no preamps", {an});
    for (std::size_t j = 0; j < i; ++j)
      if (links[j].alias == l.alias) return text::fill("{}: one console per alias", {an});
    // An empty serial passes; one made only of blanks is refused.
    if (!l.serial.empty() && text::blank(l.serial))
      return text::fill("{}: the console has no serial", {an});
    for (const std::string* s : {&l.serial, &l.name, &l.transmitter})
      if (!console_text_ok(*s))
        return text::fill("{}: a console's name is one line, up to {} characters",
                          {an, std::to_string(kConsoleTextBytes)});
    if (l.lock && !l.writes) return text::fill("{}: Lock is a writing mode", {an});
    if (l.address && !local_address(*l.address))
      return text::fill("{}: a console's address is on a local network", {an});
    // Links without a transmitter are left out, or two empty names would count as the same device.
    if (!l.transmitter.empty()) {
      for (std::size_t j = 0; j < i; ++j) {
        const PreampLink& e = links[j];
        if (!ascii_iequal(e.transmitter, l.transmitter)) continue;
        // Several aliases may share a transmitter as long as serial and card both agree; the
        // console's name may differ.
        if (e.serial == l.serial && e.card == l.card) continue;
        const DeviceAlias* ea = alias_of(aliases, e.alias);
        return text::fill("{} is already {} · {} on alias {}",
                          {l.transmitter, e.name, card_label(e.card), ea ? ea->name : ""});
      }
    }
  }
  return std::nullopt;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::Card)
CV_SERDE_INSTANTIATE(proto::PreampLink)
