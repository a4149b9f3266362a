#pragma once
// The one modal alert of the main window: a question with up to three ways and Cancel. The
// alert card (overlay::modal_blocker) renders `current` and calls `answer`; the windows' key
// handlers offer every key-down to `consume_keydown_when_modal`.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/uikit/rx/core.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::alert {

// Raised by every `show`: a caller that read it after its own `show` knows its alert is still
// the one up while the alert is modal and the count has not moved.
inline std::atomic<std::uint64_t> SERIAL{0};

enum class AlertResult : std::uint8_t { Yes = 0, No = 1, Cancel = 2, Third = 3 };

struct Alert {
  std::string title;
  std::optional<std::string> content;  // shown with its line breaks
  std::string yes;
  std::optional<std::string> no;
  std::optional<std::string> third;
  bool cancel = false;  // a Cancel button is shown
  bool operator==(const Alert&) const = default;
};

// A copyable handle: copies name the same alert.
class AlertStore {
 public:
  // Handlers run as tasks of `owner`, the root component's scope, so they outlive the screen
  // that opened the alert.
  explicit AlertStore(rx::Scope& owner);

  // Opens the alert. An alert still open is replaced and its handler never runs; an alert
  // already answered keeps its answer, so its handler still runs after the replacement.
  void show(Alert alert, std::function<void(AlertResult)> handler) const;
  // While the alert just shown is up, its content follows `content`, read again whenever what
  // it read changes (a signal, as the recorder's meters); none keeps the text shown. It stops
  // when the alert is answered or replaced.
  void follow(std::function<std::optional<std::string>()> content) const;
  // The user's answer: closes the alert and hands the answer to its handler (on the next
  // loop turn, so a handler may show another alert). Nothing happens when no alert is open.
  void answer(AlertResult result) const;
  // A key-down by the page's key name: while an alert is up every key is taken (true),
  // "Enter" answers Yes when there is a yes button, "Escape" answers Cancel.
  bool consume_keydown_when_modal(std::string_view key) const;

  const rx::Signal<bool>& visible() const { return visible_; }
  const rx::Signal<Alert>& current() const { return current_; }
  // The window-wide modal flag: raised while an alert is open.
  const rx::Signal<bool>& modal() const { return modal_; }
  bool operator==(const AlertStore& o) const { return state_ == o.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  rx::Signal<bool> visible_{false};
  rx::Signal<Alert> current_;
  rx::Signal<bool> modal_{false};
};

using AlertStoreStoreImplExt = AlertStore;

// A one-action question with Cancel: `act` runs when the action is answered; a Cancel, or
// the alert replaced before an answer, runs nothing.
void ask(const AlertStore& alerts, std::string title, std::optional<std::string> content,
         std::string action, std::function<void()> act);
// ... whose content follows `content` while it is up (AlertStore::follow).
void ask_following(const AlertStore& alerts, std::string title,
                   std::function<std::optional<std::string>()> content, std::string action,
                   std::function<void()> act);

}  // namespace ui::alert
