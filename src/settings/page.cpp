#include "src/settings/page.hpp"

#include <fmt/format.h>

#include "src/uikit/rx/log.hpp"

namespace settings::page {

Settings load(Storage& storage) {
  const auto text = storage.get(kKey);
  if (!text) {
    ui::rx::log(ui::rx::Level::Info, "no settings found, using defaults");
    return {};
  }
  auto parsed = from_text(*text);
  if (!parsed) {
    // Kept aside; the first save replaces the record.
    const bool kept = storage.set(kBadKey, *text);
    ui::rx::log(ui::rx::Level::Warn,
                fmt::format("settings: {}; {}, using defaults", parsed.error(),
                            kept ? "kept as cv-settings.bad" : "could not keep a copy"));
    return {};
  }
  ui::rx::log(ui::rx::Level::Info, "settings loaded");
  return within_limits(std::move(*parsed));
}

Saver::~Saver() {
  if (timer_) ui::task::loop().cancel(*timer_);
}

void Saver::save_soon(const Settings& s) {
  pending_ = s;
  if (timer_) ui::task::loop().cancel(*timer_);
  timer_ = ui::task::loop().post_after(kSaveAfter, [this] {
    timer_.reset();
    if (!pending_) return;
    auto text = to_text(*pending_);
    pending_.reset();
    if (!text) {
      ui::rx::log(ui::rx::Level::Error, fmt::format("settings not saved: {}", text.error()));
      return;
    }
    if (!storage_->set(kKey, *text))
      ui::rx::log(ui::rx::Level::Error, "settings not saved: the page's storage refused them");
  });
}

}  // namespace settings::page
