#include "src/ui/connection/alert.hpp"

#include <utility>

#include "src/uikit/task/channel.hpp"
#include "src/uikit/task/task.hpp"

namespace ui::alert {

struct AlertStore::State {
  rx::Scope* owner = nullptr;
  std::optional<task::OnceSender<AlertResult>> answer;
};

namespace {
task::Task<void> await_answer(task::OnceReceiver<AlertResult> rx,
                              std::function<void(AlertResult)> handler) {
  auto got = co_await rx.recv();
  // None: the alert was replaced before it was answered.
  if (got) handler(*got);
}
}  // namespace

AlertStore::AlertStore(rx::Scope& owner) : state_(std::make_shared<State>()) {
  state_->owner = &owner;
}

void AlertStore::show(Alert alert, std::function<void(AlertResult)> handler) const {
  auto [tx, rx] = task::oneshot<AlertResult>();
  // Dropping the old sender ends the old handler's task without an answer.
  state_->answer.emplace(std::move(tx));
  current_.set(std::move(alert));
  visible_.set(true);
  modal_.set(true);
  SERIAL.fetch_add(1, std::memory_order_relaxed);
  task::spawn(*state_->owner, await_answer(std::move(rx), std::move(handler)));
}

void AlertStore::answer(AlertResult result) const {
  if (!state_->answer) return;
  auto tx = std::move(*state_->answer);
  state_->answer.reset();
  visible_.set(false);
  modal_.set(false);
  tx.send(result);
}

bool AlertStore::consume_keydown_when_modal(std::string_view key) const {
  if (!modal_.peek()) return false;
  if (key == "Enter") {
    if (!current_.peek().yes.empty()) answer(AlertResult::Yes);
  } else if (key == "Escape") {
    answer(AlertResult::Cancel);
  }
  return true;
}

void ask(const AlertStore& alerts, std::string title, std::optional<std::string> content,
         std::string action, std::function<void()> act) {
  alerts.show(Alert{.title = std::move(title),
                    .content = std::move(content),
                    .yes = std::move(action),
                    .cancel = true},
              [act = std::move(act)](AlertResult r) {
                if (r == AlertResult::Yes) act();
              });
}

}  // namespace ui::alert
