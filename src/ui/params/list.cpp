#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "src/ui/connection/engine.hpp"
#include "src/ui/params/params.hpp"

namespace ui::params {

using namespace ui::vdom;

namespace {

const proto::ParamList* entry_of(const proto::MixerState& s, proto::StripId strip,
                                 std::uint8_t slot) {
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
  return el("div")
      .cls("cv-plugin-area")
      .child(el("span").cls("label placeholder").child(vdom::text(text)));
}

using Cache = std::shared_ptr<const std::vector<Head>>;

// Row i's value in the entry: none when the entry has no parameter i or another one there.
bool same_live(const Live& live, const proto::ParamInfo& info) {
  return live && live->first == info.value && live->second == info.text;
}
const proto::ParamInfo* info_at(const proto::ParamList* e, const std::vector<Head>& heads,
                                std::size_t i) {
  if (!e || i >= e->params.size() || i >= heads.size()) return nullptr;
  const auto& info = e->params[i];
  return info.id == heads[i].id ? &info : nullptr;
}
Live live_of(const proto::ParamInfo* info) {
  if (!info) return std::nullopt;
  return std::pair{info->value, info->text};
}

// A row draws its form's pieces with its own hooks: a head that takes another form mounts
// a new row. The plain slider keeps the bare key.
const char* form_tag(const Head& h) {
  if (h.steps != 0 && !h.choices.empty()) return h.read_only ? "#r" : h.steps == 1 ? "#s" : "#m";
  return h.read_only ? "#f" : "";
}

// The rows' signals and the heads they were made for.
struct RowValues {
  std::shared_ptr<const std::vector<rx::Signal<Live>>> rows;
  Cache heads;
};

}  // namespace

VNode param_list(const param_listProps& p) {
  const auto& engine = use_context<connection::Engine>();
  use_task([&] { return watch(engine, p.strip, p.slot); });
  auto& cache = use_hook<std::shared_ptr<Cache>>([] { return std::make_shared<Cache>(); });
  // The memo runs on mirror changes only, with the props of the latest render.
  auto& props = use_hook<std::shared_ptr<param_listProps>>(
      [&] { return std::make_shared<param_listProps>(p); });
  *props = p;
  // The lists are none of a strip's, the routes' or the device's: a fader move wakes neither
  // the heads nor the rows' pass.
  auto heads = use_memo([keyed = engine.keyed, cache, props]() -> std::optional<Heads> {
    const auto* s = keyed->rest();
    if (!s) return std::nullopt;
    const auto* e = entry_of(*s, props->strip, props->slot);
    if (!e) return std::nullopt;
    const Cache& old = *cache;
    if (old && old->size() == e->params.size() &&
        std::equal(old->begin(), old->end(), e->params.begin(),
                   [](const Head& h, const proto::ParamInfo& i) { return same_head(h, i); }))
      return Heads{old};
    auto fresh = std::make_shared<std::vector<Head>>();
    fresh->reserve(e->params.size());
    for (const auto& i : e->params) fresh->push_back(head_of(i));
    *cache = fresh;
    return Heads{std::move(fresh)};
  });
  // One signal per row, made afresh with the heads; then one pass per mirror change writes
  // the rows whose value or text changed.
  auto& values = use_hook<std::shared_ptr<RowValues>>([] { return std::make_shared<RowValues>(); });
  use_effect([keyed = engine.keyed, cache, props, values = values] {
    const auto* s = keyed->rest();
    const auto& rows = values->rows;
    if (!rows || !*cache) return;
    const auto* e = s ? entry_of(*s, props->strip, props->slot) : nullptr;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const auto* info = info_at(e, **cache, i);
      const auto& row = (*rows)[i];
      if (info ? !same_live(row.peek(), *info) : row.peek().has_value()) row.set(live_of(info));
    }
  });
  const auto& h = heads.get();
  if (!h) return note("Loading parameters\u2026");
  const auto& list = h->get();
  if (list.empty()) return note("no parameters");
  if (!values->rows || values->rows->size() != list.size() || values->heads != h->list) {
    const auto& s = engine.state.peek();
    const auto* e = s ? entry_of(*s, p.strip, p.slot) : nullptr;
    auto rows = std::make_shared<std::vector<rx::Signal<Live>>>();
    rows->reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) rows->emplace_back(live_of(info_at(e, list, i)));
    values->rows = std::move(rows);
    values->heads = h->list;
  }
  auto scroll = el("div").cls("cv-pane-scroll cv-bar-in-margin");
  bool first = true;
  for (const auto& g : groups_of(list)) {
    auto sec = el("div").cls(first ? "cv-pane-sec cv-pane-first" : "cv-pane-sec");
    first = false;
    if (!g.key.empty()) sec.child(el("span").cls("cv-device-caption").child(vdom::text(g.key)));
    std::vector<std::size_t> stepped, other;
    for (const auto i : g.members)
      (list[i].steps != 0 && !list[i].choices.empty() ? stepped : other).push_back(i);
    for (auto* members : {&stepped, &other})
      if (!members->empty())
        sec.child(component(param_grid, param_gridProps{.members = std::move(*members),
                                                        .heads = *h,
                                                        .key_len = g.key.size(),
                                                        .strip = p.strip,
                                                        .slot = p.slot,
                                                        .values = Values{values->rows}}));
    scroll.child(std::move(sec));
  }
  return el("div").cls("cv-device-pane cv-flat-pane").child(std::move(scroll));
}

VNode param_grid(const param_gridProps& p) {
  auto grid = el("div").cls("cv-device-grid cv-cols-6");
  const auto& list = p.heads.get();
  for (const auto i : p.members)
    grid.child(
        component(param_row, param_rowProps{.heads = p.heads,
                                            .index = i,
                                            .key_len = p.key_len,
                                            .strip = p.strip,
                                            .slot = p.slot,
                                            .live = (*p.values.rows)[i].read_only()})
            .with_key(fmt::format("{}-{}-{}{}", list[i].id, i, list[i].title, form_tag(list[i]))));
  return grid;
}

}  // namespace ui::params
