#pragma once
// The one way the desktop UI changes what an insert slot holds: a plug-in, the test delay or
// nothing. It may first ask whether the strip moves between the native and the Intel plug-in
// process, then whether a slot shared through a control strip changes on its members too.

#include <cstddef>
#include <optional>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"

namespace ui::edit {

// A VST3 kind of a bundle the list marks Intel-only (exact path).
bool intel_only(const proto::PluginList& list, const std::optional<proto::InsertKind>& kind);

// The slot's entry, or none past the list.
std::optional<proto::InsertKind> slot_kind(const proto::Strip& strip, std::size_t slot);

void set_insert(const connection::Engine& engine, const alert::AlertStore& alerts,
                proto::StripId strip, std::size_t slot, std::optional<proto::InsertKind> kind);
// The shared-slot question and the edit, without the process question.
void set_insert_now(const connection::Engine& engine, const alert::AlertStore& alerts,
                    proto::StripId strip, std::size_t slot, std::optional<proto::InsertKind> kind);

}  // namespace ui::edit
