#include "src/ui/stock/pages.hpp"

#include <optional>

#include "src/ui/connection/engine.hpp"
#include "src/ui/section/edit_strip.hpp"
#include "src/ui/stock/graph.hpp"
#include "src/ui/stock/key_filter.hpp"
#include "src/ui/stock/listen.hpp"
#include "src/ui/stock/parts.hpp"

namespace ui::stock {

using namespace ui::vdom;
using strip_dsp::params::Stage;
namespace params = strip_dsp::params;

namespace {

constexpr double kPlotWidth = 900;  // until the plot's first resize

// The page's section through one memo: renders again only when the record changes.
template <class T>
rx::Memo<std::optional<T>> use_section(const connection::Engine& engine, proto::StripId id,
                                       T params::Section::*member) {
  return use_memo([engine, id, member]() -> std::optional<T> {
    const auto& s = engine.state.get();
    if (!s) return std::nullopt;
    for (const auto& x : s->strips)
      if (x.id == id) return x.section.*member;
    return std::nullopt;
  });
}

VNode frame(const char* stand_in, proto::StripId id, bool on) {
  return el("div")
      .cls(on ? "cv-stock" : "cv-stock bypassed")
      .attr("data-cv-stand-in", stand_in)
      .attr("data-cv-strip", std::to_string(id.value));
}

VNode graph(const char* title, bool on, VNode plot) {
  auto g = el("div").cls("cv-graph").child(el("span").cls("cv-graph-title").child(text(title)));
  if (!on) g.child(el("span").cls("cv-graph-badge").child(text("Bypassed")));
  return g.child(std::move(plot));
}

// The side-chain cuts and lane of the gate, the compressor or the saturation band.
template <class T>
VNode cuts(const connection::Engine& engine, proto::StripId id, Stage stage,
           T params::Section::*member, const T& rec, rx::Signal<double> width, double box_max_low) {
  const auto set = [engine, id, member](bool low) {
    return Callback<void(Cut)>([engine, id, member, low](Cut v) {
      (void)section::edit_strip(engine, id, [&](proto::Strip& s) {
        auto& r = s.section.*member;
        if constexpr (requires { r.key_low_cut; })
          (low ? r.key_low_cut : r.key_high_cut) = v;
        else
          (low ? r.low_cut : r.high_cut) = v;
      });
    });
  };
  Cut low, high;
  if constexpr (requires { rec.key_low_cut; }) {
    low = rec.key_low_cut;
    high = rec.key_high_cut;
  } else {
    low = rec.low_cut;
    high = rec.high_cut;
  }
  auto boxes = el("div").cls("cv-stock-pots");
  boxes
      .child(component(key_filter_box, key_filter_boxProps{.caption = "Low cut",
                                                           .value = low,
                                                           .min = 20,
                                                           .max = high ? *high / 1.1 : box_max_low,
                                                           .on_change = set(true)}))
      .child(component(key_filter_box, key_filter_boxProps{.caption = "High cut",
                                                           .value = high,
                                                           .min = low ? *low * 1.1 : 22,
                                                           .max = 20000,
                                                           .on_change = set(false)}));
  auto lane =
      el("div")
          .cls("cv-plot cv-key-plot")
          .resized([width](const Event& e) {
            if (e.data.width > 0 && e.data.width != width.peek()) width.set(e.data.width);
          })
          .child(component(key_filter_handles, key_filter_handlesProps{.low = low,
                                                                       .high = high,
                                                                       .on_low = set(true),
                                                                       .on_high = set(false),
                                                                       .width = width.get(),
                                                                       .strip = id,
                                                                       .stage = stage}));
  return fragment({std::move(lane), std::move(boxes)});
}

template <class F>
Callback<void()> toggle(const connection::Engine& engine, proto::StripId id, F flip) {
  return Callback<void()>([engine, id, flip] { (void)section::edit_strip(engine, id, flip); });
}

}  // namespace

namespace {

template <class T>
VNode dynamics(const char* stand_in, const char* title, Stage stage, T params::Section::*member,
               const PageProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto rec = use_section(engine, p.strip, member);
  auto width = use_signal<double>(kPlotWidth);
  const auto& r = rec.get();
  auto page = frame(stand_in, p.strip, !r || r->on);
  if (!r) return page;
  page.child(graph(title, r->on, cuts(engine, p.strip, stage, member, *r, width, 20000 / 1.1)));
  if constexpr (requires { r->key_listen; }) {
    page.child(component(
        listen_cell, listen_buttonProps{.strip = p.strip,
                                        .listening = r->key_listen,
                                        .on_toggle = toggle(engine, p.strip, [](proto::Strip& s) {
                                          s.section.gate.key_listen = !s.section.gate.key_listen;
                                        })}));
  } else if constexpr (requires { r->listen; }) {
    page.child(component(
        listen_cell, listen_buttonProps{.strip = p.strip,
                                        .listening = r->listen,
                                        .on_toggle = toggle(engine, p.strip, [](proto::Strip& s) {
                                          s.section.comp.listen = !s.section.comp.listen;
                                        })}));
  }
  return page;
}

}  // namespace

VNode gate_page(const PageProps& p) {
  return dynamics("gate_page", "Gate", Stage::Gate, &params::Section::gate, p);
}
VNode comp_page(const PageProps& p) {
  return dynamics("comp_page", "Compressor", Stage::Comp, &params::Section::comp, p);
}
VNode sat_page(const PageProps& p) {
  return dynamics("sat_page", "Saturation", Stage::Sat, &params::Section::sat, p);
}

VNode deess_page(const PageProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto rec = use_section(engine, p.strip, &params::Section::deess);
  const auto& r = rec.get();
  auto page = frame("deess_page", p.strip, !r || r->on);
  if (!r) return page;
  auto plot = el("div").cls("cv-plot");
  plot.child(rta_layer(p.strip, "DeEsser", 12, 96, 4.5)).child(rta_scale());
  page.child(graph("De-esser", r->on, std::move(plot)));
  page.child(component(listen_cell,
                       listen_buttonProps{.strip = p.strip,
                                          .listening = r->listen,
                                          .on_toggle = toggle(engine, p.strip, [](proto::Strip& s) {
                                            s.section.deess.listen = !s.section.deess.listen;
                                          })}));
  return page;
}

}  // namespace ui::stock
