#pragma once
// The one modal alert of the main window: a question with up to three ways and Cancel. Only
// what the engine link needs; the alert layer renders `current` and calls `answer`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/ui/rx/core.hpp"
#include "src/ui/rx/signal.hpp"

namespace ui::alert {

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

  // Opens the alert. An alert still open is replaced and its handler never runs.
  void show(Alert alert, std::function<void(AlertResult)> handler) const;
  // The user's answer: closes the alert and hands the answer to its handler (on the next
  // loop turn). Nothing happens when no alert is open.
  void answer(AlertResult result) const;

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

}  // namespace ui::alert
