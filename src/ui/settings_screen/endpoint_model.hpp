#pragma once
// What a network endpoint's pane shows of the mirrored state, and the pure edits behind its
// controls: the picks' choices, the stream rows' texts, the typed fields and the
// receive-polling switch.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/texts/choices.hpp"
#include "src/ui/settings_screen/net_rates.hpp"

namespace ui::settings_screen {

// (announced rate in Hz, media offset in samples) of a received stream that does not fit.
using Mismatch = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

struct EndpointView {
  proto::AoipConfig config;
  app::texts::Choices adapters;
  bool missing = false;  // the endpoint's adapter is not the computer's
  app::texts::Choices announced;
  std::vector<Mismatch> mismatches;  // one per received stream
  bool operator==(const EndpointView&) const = default;
};
std::optional<EndpointView> endpoint_view(const proto::MixerState& state, std::uint32_t id);
// The announced L24 streams at the endpoint's rate, those of its own subnet first.
app::texts::Choices announced(const proto::NetworkInfo& network, const proto::AoipConfig& endpoint);

// "48 kHz", "44.1 kHz".
std::string rate_text(std::uint32_t rate);
app::texts::Choices rate_choices();
float default_latency(const proto::AoipConfig& endpoint);
app::texts::Choices latency_choices(const proto::AoipConfig& endpoint);
app::texts::Choices domain_choices(std::uint8_t domain);

// A native count pick's limits; the highest is never below 0 (streams past the endpoint's
// channel limits would make it negative).
struct CountLimits {
  std::uint16_t lowest = 0;
  std::uint16_t highest = 0;
};
CountLimits input_limits(const proto::AoipConfig& endpoint);
CountLimits output_limits(const proto::AoipConfig& endpoint);
app::texts::Choices channel_values(std::uint16_t current, std::uint16_t lowest,
                                   std::uint16_t highest);
// A count pick's choices: only the current count when the highest is below the lowest.
app::texts::Choices count_choices(std::uint16_t current, CountLimits limits);

// The native listing and flows line; none when there is nothing to say.
std::optional<std::string> native_line(const proto::AoipConfig& endpoint, const NetRates* rates);

// The stream rows' texts.
std::string mismatch_text(std::pair<std::uint32_t, std::uint32_t> announced, std::uint32_t rate);
std::string rx_figures(const FlowRate& flow);
std::string tx_figures(float packets_per_s);

// A received stream for a picked key: the announced stream's, else one set up by hand.
proto::AoipRx flow_for(const std::vector<proto::NetStream>& streams, std::string_view key,
                       const std::vector<proto::AoipRx>& receives, std::uint16_t native_rx);

// The pure edits of the picks and steppers; each returns false when the value is ignored.
bool set_latency(proto::AoipConfig& e, std::string_view value, float lowest);
bool set_rate(proto::AoipConfig& e, std::string_view value);
bool set_domain(proto::AoipConfig& e, std::string_view value);
std::uint16_t whole_channels(double value, std::uint16_t limit);

// The free texts of an endpoint.
enum class AoipFieldKind : std::uint8_t { EndpointName, RxAddress, RxLabel, TxAddress, TxName };
struct AoipField {
  AoipFieldKind kind = AoipFieldKind::EndpointName;
  std::size_t index = 0;
  bool operator==(const AoipField&) const = default;
};
bool deferred(AoipField field);
std::string field_text(const proto::AoipConfig& e, AoipField field);
const char* field_placeholder(AoipField field);
// Writes `text` into the endpoint; a message (and the endpoint unchanged) when it cannot.
std::optional<std::string> set_field(proto::AoipConfig& e, AoipField field, std::string_view text,
                                     const std::vector<proto::NetStream>& streams);

// What the receive-polling switch shows.
struct RxPollView {
  std::string status;
  std::string button;
  bool asks_on = false;
  bool off = false;
  std::string error;
  bool operator==(const RxPollView&) const = default;
};
std::optional<RxPollView> rx_poll_view(const proto::NetworkInfo& network);

}  // namespace ui::settings_screen
