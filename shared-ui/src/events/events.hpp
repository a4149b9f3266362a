#pragma once
// The window's keyboard and pointer events as one stream of small records, caught on the
// page's window object by a page script and handed to the root's handler one at a time.
// The same script runs the page-wide progress animation and the blur-on-press rule.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/serde/serde.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace shared_ui::events {

// One record as the page sends it; fields a kind does not have keep their defaults.
struct WindowEvent {
  std::string type;
  std::string code;
  std::string key;  // the key's name: "Enter" also for the keypad's
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  bool typing = false;
  double button = 0;
  std::optional<double> pointerId;
  std::optional<std::string> pointerType;
  double pageX = 0;
  double pageY = 0;
  std::optional<std::string> pos;  // the custom event's detail, as JSON text
  bool operator==(const WindowEvent&) const = default;
};
CV_RECORD(WindowEvent, type, code, key, ctrl, shift, alt, meta, typing, button, pointerId,
          pointerType, pageX, pageY, pos)
CV_DEFAULTS(WindowEvent)

// A predicate an ancestor may provide: keydown records it refuses are dropped.
struct EventGate {
  std::shared_ptr<std::function<bool(const WindowEvent&)>> allow;
};

using Handler = std::function<void(WindowEvent)>;

// Call once per render, at the same place; the first render's handler is used for life.
void use_window_events(Handler handler);

// A fresh listener key: a version-4 UUID with underscores for hyphens.
std::string listener_key();
std::string install_script(const std::string& key);
std::string removal_script(const std::string& key);

}  // namespace shared_ui::events
