#include "src/ui/app/strip/taps.hpp"

#include <algorithm>

#include "src/proto/records/strip/stage_name.hpp"
#include "src/ui/app/console/slots.hpp"

namespace ui::app::strip {

using strip_dsp::params::Stage;
namespace tap = proto::tap;

namespace {
constexpr Stage kAll[] = {Stage::Gate, Stage::Eq,      Stage::Comp, Stage::DeEsser,
                          Stage::Sat,  Stage::Inserts, Stage::Fader};

std::optional<std::size_t> fader_at(const Order& order) {
  const auto it = std::find(order.begin(), order.end(), Stage::Fader);
  if (it == order.end()) return std::nullopt;
  return static_cast<std::size_t>(it - order.begin());
}

// The explicit name of the point just before a stage standing after `before`.
proto::Tap after(Stage before) {
  if (before == Stage::Inserts) return tap::AfterInsert{4};
  return tap::AfterStage{before};
}
}  // namespace

std::string_view stage_variant(Stage s) {
  switch (s) {
    case Stage::Gate:
      return "Gate";
    case Stage::Eq:
      return "Eq";
    case Stage::Comp:
      return "Comp";
    case Stage::DeEsser:
      return "DeEsser";
    case Stage::Sat:
      return "Sat";
    case Stage::Inserts:
      return "Inserts";
    case Stage::Fader:
      return "Fader";
  }
  return "";
}

std::string_view stage_display(Stage s) {
  return proto::stage_name(s);
}

std::vector<proto::Tap> tap_choices(const Order& order, const proto::Tap& chosen) {
  std::vector<proto::Tap> out;
  const bool pre = chosen == proto::Tap{tap::PreFader{}};
  if (!(order.front() == Stage::Fader && pre)) out.emplace_back(tap::Input{});
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Stage s = order[i];
    const bool next_fader = i + 1 < order.size() && order[i + 1] == Stage::Fader;
    if (s == Stage::Inserts) {
      for (std::uint8_t n = 0; n < 4; ++n) out.emplace_back(tap::AfterInsert{n});
      if (!next_fader || chosen == proto::Tap{tap::AfterInsert{4}})
        out.emplace_back(tap::AfterInsert{4});
    } else if (s == Stage::Fader) {
      if (i == 0) {
        if (pre) out.emplace_back(tap::PreFader{});
      } else if (chosen != after(order[i - 1])) {
        out.emplace_back(tap::PreFader{});
      }
      out.emplace_back(tap::AfterAutomix{});
    } else if (!next_fader || chosen == proto::Tap{tap::AfterStage{s}}) {
      out.emplace_back(tap::AfterStage{s});
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> send_tap_choices(const Order& order,
                                                                  const proto::Tap& chosen,
                                                                  const proto::Tap& fallback) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("default", "Default \u00b7 " + tap_text(fallback, order));
  for (const auto& t : tap_choices(order, chosen))
    out.emplace_back(tap_value(t), tap_text(t, order));
  return out;
}

std::string tap_value(const proto::Tap& t) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, tap::Input>)
          return "input";
        else if constexpr (std::is_same_v<T, tap::PreFader>)
          return "pre";
        else if constexpr (std::is_same_v<T, tap::AfterInsert>)
          return "after" + std::to_string(v.slot);
        else if constexpr (std::is_same_v<T, tap::AfterStage>)
          return "stage" + std::string(stage_variant(v.stage));
        else
          return "automix";
      },
      static_cast<const proto::Tap::variant&>(t));
}

proto::Tap tap_from(std::string_view value) {
  for (const Stage s : kAll)
    if (value.size() == 5 + stage_variant(s).size() && value.substr(0, 5) == "stage" &&
        value.substr(5) == stage_variant(s))
      return tap::AfterStage{s};
  if (value.size() >= 5 && value.substr(0, 5) == "after") {
    auto rest = value.substr(5);
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    // Leading zeros are allowed: the value is summed with a cap, never overflowing.
    unsigned n = 0;
    bool ok = !rest.empty();
    for (const char c : rest) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<unsigned>(c - '0');
      if (n > 255) {
        ok = false;
        break;
      }
    }
    if (ok) return tap::AfterInsert{static_cast<std::uint8_t>(n)};
  }
  if (value == "automix") return tap::AfterAutomix{};
  if (value == "input") return tap::Input{};
  return tap::PreFader{};
}

std::string tap_text(const proto::Tap& t, const Order& order) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, tap::Input>) {
          return "Input";
        } else if constexpr (std::is_same_v<T, tap::PreFader>) {
          const auto at = fader_at(order);
          if (!at || *at == 0) return "Input";
          if (order[*at - 1] == Stage::Inserts) return "After insert 5";
          return "After " + std::string(stage_display(order[*at - 1]));
        } else if constexpr (std::is_same_v<T, tap::AfterInsert>) {
          return "After insert " + std::to_string(static_cast<unsigned>(v.slot) + 1);
        } else if constexpr (std::is_same_v<T, tap::AfterStage>) {
          return "After " + std::string(stage_display(v.stage));
        } else {
          return "After automix";
        }
      },
      static_cast<const proto::Tap::variant&>(t));
}

void close_send_strip(const settings::SettingsStore& settings, const SendFromHome& home,
                      proto::StripId parent, const proto::MixerState* state) {
  settings.edit(parent, settings::section::Output{});
  const FromHome from = home.from.peek();
  if (!from) return;
  home.from.set(std::nullopt);
  // A layout changed meanwhile may no longer hold the strip there: then no slot is selected.
  if (const auto* at = std::get_if<from_home::At>(&*from); at && state && at->slot < 16) {
    const auto slots = console::layer_slots(state->layers, at->layer);
    if (slots[at->slot] == parent) settings.select_at(parent, at->layer, at->slot);
  }
  settings.field<&settings::Settings::view>().set(settings::View::Console);
  settings.save_soon();
}

}  // namespace ui::app::strip
