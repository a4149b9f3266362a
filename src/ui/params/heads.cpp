/*
 * Turns a plug-in's parameter list into what its page draws: heads without the live value, groups
 * by title prefix, row titles with that prefix cut, and menu entries. A list becomes heads through
 * head_of, and same_head later tells whether they still match it. Groups hold indices into the
 * head list, so they fit only the list they were made from.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

#include "src/port/bit.hpp"
#include "src/ui/params/params.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::params {

// Defaults are compared by their bits, so a NaN default equals itself and doesn't make an
// unchanged head look new.
bool Head::operator==(const Head& o) const {
  return id == o.id && steps == o.steps && read_only == o.read_only &&
         cv::bit_cast<std::uint64_t>(default_) == cv::bit_cast<std::uint64_t>(o.default_) &&
         title == o.title && units == o.units && choices == o.choices;
}

Head head_of(const proto::ParamInfo& p) {
  return Head{p.title, p.units, p.choices, p.default_, p.id, p.steps, p.read_only};
}

// Compares the fields head_of copies without building a Head. A field added there must be added
// here too, or param_list keeps stale heads.
bool same_head(const Head& h, const proto::ParamInfo& p) {
  return h.id == p.id && h.steps == p.steps && h.read_only == p.read_only &&
         cv::bit_cast<std::uint64_t>(h.default_) == cv::bit_cast<std::uint64_t>(p.default_) &&
         h.title == p.title && h.units == p.units && h.choices == p.choices;
}

const std::vector<Head>& Heads::get() const {
  static const std::vector<Head> none;
  return list ? *list : none;
}

bool Heads::operator==(const Heads& o) const {
  return list == o.list || get() == o.get();
}

// The result points into title, which must outlive it. "Osc 1 Level" gives "Osc 1", "Filter
// Cutoff" gives "Filter" and "Volume" gives an empty key.
std::string_view group_key(std::string_view title) {
  const auto sp = title.find(' ');
  if (sp == std::string_view::npos) return {};
  const auto first = title.substr(0, sp);
  const auto rest = title.substr(sp + 1);
  const auto sp2 = rest.find(' ');
  if (sp2 == std::string_view::npos) return first;
  const auto second = rest.substr(0, sp2);
  const bool digits = !second.empty() && std::all_of(second.begin(), second.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
  return digits ? title.substr(0, sp + 1 + sp2) : first;
}

std::vector<Group> groups_of(const std::vector<Head>& heads) {
  std::unordered_map<std::string_view, std::size_t> counts;
  for (const auto& h : heads) ++counts[group_key(h.title)];
  std::vector<Group> out;
  for (std::size_t i = 0; i < heads.size(); ++i) {
    std::string_view key = group_key(heads[i].title);
    // A key that only one title has falls into the unnamed group, which stands where its first
    // member occurs.
    if (counts[key] < 2) key = {};
    auto g = std::find_if(out.begin(), out.end(), [&](const Group& x) { return x.key == key; });
    if (g == out.end()) {
      out.push_back(Group{std::string(key), {}});
      g = out.end() - 1;
    }
    g->members.push_back(i);
  }
  return out;
}

std::string row_title(std::string_view title, std::size_t key_len) {
  // A UTF-8 continuation byte at the cut means it falls inside a character.
  const bool boundary =
      key_len <= title.size() &&
      (key_len == title.size() || (static_cast<unsigned char>(title[key_len]) & 0xC0) != 0x80);
  // A key_len past the end or inside a character keeps the whole title.
  const std::string_view t = boundary ? title.substr(key_len) : title;
  const std::string_view inner = ui::text::trim_white(t);
  // Leading white space only: the title's end is the plug-in's.
  return inner.empty() ? std::string()
                       : std::string(t.substr(static_cast<std::size_t>(inner.data() - t.data())));
}

double saturate(double v) {
  // Negated so that NaN becomes 0 too.
  if (!(v > 0)) return 0;
  return v < 1 ? v : 1;
}

std::size_t choice_index(double shown, std::uint32_t steps, std::size_t choices) {
  if (choices == 0) return 0;
  const double product = ui::text::round_half_away(shown * static_cast<double>(steps));
  // With 3 steps, 0.5 gives 1.5 and rounds to 2; the cap holds when there are fewer choices than
  // steps.
  return std::min(ui::text::saturating_cast<std::size_t>(product), choices - 1);
}

double quantise(double x, std::uint32_t steps) {
  x = saturate(x);
  if (steps == 0) return x;
  const double n = static_cast<double>(steps);
  // With 4 steps, 0.4 gives 1.6, rounds to 2 and returns 0.5.
  return saturate(ui::text::round_half_away(x * n) / n);
}

MenuEntries menu_entries(const Head& h, std::size_t index) {
  MenuEntries out;
  out.index = index;
  const bool dedupe = h.steps > 32;
  for (std::size_t i = 0; i < h.choices.size(); ++i) {
    const auto& label = h.choices[i];
    if (dedupe) {
      const auto first = static_cast<std::size_t>(
          std::find(h.choices.begin(), h.choices.begin() + static_cast<std::ptrdiff_t>(i), label) -
          h.choices.begin());
      if (first != i) continue;
    }
    // The key is the index in the full list, so it still names the right choice after duplicates
    // are skipped.
    out.options.emplace_back(std::to_string(i), label);
  }
  // The picked label may have been skipped as a duplicate: in A, A, B index 1 becomes 0.
  if (dedupe && index < h.choices.size())
    out.index = static_cast<std::size_t>(
        std::find(h.choices.begin(), h.choices.end(), h.choices[index]) - h.choices.begin());
  return out;
}

}  // namespace ui::params
