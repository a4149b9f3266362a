// The network endpoint pane: its picks, its stream rows with their live figures, the typed
// fields that check what is typed before it goes out, and the receive-polling switch.
#include "src/ui/settings_screen/endpoint_pane.hpp"

#include <algorithm>
#include <chrono>
#include <functional>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/dropdown/dropdown.hpp"
#include "shared-ui/src/components/stepper/stepper.hpp"
#include "shared-ui/src/components/text_input/text_input.hpp"
#include "shared-ui/src/icons.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/proto/check/check.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/settings_screen/devices_page.hpp"
#include "src/ui/settings_screen/labels.hpp"
#include "src/ui/widgets/live_text.hpp"
#include "src/uikit/text/text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::settings_screen {

using namespace ui::vdom;
using shared_ui::components::button::ButtonType;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
using shared_ui::components::dropdown::dropdown;
using shared_ui::components::dropdown::dropdownProps;
using shared_ui::components::dropdown::Option;
using shared_ui::components::stepper::default_stepper;
using shared_ui::components::stepper::default_stepperPropsWithOwner;

namespace {

using Edit = std::function<bool(proto::AoipConfig&, const proto::MixerState&)>;

// Copies the mirror's endpoints, changes endpoint `id`, sends the whole list; nothing without
// a state, the endpoint, or when the change declines.
void edit_endpoint(const connection::Engine& engine, std::uint32_t id, const Edit& change) {
  // Read when the control is used, not when it was drawn, so the edit builds on the newest
  // mirrored state. peek reads without subscribing, as this runs from event handlers.
  const auto& s = engine.state.peek();
  if (!s) return;
  // The command carries all endpoints, so the others must go along unchanged. The edit works on
  // this copy and the mirror itself stays as it is; a control shows the new value once the mirror
  // has it.
  auto list = s->endpoints;
  const auto e = std::find_if(list.begin(), list.end(),
                              [&](const proto::AoipConfig& x) { return x.id == id; });
  if (e == list.end()) return;
  // The change also gets the whole state, which the stream picks need to look up announced
  // streams. Returning false, as the set_ functions do for a value they ignore, keeps the command
  // from being sent.
  if (!change(*e, *s)) return;
  (void)engine.send_with(proto::cmd::SetAoip{std::move(list)}, true);
}

// Adds in 32 bits and caps the result before narrowing it. A sum of 65540 gives 65535, where a
// plain cast would wrap to 4 and make a full endpoint look nearly empty to the room checks.
std::uint16_t channel_sum(const auto& streams) {
  std::uint32_t n = 0;
  for (const auto& s : streams) n += s.channels;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(n, 65535));
}

// Makes the handler of the Inputs and Outputs picks. It works out the old count, the new one and
// the channels left on that side, then gives them to set_channel_count together with a callback
// that does the actual edit. The limits are those of the drawing the handler was made in.
std::function<void(std::string)> count_handler(const connection::Engine& engine,
                                               const alert::AlertStore& alerts, std::uint32_t id,
                                               bool outputs, CountLimits limits) {
  return [engine, alerts, id, outputs, limits](std::string v) {
    auto n = text::parse_uint<std::uint16_t>(v);
    // The range must be tested first: std::clamp is undefined when its low bound is above its high
    // one, and that happens when the streams use up the limit while the lowest count is 1.
    if (!n || limits.highest < limits.lowest) return;
    const std::uint16_t count = std::clamp(*n, limits.lowest, limits.highest);
    const auto& s = engine.state.peek();
    if (!s) return;
    const auto e = std::find_if(s->endpoints.begin(), s->endpoints.end(),
                                [&](const proto::AoipConfig& x) { return x.id == id; });
    if (e == s->endpoints.end()) return;
    const std::uint16_t old = outputs ? e->native_tx : e->native_rx;
    const std::uint32_t before = outputs ? channel_sum(e->transmits) : channel_sum(e->receives);
    // The channels this side has after the change, streams included. With 16 stream channels and a
    // native count going from 8 to 4, the total falls from 24 to 20. The sum is made in 32 bits
    // and capped so that it can't wrap.
    const auto cut = static_cast<std::uint16_t>(std::min<std::uint32_t>(65535, before + count));
    set_channel_count(engine, alerts, e->device_name(), outputs, old, count, cut,
                      [engine, id, outputs, count] {
                        // The endpoint is looked up again by id when the callback runs, since the
                        // iterator above is only good for this call. Everything the callback needs
                        // is captured by value for the same reason.
                        edit_endpoint(engine, id, [&](proto::AoipConfig& x, const auto&) {
                          (outputs ? x.native_tx : x.native_rx) = count;
                          return true;
                        });
                      });
  };
}

// A stream is recognised by its group and port, not by its row number. The list can change between
// the drawing of a row and a click on it, and an index could then hit a neighbouring stream.
bool same_stream(const auto& s, const proto::Ipv4& group, std::uint16_t port) {
  return s.group == group && s.port == port;
}

VNode field(AoipField kind, std::uint32_t id) {
  return component(aoip_field, aoip_fieldProps{kind, id});
}

VNode remove_button(bool disabled, std::string hint, std::function<void()> act) {
  return component(default_button,
                   default_buttonProps{.kind = ButtonType::FlatMini,
                                       .icon = shared_ui::icons::DELETE,
                                       .hint = std::move(hint),
                                       .disabled = disabled,
                                       .onclick = [act = std::move(act)](const Event&) { act(); }});
}

// The control reports a double, so the handlers given here pass it through whole_channels, which
// drops the fraction and keeps the count between 1 and the stream's limit.
VNode stepper(std::uint16_t value, bool disabled, std::function<void(double)> change) {
  return component(default_stepper,
                   default_stepperPropsWithOwner{.value = static_cast<double>(value),
                                                 .step = 1.0,
                                                 .onchange = std::move(change),
                                                 .disabled = disabled});
}

// Builds one grid of receive rows, an add row, send rows and a foot. The view's mismatches and the
// live rates are matched to the streams by position, while the edits find their stream by address.
VNode streams(const connection::Engine& engine, const EndpointView& v, const NetRates* rates,
              bool connected, std::uint32_t id) {
  const auto& e = v.config;
  const bool aes67 = e.format == proto::AoipFormat::Aes67;
  // True when the endpoint has no native channels in either direction, so that its streams are all
  // it has.
  const bool natives = e.native_tx + e.native_rx == 0;
  // These two mark the last remaining stream, whose remove button is then disabled. One receive
  // with no sends and no native channels sets only_rx; a single native output is enough to clear
  // it.
  const bool only_rx = e.receives.size() <= 1 && e.transmits.empty() && natives;
  const bool only_tx = e.receives.empty() && e.transmits.size() <= 1 && natives;
  // At least one of the 128 input channels must be free as well as one of the 8 streams: 8 native
  // and 119 received channels leave room, 120 don't. Native endpoints get no add row.
  const bool room_rx =
      aes67 && e.receives.size() < 8 && e.native_rx + channel_sum(e.receives) < 128;
  // The format isn't tested here because the value is only used in the AES67 foot below.
  const bool room_tx = e.transmits.size() < 8 && e.native_tx + channel_sum(e.transmits) < 64;
  auto grid = el("div").cls("cv-form grid-2-stretch center-2 settings-grid");

  for (std::size_t i = 0; i < e.receives.size(); ++i) {
    const auto& r = e.receives[i];
    // Copied out of the stream because the handlers below run after this drawing, when the
    // reference would no longer be valid.
    const auto group = r.group;
    const auto port = r.port;
    const auto key = group.text() + ":" + std::to_string(port);
    auto row = el("div").cls("horizontal");
    if (aes67) {
      auto choices = v.announced;
      // A received stream that isn't in the announced list shows as By hand, whether it was typed
      // or its announcement has gone. The list only has streams at the endpoint's rate, so one
      // announced at another rate shows that way too.
      const bool known = std::any_of(choices.begin(), choices.end(),
                                     [&](const app::texts::Choice& c) { return c.first == key; });
      choices.emplace_back("hand", "By hand");
      row.child(component(
          dropdown,
          dropdownProps{.options = std::move(choices),
                        .value = known ? key : "hand",
                        .onchange = [engine, id, group, port](Option o) {
                          // By hand describes the present state and changes nothing when picked;
                          // the address is typed in the field beside it.
                          if (o.first == "hand") return;
                          edit_endpoint(
                              engine, id, [&](proto::AoipConfig& x, const proto::MixerState& s) {
                                const auto it = std::find_if(x.receives.begin(), x.receives.end(),
                                                             [&](const proto::AoipRx& y) {
                                                               return same_stream(y, group, port);
                                                             });
                                // The picked stream replaces the whole entry, so channels, label
                                // and channel names come from the announcement along with the
                                // address. The entry is found by the address it had when the row
                                // was drawn.
                                if (it != x.receives.end())
                                  *it = flow_for(s.network.streams, o.first, {}, 0);
                                return true;
                              });
                        }}));
    }
    row.child(field({AoipFieldKind::RxAddress, i}, id));
    row.child(stepper(r.channels, !connected, [engine, id, group, port](double n) {
      const auto ch = whole_channels(n, 64);
      edit_endpoint(engine, id, [&](proto::AoipConfig& x, const auto&) {
        const auto it =
            std::find_if(x.receives.begin(), x.receives.end(),
                         [&](const proto::AoipRx& y) { return same_stream(y, group, port); });
        if (it != x.receives.end()) {
          it->channels = ch;
          // Keeps the names from outnumbering the channels: going from 4 channels to 2 keeps the
          // first two names. Going up adds no names, so the list may be shorter than the count.
          if (it->channel_names.size() > ch) it->channel_names.resize(ch);
        }
        return true;
      });
    }));
    row.child(el("span").cls("label").child(vdom::text("channels")));
    row.child(remove_button(
        !connected || only_rx,
        only_rx ? "An endpoint receives or sends one stream at least"
                : "Stop receiving this stream (a reopen; the inputs after it renumber)",
        [engine, id, group, port] {
          edit_endpoint(engine, id, [&](proto::AoipConfig& x, const auto&) {
            std::erase_if(x.receives,
                          [&](const proto::AoipRx& y) { return same_stream(y, group, port); });
            return true;
          });
        }));
    auto cells = el("div")
                     .cls("cv-cells")
                     .child(std::move(row))
                     .child(field({AoipFieldKind::RxLabel, i}, id));
    // The mismatches come from the same view as the receives, one for each, and an empty entry
    // means there is nothing to warn about.
    if (i < v.mismatches.size() && v.mismatches[i])
      cells.child(
          el("span").cls("label warn").child(vdom::text(mismatch_text(*v.mismatches[i], e.rate))));
    // The rates arrive separately from the endpoint's settings and can be absent or cover fewer
    // streams, for instance just after one was added, so the index is checked first.
    if (rates && i < rates->flows.size())
      cells.child(el("span").cls("label").child(vdom::text(rx_figures(rates->flows[i]))));
    // The key has the row's position in it and a prefix that differs from the send rows', because
    // both kinds are children of the same grid.
    grid.child(
        fragment({component(field_label, field_labelProps{"Receive " + std::to_string(i + 1)}),
                  std::move(cells)})
            .with_key("rl" + std::to_string(i)));
  }

  if (room_rx) {
    // The first entry has an empty key, and the dropdown's value is fixed to that key, so it works
    // like a menu button that reads + Receive again after a pick.
    app::texts::Choices add{{"", "+ Receive\u2026"}};
    for (const auto& c : v.announced)
      if (std::none_of(e.receives.begin(), e.receives.end(), [&](const proto::AoipRx& r) {
            // Streams the endpoint already receives are left out, compared by the same group:port
            // text that serves as the choice's key.
            return r.group.text() + ":" + std::to_string(r.port) == c.first;
          }))
        add.push_back(c);
    add.emplace_back("hand", "A stream that isn't announced\u2026");
    grid.child(
        fragment({el("span"),
                  component(dropdown, dropdownProps{.options = std::move(add),
                                                    .value = "",
                                                    .onchange =
                                                        [engine, id](Option o) {
                                                          edit_endpoint(
                                                              engine, id,
                                                              [&](proto::AoipConfig& x,
                                                                  const proto::MixerState& s) {
                                                                // The receives and native count come from the fresh
                                                                // copy, not from the drawing. For a stream set up by
                                                                // hand, flow_for uses them to find a group that
                                                                // isn't taken and to stay within the free channels:
                                                                // 66 native and 60 received leave 2.
                                                                x.receives.push_back(flow_for(
                                                                    s.network.streams, o.first,
                                                                    x.receives, x.native_rx));
                                                                return true;
                                                              });
                                                        }})})
            .with_key("rx-add"));
  }

  // The most channels one sent stream may have at this rate. set_rate applies the same 5 when the
  // rate goes up to 96 kHz, so the two places have to agree.
  const std::uint16_t limit = e.rate <= 48000 ? 8 : 5;
  for (std::size_t i = 0; i < e.transmits.size(); ++i) {
    const auto& t = e.transmits[i];
    const auto group = t.group;
    const auto port = t.port;
    auto row = el("div").cls("horizontal");
    row.child(field({AoipFieldKind::TxName, i}, id));
    row.child(field({AoipFieldKind::TxAddress, i}, id));
    row.child(stepper(t.channels, !connected, [engine, id, group, port, limit](double n) {
      // The limit was captured at drawing time, so a count from this stepper fits the rate shown
      // in the pane. Sent streams carry no channel names here, so only the count changes.
      const auto ch = whole_channels(n, limit);
      edit_endpoint(engine, id, [&](proto::AoipConfig& x, const auto&) {
        const auto it =
            std::find_if(x.transmits.begin(), x.transmits.end(),
                         [&](const proto::AoipTx& y) { return same_stream(y, group, port); });
        if (it != x.transmits.end()) it->channels = ch;
        return true;
      });
    }));
    row.child(el("span").cls("label").child(vdom::text("channels")));
    row.child(remove_button(
        !connected || only_tx,
        only_tx ? "An endpoint receives or sends one stream at least"
                : "Stop sending this stream (a reopen; the outputs after it renumber)",
        [engine, id, group, port] {
          edit_endpoint(engine, id, [&](proto::AoipConfig& x, const auto&) {
            std::erase_if(x.transmits,
                          [&](const proto::AoipTx& y) { return same_stream(y, group, port); });
            return true;
          });
        }));
    auto cells = el("div").cls("cv-cells").child(std::move(row));
    // As with the received flows, the sent streams' figures are matched by position and may be
    // fewer than the rows.
    if (rates && i < rates->streams.size())
      cells.child(el("span").cls("label").child(vdom::text(tx_figures(rates->streams[i]))));
    grid.child(fragment({component(field_label, field_labelProps{"Send " + std::to_string(i + 1)}),
                         std::move(cells)})
                   .with_key("sl" + std::to_string(i)));
  }

  if (aes67) {
    auto foot = el("div").cls("cv-cells");
    if (room_tx)
      foot.child(
          el("div")
              .cls("horizontal")
              .child(component(
                  default_button,
                  default_buttonProps{
                      .text = "+ Stream",
                      .hint =
                          "Send an AES67 stream of up to 8 channels from this endpoint (a reopen)",
                      .disabled = !connected,
                      .onclick = [engine, id](const Event&) {
                        // new_stream gets the whole state as well as the endpoint being changed,
                        // both read at the click, so two quick additions don't both start from the
                        // list that was drawn.
                        edit_endpoint(engine, id,
                                      [&](proto::AoipConfig& x, const proto::MixerState& s) {
                                        x.transmits.push_back(new_stream(s, x));
                                        return true;
                                      });
                      }})));
    if (!e.transmits.empty())
      foot.child(el("span").cls("label").child(
          vdom::text("Sent as AES67, 1 ms packets \u00b7 after a channel count change, subscribe "
                     "the receivers again")));
    // The empty span fills the label column, which keeps the foot in line with the cells of the
    // rows above.
    grid.child(fragment({el("span"), std::move(foot)}).with_key("tx-foot"));
  }
  return grid;
}

// The limits written out here (8 streams each way, 8 channels per sent stream, 128 received, 64
// sent) are the ones streams() tests in code. A change to one must be made in both.
const char* const kAdapterHelp =
    "Audio over the network, on PTP time. Each network device is one endpoint: one adapter, one "
    "format and one PTP clock (two networks, or AES67 and native flows on one wire, are two "
    "devices). An endpoint receives up to 8 multicast streams (AES67, or a device's native "
    "multicast flow) and sends up to 8 AES67 streams of up to 8 channels (128 channels received, "
    "64 sent): its inputs and outputs are its streams' channels end to end, so changing a "
    "stream's channels or removing one renumbers the channels after it. Give the computer's "
    "adapter a static address in the devices' subnet, and turn IGMP snooping on in the switch: "
    "without it, or on a direct cable, every multicast flow on the wire reaches the computer and "
    "costs about as much as one received, so prefer unicast from a device nothing else "
    "receives. Announced AES67 streams are listed; a native flow isn't announced: make a "
    "multicast flow on the sending device and type its group:port. A change to the adapter, "
    "format, latency or the streams reopens that endpoint (a dropout); names and labels don't.";

}  // namespace

VNode network_endpoint(const network_endpointProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const std::uint32_t id = p.id;
  // The memo turns the mirrored state into just what this pane shows. EndpointView can be
  // compared, so a change elsewhere in the state gives an equal view and no new drawing. It
  // captures by value because it outlives this call.
  auto view_memo = use_memo([engine, id]() -> std::optional<EndpointView> {
    const auto* s = engine.keyed->shape();
    if (!s) return std::nullopt;
    return endpoint_view(*s, id);
  });
  const auto& view = view_memo.get();
  // There is no view before the first state arrives or once the endpoint is gone. The hooks stand
  // above this return so that they run in the same order on each drawing.
  if (!view) return placeholder();
  const auto& e = view->config;
  const auto& rates_map = p.net_rates.get();
  // Rates are stored under the device name, not the id. None found leaves a null pointer, which
  // native_line and streams() both accept, and the pane then shows no live figures.
  const auto found = rates_map.find(e.device_name());
  const NetRates* rates = found == rates_map.end() ? nullptr : &found->second;
  const bool native = e.format == proto::AoipFormat::Native;
  const float lowest = e.min_receive_ms();
  const auto in_limits = input_limits(e);
  const auto out_limits = output_limits(e);

  auto grid = el("div").cls("cv-device-grid");
  grid.child(el("div")
                 .cls("cv-pick-field cv-span-2")
                 .child(el("span").cls("cv-tile-caption").child(vdom::text("Name")))
                 .child(field({AoipFieldKind::EndpointName, 0}, id)));
  grid.child(component(app::texts::device_pick,
                       app::texts::device_pickProps{
                           .caption = "Adapter",
                           .hint = kAdapterHelp,
                           .value = e.iface.text(),
                           .options = view->adapters,
                           .on_pick =
                               [engine, id](std::string v) {
                                 // The choices' keys are addresses as text. One that doesn't parse
                                 // is dropped here, before any endpoint list is copied.
                                 const auto a = proto::Ipv4::parse(v);
                                 if (!a) return;
                                 edit_endpoint(engine, id, [&](proto::AoipConfig& x, const auto&) {
                                   x.iface = *a;
                                   return true;
                                 });
                               },
                           .class_ = "cv-span-3"}));
  grid.add_children(p.buffer_pick);
  // An endpoint without a latency of its own has an empty value, which is the key of the Default
  // entry. Picking that entry passes the empty text to set_latency, which clears the stored value
  // again.
  grid.child(component(app::texts::device_pick,
                       app::texts::device_pickProps{
                           .caption = "Receive Latency",
                           .value = e.receive_ms ? shared_ui::shortest(*e.receive_ms) : "",
                           .options = latency_choices(e),
                           .on_pick = [engine, id, lowest](std::string v) {
                             // The lowest latency was taken from the drawn endpoint, and
                             // set_latency raises smaller values to it: 0.2 becomes 1 when the
                             // lowest is 1 ms.
                             edit_endpoint(engine, id, [&](proto::AoipConfig& x, const auto&) {
                               return set_latency(x, v, lowest);
                             });
                           }}));
  grid.child(when(!native, [&] {
    return component(app::texts::device_pick,
                     app::texts::device_pickProps{
                         .caption = "Rate",
                         .value = std::to_string(e.rate),
                         .options = rate_choices(),
                         .on_pick = [engine, id](std::string v) {
                           edit_endpoint(engine, id, [&](proto::AoipConfig& x, const auto&) {
                             return set_rate(x, v);
                           });
                         }});
  }));
  // An endpoint that isn't native still shows this pick while it has native inputs, so they can be
  // reduced or turned off. Once the count is 0 the pick goes away. Outputs follow the same rule.
  grid.child(when(native || e.native_rx != 0, [&] {
    return component(app::texts::device_pick,
                     app::texts::device_pickProps{
                         .caption = "Inputs",
                         .value = std::to_string(e.native_rx),
                         .options = count_choices(e.native_rx, in_limits),
                         .on_pick = count_handler(engine, alerts, id, false, in_limits)});
  }));
  grid.child(when(native || e.native_tx != 0, [&] {
    return component(app::texts::device_pick,
                     app::texts::device_pickProps{
                         .caption = "Outputs",
                         .value = std::to_string(e.native_tx),
                         .options = count_choices(e.native_tx, out_limits),
                         .on_pick = count_handler(engine, alerts, id, true, out_limits)});
  }));
  grid.child(component(app::texts::device_pick,
                       app::texts::device_pickProps{
                           .caption = "PTP Domain",
                           .value = std::to_string(e.ptp_domain),
                           .options = domain_choices(e.ptp_domain),
                           .on_pick = [engine, id](std::string v) {
                             edit_endpoint(engine, id, [&](proto::AoipConfig& x, const auto&) {
                               return set_domain(x, v);
                             });
                           }}));

  auto lines = el("div").cls("cv-device-lines");
  lines.add_children(p.status_line);
  lines.child(when(view->missing, [] {
    return el("span")
        .cls("label warn")
        .child(vdom::text("That address isn't on this computer: pick one of its adapters"));
  }));
  // Made before the when below, which only calls its function if there is a line, so the
  // dereference in it has a value.
  const auto line = native_line(e, rates);
  lines.child(
      when(line.has_value(), [&] { return el("span").cls("label").child(vdom::text(*line)); }));

  // Such an endpoint would give an empty grid: it has no rows, and both the add row and the foot
  // are for AES67 only. A native endpoint that still has streams keeps the section, so they can be
  // removed.
  const bool no_streams = native && e.receives.empty() && e.transmits.empty();
  return fragment({std::move(grid), std::move(lines), when(!no_streams, [&] {
                     return streams(engine, *view, rates, p.connected, id);
                   })});
}

// One typed field, which holds two texts: what the mirror has stored and what the user sees. They
// differ while an edit waits for its save or was refused. A save goes out on each change, after a
// pause in typing, on leaving the field, or when the field is removed.
VNode aoip_field(const aoip_fieldProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const AoipField f = p.kind;
  const std::uint32_t id = p.id;
  const auto text_now = [engine, id, f](bool track) -> std::string {
    // With track set, this read makes the memo below run again when the state changes. The unmount
    // passes false, since it needs the text just once and must not subscribe.
    if (track) (void)engine.keyed->rest();
    const auto& s = engine.state.peek();
    if (!s) return {};
    const auto e = std::find_if(s->endpoints.begin(), s->endpoints.end(),
                                [&](const proto::AoipConfig& x) { return x.id == id; });
    return e == s->endpoints.end() ? std::string() : field_text(*e, f);
  };
  auto stored = use_memo([text_now] { return text_now(true); });
  const auto live = console::use_live_text(stored);
  auto message = use_signal<std::optional<std::string>>(std::nullopt);
  // Set while a save is waiting out its delay. The flush and the unmount use it to tell whether
  // there is typed text that hasn't been tried yet.
  auto pending = use_signal<std::optional<task::TaskHandle>>(std::nullopt);
  rx::Scope* scope = &component_scope();
  use_effect([live, stored, message] {
    // Once the shown text equals the stored one there is nothing left to complain about. The
    // message is peeked at so that setting it doesn't run this effect again.
    if (live.text.get() == stored.get() && message.peek()) message.set(std::nullopt);
  });

  // Steps 1 to 5 give a message or none; `quiet` leaves the field alone (the unmount).
  using Commit = std::function<void(const std::string&, bool)>;
  const Commit commit = [engine, id, f, live, message](const std::string& typed, bool quiet) {
    const auto attempt = [&]() -> std::optional<std::string> {
      const auto& s = engine.state.peek();
      if (!s) return "not connected";
      auto list = s->endpoints;
      const auto e = std::find_if(list.begin(), list.end(),
                                  [&](const proto::AoipConfig& x) { return x.id == id; });
      if (e == list.end()) return "no such endpoint";
      // The text is checked against the copied list. On a message the copy is thrown away and
      // nothing is sent, so the mirror and the other fields are untouched.
      if (auto m = set_field(*e, f, typed, s->network.streams)) return m;
      proto::Command c = proto::cmd::SetAoip{std::move(list)};
      // Tries the command on the mirrored state first, so a refusal appears beside the field with
      // its reason instead of after sending. This has to come before the send, which moves the
      // command away.
      if (auto r = proto::delta_for(*s, c).refusal_text()) return r;
      if (!engine.send_with(std::move(c), true)) return "not connected";
      return std::nullopt;
    };
    const auto m = attempt();
    // The attempt above has already sent what could be sent. At the unmount only the display is
    // skipped, because the field it would update is going away.
    if (quiet) return;
    if (m) {
      message.set(m);
      // The refused text stays in the field to be corrected, and the warning under it names the
      // value that is still in force.
      live.text.set(typed);
      return;
    }
    message.set(std::nullopt);
    live.typed(typed, true);
  };
  // Without this, text typed less than a second before the field goes away would be lost. The
  // mirror is read directly here, and nothing is sent if it already has the text.
  use_drop([pending, live, text_now, commit] {
    if (pending.peek() && live.text.peek() != text_now(false)) commit(live.text.peek(), true);
  });
  const auto flush = [pending, live, stored, commit] {
    const auto h = pending.peek();
    if (!h) return;
    // The waiting task is stopped and forgotten before the save, or it would wake later and save
    // the same text a second time. With nothing pending, leaving the field does nothing.
    h->cancel();
    pending.set(std::nullopt);
    if (live.text.peek() != stored.peek()) commit(live.text.peek(), false);
  };

  auto onchange = [f, live, stored, message, pending, scope, commit](std::string typed) {
    // Fields that aren't deferred are saved on each change. The rest wait for a pause, so
    // half-typed text such as 239.69. isn't refused on every key.
    if (!deferred(f)) {
      commit(typed, false);
      return;
    }
    message.set(std::nullopt);
    live.text.set(typed);
    // Each change restarts the delay: keys at 0, 0.4 and 0.9 seconds give a single save at 1.9
    // seconds.
    if (const auto h = pending.peek()) h->cancel();
    // The coroutine takes its values as parameters, which are copied into its frame. Captures
    // would live in the temporary lambda, which is gone by the time the sleep ends. The task
    // belongs to the component's scope.
    auto h =
        task::spawn(*scope,
                    [](rx::Signal<std::optional<task::TaskHandle>> waiting, console::LiveText field,
                       rx::Memo<std::string> saved, Commit save) -> task::Task<void> {
                      co_await task::sleep(std::chrono::seconds(1));
                      // Cleared before the save, so a focus change or an unmount that follows
                      // finds nothing waiting and doesn't save again.
                      waiting.set(std::nullopt);
                      if (field.text.peek() != saved.peek()) save(field.text.peek(), false);
                    }(pending, live, stored, commit));
    pending.set(h);
  };

  const auto& msg = message.get();
  return el("div")
      .cls("fill cv-cells")
      .on("focusout", [flush](const Event&) { flush(); })
      .child(component(
          shared_ui::components::text_input::text_input,
          shared_ui::components::text_input::text_inputProps{.value = live.text.get(),
                                                             .onchange = std::move(onchange),
                                                             .placeholder = field_placeholder(f)}))
      .child(when(msg.has_value(), [&] {
        return el("span")
            .cls("label warn")
            .child(vdom::text(*msg + " \u00b7 still " + stored.get()));
      }));
}

VNode rx_poll() {
  const auto& engine = use_context<connection::Engine>();
  auto view_memo = use_memo([engine]() -> std::optional<RxPollView> {
    // Reads through the tracked state, so the switch follows the mirror. The view is empty when no
    // adapter is concerned or the polling state is unknown, and the whole row is then left out.
    const auto* s = engine.keyed->rest();
    if (!s) return std::nullopt;
    return rx_poll_view(s->network);
  });
  const auto& v = view_memo.get();
  if (!v) return placeholder();
  auto cells = el("div").cls("cv-cells");
  // The button's request is the view's asks_on, copied into the handler. It is true only when the
  // view offers Turn On; Turn Off and Keep Off both send false.
  cells.child(el("div")
                  .cls("horizontal")
                  .child(el("span").cls("label").child(vdom::text(v->status)))
                  .child(component(
                      default_button,
                      default_buttonProps{.text = v->button,
                                          .hint = "macOS asks for an administrator password",
                                          .onclick = [engine, on = v->asks_on](const Event&) {
                                            (void)engine.send_with(proto::cmd::SetRxPoll{on}, true);
                                          }})));
  cells.child(when(v->off, [] {
    return el("span").cls("label").child(
        vdom::text("An adapter already in use keeps bursting until it's unplugged and replugged "
                   "once (or the Mac restarts)"));
  }));
  // The error can stand beside any status, so the status line above still tells what is in force
  // while this one tells why the last request changed nothing.
  cells.child(when(!v->error.empty(), [&] {
    return el("span")
        .cls("label placeholder")
        .child(vdom::text("Not changed: " + v->error +
                          " \u00b7 in Terminal instead: sudo sysctl -w "
                          "net.link.generic.system.rxpoll=0 (until the restart)"));
  }));
  return fragment(
      {component(
           setting_label,
           setting_labelProps{
               "Input Polling",
               "Some network adapters (Thunderbolt 10G ones, not Wi-Fi or USB) deliver audio in "
               "bursts while macOS's input polling is on, which halves the receive's safety "
               "margin. "
               "Off is better for Dante. It applies to the whole Mac and stays off after a "
               "restart."}),
       std::move(cells)});
}

}  // namespace ui::settings_screen
