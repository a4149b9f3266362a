#pragma once
// The send strips of a strip load: listen switches, remembered input slots, matching or
// removing the console's send strips, and making the file's ones. Runs on the load's working
// copy after the inputs and before the channel's own outputs.

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "src/proto/recall/load_work.hpp"
#include "src/proto/recall/strip_load.hpp"
#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/sessions/strip_file.hpp"
#include "src/proto/records/strip/input.hpp"

namespace proto {

class SendStrips {
 public:
  SendStrips(Load& load, StripId target, const StripFile& file, const StripParts& parts,
             const StripMap& map, bool seamless)
      : load_(load), target_(target), file_(file), parts_(parts), map_(map), seamless_(seamless) {}

  void run();

  // The target's send strips in the working copy now.
  std::vector<StripId> own_send_strips() const;
  // The input slot a route from `source` to `to` had before the load, if any.
  std::optional<InputSlot> remembered(StripId source, const Dest& to) const;
  // For a send strip made by this load: its own entry, else that of a send strip the load
  // replaced, so that a reload keeps the input slots its send strips played into.
  std::optional<InputSlot> remembered_new(StripId source, const Dest& to) const;
  // The saved settings of the matched or made send strips that still fit their inserts.
  void plugin_states(PluginLoads& out) const;

 private:
  void match();
  void remove(const std::vector<StripId>& candidates);
  void update(StripId e, const SendStripFile& f);
  void make(const SendStripFile& f);
  std::optional<Dest> mapped_dest(const Dest& to) const;
  std::optional<Key> mapped_key(const std::optional<Key>& key) const;

  Load& load_;
  StripId target_;
  const StripFile& file_;
  const StripParts& parts_;
  const StripMap& map_;
  bool seamless_;
  std::vector<StripId> list_;
  std::vector<std::tuple<StripId, Dest, InputSlot>> slots_;
  std::vector<std::pair<StripId, std::size_t>> matched_;  // console send strip, file entry
  std::vector<std::pair<StripId, const SendStripFile*>> pairs_;
};

}  // namespace proto
