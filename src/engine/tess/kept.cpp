/*
 * Carries Auto leeways over a crash by mirroring a list in memory to a small text file. A start
 * after a crash loads that file into two lists: one that is written back, and one whose entries
 * are used up as links open. Opening a link takes its resume entry, then registers the leeway now
 * in force; later growth updates that registration. Each of these steps ends by rewriting the
 * file, so start has to run before links open, or it would replace what they registered.
 */
#include "src/engine/tess/kept.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "api/src/client/write_atomic.hpp"
#include "src/serde/api.hpp"

namespace engine::tess {

namespace fs = std::filesystem;

std::string encode_kept(const std::vector<KeptEntry>& list) {
  auto text = serde::to_text(list, serde::Layout::Compact);
  return text ? *text : std::string("[]");
}

std::optional<std::vector<KeptEntry>> decode_kept(std::string_view text) {
  auto list = serde::from_text<std::vector<KeptEntry>>(text);
  if (!list) return std::nullopt;
  return *list;
}

void Kept::start(bool respawn) {
  std::vector<KeptEntry> list;
  fs::path file;
  if (dir_) {
    file = *dir_ / kLeewayFile;
    const auto old = *dir_ / kOldLeewayFile;
    if (auto moved = api::client::adopt_old_name(file, old); !moved) {
      spdlog::warn("Tessarine: {} not renamed to {}, read where it is e={}", old.string(),
                   file.string(), moved.error().message());
      // Just the read falls back to the old name; write_kept still writes the new one.
      file = old;
    } else if (*moved) {
      spdlog::info("Tessarine: {} renamed to {}", old.string(), file.string());
    }
  }
  if (respawn && dir_) {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      if (auto l = decode_kept(text.str())) list = std::move(*l);
    }
  }
  {
    std::lock_guard l(resume_mu_);
    resume_ = list;
  }
  {
    std::lock_guard l(kept_mu_);
    kept_ = std::move(list);
  }
  // On a normal start this empties the file, so a later respawn can't resume leeways from an
  // earlier run.
  write_kept();
}

bool Kept::write_kept() {
  if (!dir_) return true;
  std::lock_guard l(kept_mu_);
  auto text = serde::to_text(kept_, serde::Layout::Compact);
  if (!text) {
    spdlog::warn("Tessarine: the Auto leeways weren't kept for a crash respawn e={}", text.error());
    return false;
  }
  if (auto w = api::client::write_atomic(*dir_ / kLeewayFile, *text); !w) {
    spdlog::warn("Tessarine: the Auto leeways weren't kept for a crash respawn e={}",
                 w.error().message());
    return false;
  }
  return true;
}

void Kept::keep_grown(std::uint32_t link, std::uint32_t frames) {
  bool changed = false;
  {
    std::lock_guard l(kept_mu_);
    auto it = std::find_if(kept_.begin(), kept_.end(),
                           [&](const KeptEntry& e) { return std::get<0>(e).id == link; });
    if (it != kept_.end()) {
      std::get<2>(*it) = frames;
      changed = true;
    }
  }
  // write_kept locks kept_mu_ itself and the mutex isn't recursive, so the lock above must be
  // released first.
  if (changed) write_kept();
}

void Kept::forget_resume() {
  std::lock_guard l(resume_mu_);
  resume_.clear();
}

std::optional<std::uint32_t> Kept::open_auto(const proto::LinkConfig& config, std::uint32_t rate,
                                             const std::string& device,
                                             const std::function<void(std::uint32_t)>& resume_to,
                                             const std::function<std::uint32_t()>& current) {
  std::optional<std::uint32_t> resumed;
  {
    std::lock_guard l(resume_mu_);
    auto it = std::find_if(resume_.begin(), resume_.end(), [&](const KeptEntry& e) {
      return std::get<0>(e) == config && std::get<1>(e) == rate;
    });
    if (it != resume_.end()) {
      // At 48000 the bounds are 4800 and 24000 frames, so a kept 30000 resumes as 24000.
      const std::uint32_t lo = rate * 100 / 1000, hi = rate * 500 / 1000;
      resumed = std::clamp(std::get<2>(*it), lo, hi);
      // An entry serves one open; a later open must not fall back to the leeway from before the
      // crash.
      resume_.erase(it);
      // Runs under resume_mu_, so the callback must not call resume_list or forget_resume on this
      // object.
      resume_to(*resumed);
      spdlog::info("Tessarine Auto leeway resumed after a crash device={} frames={}", device,
                   *resumed);
    }
  }
  {
    std::lock_guard l(kept_mu_);
    // Matched by id alone, so a link reopened with a changed configuration or rate replaces its
    // entry instead of adding a second. current is asked after resume_to has run and therefore
    // answers a resumed leeway.
    std::erase_if(kept_, [&](const KeptEntry& e) { return std::get<0>(e).id == config.id; });
    kept_.emplace_back(config, rate, current());
  }
  write_kept();
  return resumed;
}

std::vector<KeptEntry> Kept::kept() const {
  std::lock_guard l(kept_mu_);
  return kept_;
}

std::vector<KeptEntry> Kept::resume_list() const {
  std::lock_guard l(resume_mu_);
  return resume_;
}

}  // namespace engine::tess
