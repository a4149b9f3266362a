#pragma once
// The Layout screen's Templates tab: the templates in the engine's order, the selected one's
// name, settings, look, processing and routes, and its editor, which the engine loads as a
// live strip while the editor watches it. Every change is one Command; the selection is the
// settings' `layout_template`, the open editor the settings store's `template_editor`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace settings {
class SettingsStore;
}  // namespace settings

namespace ui::templates {

inline constexpr std::size_t kMaxTemplates = 64;
inline constexpr std::size_t kMaxNameChars = 64;

struct TemplateRow {
  proto::Template template_;
  std::vector<proto::StripId> strips;  // every strip made from it, in strip-list order
  std::string processing;
  bool operator==(const TemplateRow&) const = default;
};

std::vector<TemplateRow> template_rows(const proto::MixerState& state);

// "Template", else "Template 2", "Template 3", …: the lowest not taken (byte for byte).
std::string free_name(const std::vector<proto::Template>& taken);

// The name field's refusal of a typed name, checked on the text trimmed.
std::optional<std::string> name_refusal(const proto::MixerState& state, std::uint32_t id,
                                        std::string_view typed);

struct templates_pageProps {
  bool connected = false;
};
BOOST_DESCRIBE_STRUCT(templates_pageProps, (), (connected))
vdom::VNode templates_page(const templates_pageProps& p);

struct template_nameProps {
  std::uint32_t id = 0;
};
BOOST_DESCRIBE_STRUCT(template_nameProps, (), (id))
using template_editorProps = template_nameProps;
using template_settingsProps = template_nameProps;
using template_lookProps = template_nameProps;
vdom::VNode template_name(const template_nameProps& p);
vdom::VNode template_editor(const template_editorProps& p);
vdom::VNode template_settings(const template_settingsProps& p);
vdom::VNode template_look(const template_lookProps& p);

const proto::Template* find_template(const proto::MixerState& state, std::uint32_t id);

// What the routes section of a template reads (routes.cpp).
struct TemplateRoutes {
  const connection::Engine& engine;
  const std::vector<TemplateRow>& rows;
  const TemplateRow& row;  // the template shown
  bool connected = false;
};
// "Auto-route to": a Route and a Shared Strip switch for each other template.
vdom::VNode template_routes(const TemplateRoutes& r);

// "Group", "Pre" or "Post".
const char* takes_text(proto::SendKind k);

// The strip the template screens show and change: the live strip while the editor has it
// loaded, else the stored one; its groups always the stored strip's.
std::optional<proto::Strip> shown_strip(const proto::MixerState& state, std::uint32_t id);

// Sends SetTemplateStrip from the shown strip with `change` applied; nothing without the
// template.
void edit_template(const connection::Engine& engine, std::uint32_t id,
                   const std::function<void(proto::Strip&)>& change);

enum class Look : std::uint8_t { Colour, Icon };
// The one open look popup of the window (the root provides it).
struct LookPopup {
  rx::Signal<std::optional<Look>> open{std::optional<Look>{}};
};

// The look popup first, then the editor; true when it closed one.
bool close_template_editor(const settings::SettingsStore& settings, const LookPopup& look);

}  // namespace ui::templates
