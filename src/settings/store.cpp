/*
 * Implements the operations by which the screens change the settings. Each operation on a saved
 * field writes its signals first and then calls save_soon, which passes the whole record to the
 * save function, so the order matters: a field set after that call would be left out of the copy.
 * Current values are read with peek, which does not subscribe the caller. The methods are const
 * because they write through the signals and not to the handle.
 */
#include "src/settings/store.hpp"

#include <utility>

#include "src/settings/saver.hpp"

namespace settings {

// The state is read before it is cleared, as the answer would otherwise be false every time.
// Nothing is saved, because the open editor is not part of the record.
bool SettingsStore::close_template_editor() const {
  const bool open = template_editor_.peek().has_value();
  template_editor_.set(std::nullopt);
  return open;
}

SettingsStore::SettingsStore(const Settings& initial, SaveFn save)
    : fields_(initial), save_(std::move(save)) {
  // An empty function would throw when called, so the process-wide saver takes its place. The
  // namespace is written out because the plain name would find the member function here.
  if (!save_) save_ = [](const Settings& s) { settings::save_soon(s); };
}

void SettingsStore::save_soon() const {
  save_(fields_.peek());
}

// Choosing a strip by itself drops both slot choices, so no slot of an earlier strip stays marked.
void SettingsStore::select_strip(proto::StripId strip) const {
  field<&Settings::selected_strip>().set(strip);
  field<&Settings::selected_slot>().set(std::nullopt);
  field<&Settings::empty_slot>().set(std::nullopt);
  save_soon();
}

// Also records where the strip was picked, as layer and position, and clears the empty slot, so
// the two kinds of slot are not both selected.
void SettingsStore::select_at(proto::StripId strip, std::uint16_t layer,
                              std::uint64_t position) const {
  field<&Settings::selected_strip>().set(strip);
  field<&Settings::selected_slot>().set(std::pair{layer, position});
  field<&Settings::empty_slot>().set(std::nullopt);
  save_soon();
}

void SettingsStore::edit(proto::StripId strip, Section section) const {
  // A slot picked for this very strip stays; one of another strip goes.
  if (field<&Settings::selected_strip>().peek() != strip)
    field<&Settings::selected_slot>().set(std::nullopt);
  // Must come after the comparison above; set earlier, the strips would always match and the slot
  // of another strip would stay.
  field<&Settings::selected_strip>().set(strip);
  field<&Settings::empty_slot>().set(std::nullopt);
  field<&Settings::section>().set(std::move(section));
  // The template editor keeps its page while it is open.
  if (!template_editor_.peek()) field<&Settings::view>().set(View::Edit);
  save_soon();
}

// Choosing the current layer again writes no signal and sends no save.
void SettingsStore::set_layer(std::uint16_t layer) const {
  if (field<&Settings::layer>().peek() == layer) return;
  field<&Settings::layer>().set(layer);
  save_soon();
}

void SettingsStore::set_half(Strips half) const {
  if (field<&Settings::half>().peek() == half) return;
  field<&Settings::half>().set(half);
  save_soon();
}

// Only the layer half of each pair changes. With a mapping of 2 to 3, a slot at layer 2, position
// 5 becomes layer 3, position 5; if the mapping gives none, the choice is cleared. The current
// layer is not adjusted here.
void SettingsStore::remap_slot_layer(
    const std::function<std::optional<std::uint16_t>(std::uint16_t)>& map) const {
  if (auto slot = field<&Settings::selected_slot>().peek()) {
    auto to = map(slot->first);
    field<&Settings::selected_slot>().set(to ? std::optional(std::pair{*to, slot->second})
                                             : std::nullopt);
    save_soon();
  }
  // Handled independently of the selected slot: either may be set, and with neither set nothing is
  // saved.
  if (auto slot = field<&Settings::empty_slot>().peek()) {
    auto to = map(slot->first);
    field<&Settings::empty_slot>().set(to ? std::optional(std::pair{*to, slot->second})
                                          : std::nullopt);
    save_soon();
  }
}

// Stores and saves even when the same template is picked again, and does not open its editor.
void SettingsStore::pick_template(std::uint32_t id) const {
  field<&Settings::layout_template>().set(id);
  save_soon();
}

void SettingsStore::set_home_view(proto::HomeView view) const {
  field<&Settings::home_view>().set(view);
  save_soon();
}

void SettingsStore::set_layout_tab(LayoutTab tab) const {
  field<&Settings::layout_tab>().set(tab);
  save_soon();
}

void SettingsStore::set_rotary_mode(proto::RotaryMode mode) const {
  field<&Settings::rotary_mode>().set(mode);
  save_soon();
}

void SettingsStore::set_controllers(std::vector<Controller> controllers) const {
  // No cap here: only a loaded file is held to eight.
  field<&Settings::controllers>().set(std::move(controllers));
  save_soon();
}

void SettingsStore::set_touch_offset(float x, float y) const {
  field<&Settings::touch_offset>().set(std::pair{x, y});
  save_soon();
}

// Reads the old value with peek, so a caller that toggles the mode does not come to depend on it.
void SettingsStore::toggle_dark_mode() const {
  field<&Settings::dark_mode>().set(!field<&Settings::dark_mode>().peek());
  save_soon();
}

void SettingsStore::set_sends_on_fader() const {
  // Only ever switches the mode on; written and saved even when it already is.
  field<&Settings::sends_on_fader>().set(true);
  save_soon();
}

}  // namespace settings
