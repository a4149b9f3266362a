#pragma once
// Gain matching: `start` sends the match and shows the measuring alert; the root's hook hands
// the engine's answer for the measurement in flight to `answer`, and gives it up when the
// engine goes away, no answer comes within 12 s, or another alert pushed it aside.

#include <optional>
#include <string>
#include <variant>

#include "src/proto/records/strip/insert.hpp"
#include "src/proto/records/strip/match_target.hpp"
#include "src/proto/wire/command.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/notices.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::match_gain {

struct Asked {
  std::string label;
  std::optional<proto::InsertKind> kind;  // the insert in the slot when asked; none for a stage
  proto::StripId strip;
  proto::MatchTarget target;
  bool operator==(const Asked&) const = default;
};

struct Measuring {
  Asked asked;
  task::TimePoint started;
  std::uint64_t alert = 0;  // the alert counter just after the measuring alert was shown
};

// The measurement in flight, per UI thread.
std::optional<Measuring>& ASKED();

// A gain in dB or the reason there is none.
using Result = std::variant<float, std::string>;

void start(const connection::Engine& engine, const alert::AlertStore& alerts,
           proto::Command command, Asked asked);
void answer(const connection::Engine& engine, const alert::AlertStore& alerts, const Asked& asked,
            const Result& result);
// The root's hook: the answer effect and the give-up task every 250 ms on the UI clock.
void use_match_answers(const connection::Engine& engine, const alert::AlertStore& alerts,
                       const notices::Notices& notices);

// "−3.5 dB": one decimal, the minus sign U+2212.
std::string gain_text(float db);

}  // namespace ui::match_gain
