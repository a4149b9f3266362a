#pragma once
// The one folder-and-file browser of the desktop UI: the entries of one folder as tiles under
// breadcrumbs, entered and picked by the user, with a new-folder prompt, kept fresh by asking
// the engine for the list every 3 s. The picked entry's actions (rename, move, delete), the
// name prompt and the move popup go with it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "shared-ui/src/assets.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/ui/file_browser/paths.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::file_browser {

struct Entry {
  std::string path;
  std::optional<std::string> sub;
  bool folder = false;
  bool off = false;
  bool operator==(const Entry&) const = default;
};

// The entries whose parent is `folder`, in list order.
std::vector<const Entry*> visible_entries(const std::vector<Entry>& entries,
                                          std::string_view folder);

struct file_browserProps {
  bool inline_ = false;
  std::optional<proto::FileList> list;  // none: no polling
  vdom::Children extra;                 // in the path row, before New folder
  std::vector<Entry> entries;
  rx::Signal<std::string> folder;
  rx::Signal<std::optional<std::string>> pick;
  std::string noun;
  shared_ui::Asset icon = shared_ui::icons::LIST;
  vdom::Callback<void(std::string)> on_pick;
  vdom::Callback<bool(std::string)> on_new_folder;
  vdom::Callback<void()> on_close;
  vdom::Children children;  // the side pane
};
BOOST_DESCRIBE_STRUCT(file_browserProps, (),
                      (inline_, list, extra, entries, folder, pick, noun, icon, on_pick,
                       on_new_folder, on_close, children))

vdom::VNode file_browser(const file_browserProps& p);

// Numbers the browsers' list ids ("cv-files-{}").
inline std::atomic<std::uint64_t> NEXT_LIST{0};

// The page script that scrolls the first `row` inside the element `list_id` into view.
std::string scroll_script(const std::string& list_id, const std::string& row);
void scroll_to_pick(vdom::Root& root, const std::string& list_id, const std::string& row);

struct name_promptProps {
  rx::Signal<std::optional<std::string>> value;  // none: closed
  std::string title;
  std::string ok_label;
  bool hidden = false;
  vdom::Callback<void()> on_ok;
};
BOOST_DESCRIBE_STRUCT(name_promptProps, (), (value, title, ok_label, hidden, on_ok))

vdom::VNode name_prompt(const name_promptProps& p);

// A close action its owner holds: once the owner is gone it does nothing and reports false.
class WeakAction {
 public:
  WeakAction() = default;
  explicit WeakAction(const std::shared_ptr<std::function<void()>>& fn) : fn_(fn) {}
  bool operator()() const;
  bool operator==(const WeakAction& o) const {
    return !fn_.owner_before(o.fn_) && !o.fn_.owner_before(fn_);
  }

 private:
  std::weak_ptr<std::function<void()>> fn_;
};

// The move popup showing now, one per window (the root provides it).
struct MovePopup {
  // Its close action; none while no move popup shows.
  rx::Signal<std::optional<WeakAction>> open{std::optional<WeakAction>{}};
};
// Closes the showing move popup; whether one was.
bool close_move_popup(const MovePopup& popup);

// The name prompt showing now, one per window (the root provides it), so that the window's Escape
// closes it wherever the focus is: a click beside it takes the focus out of its field.
struct OpenPrompt {
  // Its close action; none while no prompt shows.
  rx::Signal<std::optional<WeakAction>> open{std::optional<WeakAction>{}};
};
// Closes the showing name prompt; whether one was.
bool close_name_prompt(const OpenPrompt& prompt);

struct move_popupProps {
  std::string path;
  std::vector<Entry> entries;
  vdom::Callback<bool(std::string)> on_new_folder;
  vdom::Callback<bool(std::string)> on_move;
  vdom::Callback<void()> on_close;
};
BOOST_DESCRIBE_STRUCT(move_popupProps, (), (path, entries, on_new_folder, on_move, on_close))

vdom::VNode move_popup(const move_popupProps& p);
// The folders a path may move into: neither it nor any folder below it.
std::vector<Entry> move_targets(const std::vector<Entry>& entries, std::string_view path);

struct pick_actionsProps {
  rx::Signal<std::optional<std::string>> pick;
  bool folder = false;
  std::string noun;
  std::optional<std::string> blocked;
  std::vector<Entry> entries;
  vdom::Callback<bool(std::string)> on_new_folder;
  vdom::Callback<bool(std::string, std::string)> on_rename;
  vdom::Callback<bool(std::string)> on_delete;
};
BOOST_DESCRIBE_STRUCT(pick_actionsProps, (),
                      (pick, folder, noun, blocked, entries, on_new_folder, on_rename, on_delete))

vdom::VNode pick_actions(const pick_actionsProps& p);
// Some entry lies below the folder `path`.
bool has_contents(const std::vector<Entry>& entries, std::string_view path);

}  // namespace ui::file_browser
