#pragma once
// The host menu service a plug-in finds through its plug frame (query the frame for
// `cv_host_menu_iid`). A plug-in that draws its own pop-up menus hands the menu to the host
// first: while the console's touch screen works the editor, the host shows it there and
// answers the pick; otherwise the plug-in shows its own.

#include <stdint.h>

#include "third_party/travesty/base.h"

struct cv_menu_entry {
  const char* title;  // UTF-8; null reads as empty
  int32_t enabled;
  int32_t state;  // check mark: 1 on, 0 off, -1 mixed
  int32_t separator;
  int32_t hidden;  // not shown; still counts for the indexes of a pick
  const struct cv_menu_entry* submenu;  // null: none
  int32_t submenu_count;
};

struct cv_host_menu {
#ifndef __cplusplus
  struct v3_funknown;
#endif
  // Relays a pop-up menu whose top-left corner is at (x, y) in root pixels. With
  // `pull_down` the first entry is the button's title and is not shown. Answers the length of
  // the picked path written to `path` (the index of the entry at each level, at most `max`),
  // 0 when the menu was dismissed, or -1 when the plug-in should open its own menu.
  int32_t(V3_API* popup)(void* self, const struct cv_menu_entry* items, int32_t count,
                         int32_t pull_down, int32_t x, int32_t y, uint16_t* path, int32_t max);
};

static constexpr const v3_tuid cv_host_menu_iid =
    V3_ID(0x43564D45, 0x4E555345, 0x52564943, 0x45303031);

#ifdef __cplusplus
struct cv_host_menu_cpp : v3_funknown {
  cv_host_menu menu;
};
#endif
