#pragma once
// A plug-in editor as the console sees it: what a slot's editor is doing, and where an
// embedded editor sits inside a console window.

#include <cstdint>
#include <string_view>

#include "src/serde/codec.hpp"

namespace proto {

enum class EditorState : std::uint8_t { None, Embedded, Floating, HeldBack, NoEditor, Failed };
CV_ENUM(EditorState, None, Embedded, Floating, HeldBack, NoEditor, Failed)

// The line the insert editor panel shows in place of the editor; empty while the editor
// itself is there (Embedded).
std::string_view editor_note(EditorState state);

// Points; y grows downward.
struct Rect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool operator==(const Rect&) const = default;
};
CV_RECORD(Rect, x, y, w, h)

// Where an embedded editor sits: `window` is the window-server number of the console window
// the host keeps the editor's panel above; `rect` is measured from that window's frame
// (title bar included); while `blocked`, the panel lets the mouse through to the console.
struct Placement {
  std::uint32_t window = 0;
  Rect rect;
  bool blocked = false;
  bool operator==(const Placement&) const = default;
};
CV_RECORD(Placement, window, rect, blocked)

}  // namespace proto

CV_SERDE_EXTERN(proto::EditorState)
CV_SERDE_EXTERN(proto::Rect)
CV_SERDE_EXTERN(proto::Placement)
