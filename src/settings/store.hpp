#pragma once
// The settings store: the UI's preferences as one reactive store, one signal per field, so a
// component that reads `layer` renders again only when `layer` is written. Every operation
// writes the fields it owns and then hands a copy of the whole record to the saver; none
// touches the disk on the UI thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "src/settings/settings.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/rx/store.hpp"

namespace settings {

// A copyable handle: copies name the same store.
class SettingsStore {
 public:
  // Where save_soon sends the copy; the process-wide saver unless a test hands in its own.
  using SaveFn = std::function<void(const Settings&)>;

  explicit SettingsStore(const Settings& initial = {}, SaveFn save = {});

  // The signal of one field, by member pointer: `store.field<&Settings::layer>()`.
  template <auto M>
  const auto& field() const {
    return fields_.template field<M>();
  }
  const ui::rx::Store<Settings>& fields() const { return fields_; }
  // The whole record, read without subscribing.
  Settings peek() const { return fields_.peek(); }

  // The template whose editor is open, if any: the window's, kept beside its settings and
  // never saved. The templates screen sets and clears it; `edit` leaves the page alone while
  // an editor is open.
  const ui::rx::Signal<std::optional<std::uint32_t>>& template_editor() const {
    return template_editor_;
  }
  // Closes the strip-template editor; true when one was open.
  bool close_template_editor() const;

  void select_strip(proto::StripId strip) const;
  void select_at(proto::StripId strip, std::uint16_t layer, std::uint64_t position) const;
  void edit(proto::StripId strip, Section section) const;
  void set_layer(std::uint16_t layer) const;
  void set_half(Strips half) const;
  // After layers were inserted, moved or removed: the mapping gives a layer's new index, or
  // none when the layer is gone.
  void remap_slot_layer(
      const std::function<std::optional<std::uint16_t>(std::uint16_t)>& map) const;
  void pick_template(std::uint32_t id) const;
  void set_home_view(proto::HomeView view) const;
  void set_layout_tab(LayoutTab tab) const;
  void set_rotary_mode(proto::RotaryMode mode) const;
  void set_controllers(std::vector<Controller> controllers) const;
  void set_touch_offset(float x, float y) const;
  void toggle_dark_mode() const;
  void set_sends_on_fader() const;
  // A copy of the record to the saver.
  void save_soon() const;

  bool operator==(const SettingsStore& o) const { return fields_ == o.fields_; }

 private:
  ui::rx::Store<Settings> fields_;
  SaveFn save_;
  ui::rx::Signal<std::optional<std::uint32_t>> template_editor_{std::optional<std::uint32_t>{}};
};

// The operations under the name the screens use.
using SettingsStoreImplExt = SettingsStore;

}  // namespace settings
