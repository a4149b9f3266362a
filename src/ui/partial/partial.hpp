#pragma once
// The partial recall dialog: picked strips and console-wide parts between the console and
// one session file, loaded in, saved out, or kept as the file's recall scope.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/partial/open.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::partial {

struct partialProps {
  std::string path;
  rx::Signal<std::optional<std::pair<std::string, Mode>>> open;
  Mode mode = Mode::Load;
};
BOOST_DESCRIBE_STRUCT(partialProps, (), (path, open, mode))

vdom::VNode partial(const partialProps& p);

// The file the dialog works on.
namespace target {
struct Reading {};
struct Unreadable {
  std::string reason;
};
struct Peeked {
  std::shared_ptr<const proto::MixerState> file;
};
struct NewFile {};
}  // namespace target
using Target = std::variant<target::Reading, target::Unreadable, target::Peeked, target::NewFile>;

Target target_of(const std::optional<proto::MixerState>& state, Mode mode, const std::string& path,
                 const std::optional<connection::Peek>& peek);

}  // namespace ui::partial
