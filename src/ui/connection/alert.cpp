/*
 * Holds one alert at a time and passes its answer to a handler. Showing an alert makes a one-shot
 * channel whose receiver waits in a task on the owner's scope; answering closes the alert and
 * sends the result through it. An open alert can have its text kept current by an effect that ends
 * when it is answered or replaced.
 */
#include "src/ui/connection/alert.hpp"

#include <utility>

#include "src/uikit/task/channel.hpp"
#include "src/uikit/task/task.hpp"

namespace ui::alert {

// `answer` holds a sender exactly while an alert is open, and the other methods test it for that.
struct AlertStore::State {
  rx::Scope* owner = nullptr;
  std::optional<task::OnceSender<AlertResult>> answer;
  // The effect that keeps the open alert's content up to date, in a scope of its own below the
  // owner's; ended with the alert.
  std::unique_ptr<rx::Scope> following;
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
  // Stopped first, so the previous alert's effect cannot write its text into the new one.
  state_->following.reset();
  // Dropping the old sender ends the old handler's task without an answer.
  state_->answer.emplace(std::move(tx));
  current_.set(std::move(alert));
  visible_.set(true);
  modal_.set(true);
  SERIAL.fetch_add(1, std::memory_order_relaxed);
  task::spawn(*state_->owner, await_answer(std::move(rx), std::move(handler)));
}

void AlertStore::follow(std::function<std::optional<std::string>()> content) const {
  if (!state_->answer) return;
  state_->following = std::make_unique<rx::Scope>(state_->owner);
  rx::effect(*state_->following, [current = current_, content = std::move(content)] {
    auto text = content();
    if (!text) return;
    // Peeked, so the effect does not depend on the signal it writes.
    auto shown = current.peek();
    if (shown.content == text) return;
    shown.content = std::move(text);
    current.set(std::move(shown));
  });
}

void AlertStore::answer(AlertResult result) const {
  if (!state_->answer) return;
  state_->following.reset();
  // The sender is moved out and the alert closed before sending, so a handler that shows another
  // alert finds the store free.
  auto tx = std::move(*state_->answer);
  state_->answer.reset();
  visible_.set(false);
  modal_.set(false);
  tx.send(result);
}

bool AlertStore::consume_keydown_when_modal(std::string_view key) const {
  if (!modal_.peek()) return false;
  if (key == "Enter") {
    // Without a yes button Enter does nothing, but like other keys it is still consumed.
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

void ask_following(const AlertStore& alerts, std::string title,
                   std::function<std::optional<std::string>()> content, std::string action,
                   std::function<void()> act) {
  // Read untracked, so the caller does not come to depend on what the text reads.
  auto first = rx::untracked([&] { return content(); });
  ask(alerts, std::move(title), std::move(first), std::move(action), std::move(act));
  // Has to come after ask, because follow does nothing without an open alert.
  alerts.follow(std::move(content));
}

}  // namespace ui::alert
