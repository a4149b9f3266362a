#pragma once
// Templates as the state keeps them: the name check, folding a template's editing strip back
// into its file, the copy of the state that is saved, separating the complete template files
// from the state, carrying templates across states, loading one onto a strip and adding
// strips from one. Pure: each returns values and deltas for the caller to apply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/proto/recall/load_work.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/recall/strip_load.hpp"
#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/sessions/strip_file.hpp"
#include "src/proto/records/sessions/template.hpp"
#include "src/proto/wire/cmd_strips.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/serde/api.hpp"

namespace proto {

// The file of the template's editing strip made into the template's file (keeping the
// template's strip id, name and control memberships); none while nobody edits it.
std::optional<StripFile> fold_template(const MixerState& state, const Template& tmpl,
                                       const StatesOf& states_of);

// The copy of the state that is written to disk: editing strips folded into their templates
// and left out with their routes, runtime fields reset, preamp memories of gone strips dropped.
MixerState saved(const MixerState& state);

// Takes the plug-in settings out of every template file; returns the complete files by id.
std::vector<std::pair<std::uint32_t, StripFile>> take_template_files(Templates& templates);

// The templates of `source` as templates of `receiving`, with the notices of what could not
// come along.
std::pair<Templates, std::vector<std::string>> loaded_templates(const MixerState& receiving,
                                                                const MixerState& source);

// A delta (one Batch), the plug-in settings to load, and notices.
struct TemplateLoad {
  Delta delta;
  PluginLoads plugin_states;
  std::vector<std::string> notices;
};

// The template's file onto one strip: look, input settings, stages, order, slots, plug-in
// process, solo, automix, fader and control memberships; never its routes or pan.
serde::Result<TemplateLoad> template_load(const MixerState& state, StripId target,
                                          const StripFile& file, const Judge& judge = {});

// The editing strip of template `tmpl` (a new strip named after it, its fader down, marked as
// editing it) made and loaded with `file`: one Batch, the strip first.
serde::Result<TemplateLoad> template_editor(const MixerState& state, const Template& tmpl,
                                            const StripFile& file, const Judge& judge = {});

// `count` new strips made from template `template_id`, named after it, loaded with `file`
// (the complete file the engine keeps), then routed as the templates ask.
serde::Result<TemplateLoad> add_from_template(const MixerState& state, std::uint32_t template_id,
                                              const StripFile& file, std::uint16_t count,
                                              std::optional<cmd::LayerSlot> at,
                                              const Judge& judge = {});

// The name of the n-th strip made from a template named `name`: "<name> <n>", the name cut so
// that the whole is at most 64 characters.
std::string numbered_name(std::string_view name, std::uint32_t n);

}  // namespace proto
