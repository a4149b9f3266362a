/*
 * Maps an editor's state to the line shown in its place, and instantiates the serde code for the
 * editor records.
 */
#include "src/proto/records/strip/editor.hpp"

namespace proto {

std::string_view editor_note(EditorState state) {
  switch (state) {
    case EditorState::None:
      return "Opening its editor…";
    case EditorState::Embedded:
      return "";
    case EditorState::Floating:
      return "Shown in its own window: the lit window button brings it back here";
    case EditorState::HeldBack:
      return "Not shown since its process crashed: the window button shows it";
    case EditorState::NoEditor:
      return "This plugin has no editor";
    case EditorState::Failed:
      return "Its editor didn't open here: the window button tries its own window";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so compilers
  // can warn when a new state lacks its case.
  return "";
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::EditorState)
CV_SERDE_INSTANTIATE(proto::Rect)
CV_SERDE_INSTANTIATE(proto::Placement)
