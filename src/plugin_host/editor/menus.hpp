#pragma once
// The menu relay: while touch works an embedded editor, a plug-in's pop-up menu goes to the
// engine as a `Menu`, the user's pick comes back as `MenuPick` and the plug-in performs it.
//
// The touch gate and the pending pick are written by the stdin reader and read by the main
// thread, each behind its own lock; the relayed flag is the main thread's.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "src/plugin_host/editor/menu_service.h"
#include "src/proto/records/strip/menu.hpp"
#include "src/proto/records/strip/touch.hpp"
#include "src/shm/link.hpp"

namespace plugin_host::editor {
class Context;
}

namespace plugin_host::editor::menus {

using Path = std::vector<std::uint16_t>;

// Reader side: a `Touch` for `member`'s `slot` opens the gate (30 s while a finger is down,
// else 1 s; contacts outside the editor leave it as it was); a `MenuPick` replaces the
// pending pick.
void note_touch(std::uint64_t member, std::uint8_t slot,
                const std::vector<proto::TouchContact>& contacts, std::uint64_t now_ns);
void note_pick(std::uint64_t member, std::uint8_t slot, std::uint32_t token,
               std::optional<Path> path);

// Main-thread side.
std::optional<std::pair<std::uint64_t, std::uint8_t>> gate(std::uint64_t now_ns);
void close_gate();
// Takes the stored pick: its path when member, slot and token match (an absent path is a
// dismissal); a pick that does not match is dropped. None: no pick yet.
std::optional<std::optional<Path>> picked(std::uint64_t member, std::uint8_t slot,
                                          std::uint32_t token);
bool take_relayed();

// The entries a `Menu` carries: hidden entries left out (their indexes kept), at most
// `budget` in all, three levels below the top at most, titles cut to 80 characters.
std::vector<proto::MenuItem> snapshot(const cv_menu_entry* items, std::int32_t count,
                                      std::int32_t first, int depth, int& budget);

// How the relay reaches the engine and the window server; set once by the host's entry.
struct Wiring {
  Context* ctx = nullptr;
  // Writes one `Menu` for a member; false when the write failed.
  std::function<bool(std::uint64_t member, shm::FromHost)> write;
};
void wire(Wiring w);

// The service objects a plug frame offers: the panel one relays, the floating one always
// answers -1 (a pop-up in an ordinary window stays the plug-in's own).
cv_host_menu** service(bool panel);

// The relay itself, as the panel service runs it.
std::int32_t relay(const cv_menu_entry* items, std::int32_t count, bool pull_down, std::int32_t x,
                   std::int32_t y, std::uint16_t* path, std::int32_t max);

}  // namespace plugin_host::editor::menus
