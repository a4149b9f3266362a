#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "src/ui/connection/engine.hpp"
#include "src/ui/params/params.hpp"

namespace ui::params {

using namespace ui::vdom;

namespace {

const proto::ParamList* entry_of(const proto::MixerState& s, proto::StripId strip, std::uint8_t slot) {
  for (const auto& e : s.params)
    if (e.strip == strip && e.slot == slot) return &e;
  return nullptr;
}

task::Task<void> watch(connection::Engine engine, proto::StripId strip, std::uint8_t slot) {
  for (;;) {
    (void)engine.send_with(proto::cmd::WatchParams{strip, slot}, true);
    co_await task::sleep(std::chrono::seconds(1));
  }
}

VNode note(const char* text) {
  return el("div").cls("cv-plugin-area").child(el("span").cls("label placeholder").child(vdom::text(text)));
}

using Cache = std::shared_ptr<const std::vector<Head>>;

}  // namespace

VNode param_list(const param_listProps& p) {
  const auto& engine = use_context<connection::Engine>();
  use_task([&] { return watch(engine, p.strip, p.slot); });
  auto& cache = use_hook<std::shared_ptr<Cache>>([] { return std::make_shared<Cache>(); });
  // The memo runs on mirror changes only, with the props of the latest render.
  auto& props = use_hook<std::shared_ptr<param_listProps>>([&] { return std::make_shared<param_listProps>(p); });
  *props = p;
  auto heads = use_memo([engine, cache, props]() -> std::optional<Heads> {
    const auto& s = engine.state.get();
    if (!s) return std::nullopt;
    const auto* e = entry_of(*s, props->strip, props->slot);
    if (!e) return std::nullopt;
    const Cache& old = *cache;
    if (old && old->size() == e->params.size() &&
        std::equal(old->begin(), old->end(), e->params.begin(), [](const Head& h, const proto::ParamInfo& i) {
          return same_head(h, i);
        }))
      return Heads{old};
    auto fresh = std::make_shared<std::vector<Head>>();
    fresh->reserve(e->params.size());
    for (const auto& i : e->params) fresh->push_back(head_of(i));
    *cache = fresh;
    return Heads{std::move(fresh)};
  });
  const auto& h = heads.get();
  if (!h) return note("Loading parameters\u2026");
  const auto& list = h->get();
  if (list.empty()) return note("no parameters");
  auto scroll = el("div").cls("cv-pane-scroll cv-bar-in-margin");
  bool first = true;
  for (const auto& g : groups_of(list)) {
    auto sec = el("div").cls(first ? "cv-pane-sec cv-pane-first" : "cv-pane-sec");
    first = false;
    if (!g.key.empty()) sec.child(el("span").cls("cv-device-caption").child(vdom::text(g.key)));
    std::vector<std::size_t> stepped, other;
    for (const auto i : g.members) (list[i].steps != 0 && !list[i].choices.empty() ? stepped : other).push_back(i);
    for (auto* members : {&stepped, &other})
      if (!members->empty())
        sec.child(component(param_grid, param_gridProps{.members = std::move(*members),
                                                        .heads = *h,
                                                        .key_len = g.key.size(),
                                                        .strip = p.strip,
                                                        .slot = p.slot}));
    scroll.child(std::move(sec));
  }
  return el("div").cls("cv-device-pane cv-flat-pane").child(std::move(scroll));
}

VNode param_grid(const param_gridProps& p) {
  auto grid = el("div").cls("cv-device-grid cv-cols-6");
  const auto& list = p.heads.get();
  for (const auto i : p.members)
    grid.child(component(param_row, param_rowProps{.heads = p.heads,
                                                   .index = i,
                                                   .key_len = p.key_len,
                                                   .strip = p.strip,
                                                   .slot = p.slot})
                   .with_key(fmt::format("{}-{}-{}", list[i].id, i, list[i].title)));
  return grid;
}

}  // namespace ui::params
