/*
 * Turns a fix into the words and buttons of an alert. budget_offer collects paragraphs, button
 * labels and ways side by side; labels and ways grow together, so the button the user presses can
 * later be mapped to its way by index. Names come from the mirror passed in, and an id that
 * matches no strip there drops out of the text. For a run of commands, merge_fix first folds the
 * single fixes into one, which batch_alert then words, with raises_offered deciding whether the
 * Yes button carries a raise label.
 */
#include "src/ui/connection/offers.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "src/port/number.hpp"
#include "src/proto/check/budget_check.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/proto/records/strip/strip.hpp"

namespace ui::connection {

namespace {
// Matched exactly, with the leading colon and space, so a refusal that words its hint differently
// keeps it.
constexpr std::string_view kRaiseTail = ": raise it in Settings";
// Used for the wording of batch_alert only; no budget is checked or limited against it here.
constexpr float kMaxBudgetMs = 200.0f;

// Commas between all but the last two: {"Kick", "Snare", "Hat"} gives "Kick, Snare and Hat", a
// single name stands alone and an empty list gives "".
std::string join_names(const std::vector<std::string>& names) {
  if (names.size() < 2) return names.empty() ? std::string() : names.front();
  std::string out;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out + " and " + names.back();
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Keeps the order of the ids. The result can be shorter than the ids, so the two must not be
// paired by index.
std::vector<std::string> names_of(const proto::MixerState& m,
                                  const std::vector<proto::StripId>& ids) {
  std::vector<std::string> out;
  for (const auto id : ids)
    if (const proto::Strip* s = proto::find_strip(m.strips, id)) out.push_back(s->name);
  return out;
}
}  // namespace

std::string ms_text(float ms) {
  char buf[32];
  auto r = cv::port::to_chars(buf, buf + sizeof buf, ms);
  // to_chars writes no terminating zero, so the string is cut at the end pointer it returns.
  return std::string(buf, r.ptr);
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view without_raise_tail(std::string_view text) {
  while (text.ends_with(kRaiseTail)) text.remove_suffix(kRaiseTail.size());
  return text;
}

FixOffer budget_offer(const proto::MixerState& m, const proto::BudgetFix& fix,
                      std::string_view text) {
  FixOffer o;
  std::vector<std::string> paragraphs{std::string(without_raise_tail(text)) + "."};
  std::vector<std::string> labels;

  proto::RaiseList raises;
  // The refused group's own need goes first, then the raises of other groups; together they make
  // one way and one button.
  if (fix.need) raises.emplace_back(fix.group, *fix.need);
  raises.insert(raises.end(), fix.raises.begin(), fix.raises.end());
  if (!raises.empty()) {
    labels.push_back(proto::raise_label(m.groups, raises));
    o.ways.push_back(way::Raise{raises});
  }

  // This lookup is also what makes the dereference of strips.front() below valid.
  if (fix.run_late && proto::find_strip(m.strips, fix.run_late->first)) {
    std::vector<proto::StripId> strips{fix.run_late->first};
    strips.insert(strips.end(), fix.also_late.begin(), fix.also_late.end());
    const auto names = names_of(m, strips);
    // With fewer than two names found, the first strip's name is used, which the condition above
    // has shown to exist.
    const std::string who =
        names.size() >= 2 ? join_names(names) : proto::find_strip(m.strips, strips.front())->name;
    std::string phrase, label;
    if (auto* ms = std::get_if<proto::late::Ms>(&fix.run_late->second)) {
      phrase = "plays " + ms_text(ms->ms) + " ms late, its Run Late raised to that";
      label = "Run " + who + " " + ms_text(ms->ms) + " ms late";
    } else {
      phrase = "arrives late by whatever is on it (Run Late: Auto)";
      label = "Run " + who + " late";
    }
    paragraphs.push_back("Run late: what " + who + " feeds doesn't wait for it, so it " + phrase +
                         ". If the same source also reaches the mix another way (a dry copy, other "
                         "mics on the same instrument) it can comb.");
    labels.push_back(label);
    o.ways.push_back(way::RunLate{std::move(strips), fix.run_late->second});
  }

  // Needs both parts: the outputs say what moves, and the need is the budget of the new group,
  // dereferenced below.
  if (!fix.outputs.empty() && fix.need) {
    const auto view = proto::naming_of(m);
    std::string which;
    if (fix.outputs.size() == 1) {
      which = proto::port_label(view, "Out", fix.outputs[0]);
    } else if (fix.outputs.size() == 2) {
      which = proto::port_label(view, "Out", fix.outputs[0]) + " and " +
              proto::port_label(view, "Out", fix.outputs[1]);
    } else {
      which = std::to_string(fix.outputs.size()) + " outputs";
    }
    const std::string verb = fix.outputs.size() == 1 ? "is" : "are";
    const std::string need = ms_text(*fix.need);
    paragraphs.push_back("Own group: " + which + " " + verb + " moved to a new delay group at " +
                         need + " ms. The rest of " + proto::group_name(m, fix.group) +
                         " stays at its latency and " + which + " " + verb +
                         " no longer aligned with it.");
    labels.push_back("Own group at " + need + " ms");
    o.ways.push_back(way::OwnGroup{fix});
  }

  if (o.ways.empty())
    paragraphs.push_back("In the way: " + joined(names_of(m, fix.strips), ", ") + ".");

  o.alert.title = "Over the " + proto::group_name(m, fix.group) + " latency budget";
  o.alert.content = joined(paragraphs, "\n\n");
  // At most three labels exist, one for each block above, and they fill yes, no and third in the
  // order pushed. If only run late and own group apply, run late becomes Yes. Without any way the
  // alert has a lone OK and no Cancel.
  o.alert.yes = labels.empty() ? "OK" : labels[0];
  if (labels.size() > 1) o.alert.no = labels[1];
  if (labels.size() > 2) o.alert.third = labels[2];
  o.alert.cancel = !o.ways.empty();
  return o;
}

alert::Alert quick_alert(const std::string& label, std::string_view text) {
  alert::Alert a;
  a.title = std::string(text);
  // Upper-cases the first character only when it is a plain ASCII letter; others stay.
  if (!a.title.empty())
    a.title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(a.title[0])));
  a.yes = label;
  a.cancel = true;
  return a;
}

bool raises_offered(const proto::BatchFix& fix) {
  return !fix.fit.raises.empty() && !(!fix.fit.past_max.empty() && fix.whole);
}

alert::Alert batch_alert(const proto::MixerState* m, const proto::BatchFix& fix, bool fallback) {
  std::vector<std::string> paragraphs;
  // Three texts are shown in full and the rest are counted: five texts give three paragraphs and
  // "And 2 more."
  const std::size_t shown = std::min<std::size_t>(fix.texts.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) paragraphs.emplace_back(without_raise_tail(fix.texts[i]));
  if (fix.texts.size() > 3)
    paragraphs.push_back("And " + std::to_string(fix.texts.size() - 3) + " more.");
  for (const auto g : fix.fit.past_max)
    paragraphs.push_back((m ? proto::group_name(*m, g) : std::string("Main")) +
                         " can't take it: past the " + ms_text(kMaxBudgetMs) + " ms maximum.");
  alert::Alert a;
  a.title = "Doesn't fit the latency budget";
  a.content = joined(paragraphs, "\n\n");
  // Otherwise yes keeps its default. Without a mirror the label is made from an empty group list.
  if (raises_offered(fix))
    a.yes = proto::raise_label(
        m ? std::span<const proto::DelayGroup>(m->groups) : std::span<const proto::DelayGroup>(),
        fix.fit.raises);
  if (fallback) a.no = "Do what fits";
  a.cancel = true;
  return a;
}

// Raises and notes keep the order of first appearance. Merging a raise of group 0 to 10 ms and
// then one to 15 ms leaves a single entry at 15 ms; merging them the other way round gives the
// same.
void merge_fix(proto::BatchFix& into, const proto::BatchFix& one) {
  for (const auto& raise : one.fit.raises) {
    // Named, not bound: clang 14 (the browser build) cannot capture a structured binding.
    const auto& g = raise.first;
    const auto& ms = raise.second;
    auto it = std::find_if(into.fit.raises.begin(), into.fit.raises.end(),
                           [&](const auto& r) { return r.first == g; });
    if (it == into.fit.raises.end())
      into.fit.raises.emplace_back(g, ms);
    else
      it->second = std::max(it->second, ms);
  }
  for (const auto g : one.fit.past_max)
    if (std::find(into.fit.past_max.begin(), into.fit.past_max.end(), g) == into.fit.past_max.end())
      into.fit.past_max.push_back(g);
  for (const auto& t : one.texts)
    if (std::find(into.texts.begin(), into.texts.end(), t) == into.texts.end())
      into.texts.push_back(t);
  // A run stays whole whatever the single fixes say.
  into.whole = true;
}

}  // namespace ui::connection
