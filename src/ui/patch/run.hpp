#pragma once
// A patch of several commands asked as one run: the refusals gathered while the list is
// built, worded as one sentence, and the question that tries the whole list on a copy of the
// mirror and offers to run what fits or to raise the budgets and run everything.

#include <string>
#include <tuple>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/connection/engine.hpp"

namespace ui::input_page {

class Refused {
 public:
  // Records one refusal; a command refused only by a latency budget is kept for `ask_run`.
  void add(const proto::MixerState& mirror, const proto::Command& command, const std::string& text);
  // A reason of the caller's own ("it's patched there already").
  void note(std::string reason) { reasons_.push_back(std::move(reason)); }
  bool empty() const { return reasons_.empty(); }
  const std::vector<std::string>& reasons() const { return reasons_; }
  std::vector<proto::Command>& commands() { return commands_; }
  std::string words() const { return words_of(reasons_); }
  static std::string words_of(const std::vector<std::string>& reasons);

 private:
  std::vector<std::string> reasons_;
  std::vector<proto::Command> commands_;
};

// What the question of a run offers, worked out on copies of the mirror.
struct RunQuestion {
  alert::Alert alert;
  proto::RaiseList raises;
  bool first = false;   // "Do what fits" or the caller's action
  bool second = false;  // raise the budgets and run everything
};
RunQuestion run_question(const proto::MixerState& mirror, const std::string& title,
                         const std::string& content, const std::string& action,
                         const std::vector<proto::Command>& kept,
                         const std::vector<proto::Command>& refused);

// Shows the run question and acts on its answer (in the root scope, like every alert
// answer): the first action sends the kept commands, the second raises the budgets and
// sends everything; both close the patch popup. Nothing happens without a mirror.
void ask_run(const connection::Engine& engine, const app::strip::Popups& popups,
             const std::string& title, const std::string& content, const std::string& action,
             std::vector<proto::Command> kept, std::vector<proto::Command> refused);

// Sources sent into one strip: the commands that pass, the sentence that explains them and
// the commands refused only for the latency budget.
std::tuple<std::vector<proto::Command>, std::string, std::vector<proto::Command>> strips_into(
    const proto::MixerState& mirror, const std::vector<proto::StripId>& sources,
    proto::StripId dest);

}  // namespace ui::input_page
