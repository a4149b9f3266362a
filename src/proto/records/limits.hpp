#pragma once
// The console's limits, each with one home: a command is refused or clamped by the same
// number that the load-time repair brings a stored value back to, so the two cannot drift.

#include <cstddef>
#include <cstdint>

namespace proto {

// Strips and ids.
inline constexpr std::size_t kMaxStrips = 2048;
inline constexpr std::size_t kStripNameChars = 64;
// The solo buses take part in strip-keyed maps as ids counted down from the largest (bus b
// is ~b), so ids from here up are never given to strips.
inline constexpr std::size_t kMaxSoloBuses = 8;  // Main and seven further buses
inline constexpr std::uint8_t kLastSoloBus = kMaxSoloBuses - 1;
inline constexpr std::uint32_t kReservedStripIdBase = ~std::uint32_t{kLastSoloBus};
static_assert(kReservedStripIdBase == 4294967288u);
// The largest id marks "none": no route and no template is ever given it.
inline constexpr std::uint32_t kNoConnId = 4294967295u;
inline constexpr std::uint32_t kNoTemplateId = 4294967295u;

// A strip's values.
inline constexpr float kFaderFloorDb = -90.0f;  // the fader all the way down: off
inline constexpr float kFaderCeilingDb = 10.0f;
inline constexpr float kTrimMinDb = -24.0f;
inline constexpr float kTrimMaxDb = 24.0f;
inline constexpr float kPanMin = -1.0f;  // strips and routes alike
inline constexpr float kPanMax = 1.0f;
inline constexpr float kStereoWidthMin = -1.0f;
inline constexpr float kStereoWidthMax = 2.0f;
inline constexpr float kRouteWidthMin = -1.0f;
inline constexpr float kRouteWidthMax = 1.0f;
inline constexpr std::uint8_t kLastColor = 23;
inline constexpr std::uint8_t kLastIcon = 174;
inline constexpr std::size_t kInsertSlots = 5;
inline constexpr std::uint8_t kLastInsertSlot = kInsertSlots - 1;
inline constexpr float kMaxDelayMs = 500.0f;  // half a second, whatever the rate
inline constexpr float kMaxDelayMeters = 200.0f;
inline constexpr std::uint32_t kMaxDelaySamples = 96000;
inline constexpr float kMaxLateMs = 200.0f;
inline constexpr std::uint32_t kMinPluginBlock = 16;
inline constexpr std::uint32_t kMaxPluginBlock = 1024;
inline constexpr float kSendFloorDb = -90.0f;
inline constexpr float kSendCeilingDb = 10.0f;

// Console settings.
inline constexpr float kDefaultBudgetMs = 3.0f;
inline constexpr float kMaxBudgetMs = 200.0f;
inline constexpr float kDefaultTempoBpm = 120.0f;
inline constexpr float kMinTempoBpm = 30.0f;
inline constexpr float kMaxTempoBpm = 300.0f;
inline constexpr std::uint32_t kDefaultBlock = 32;  // frames
inline constexpr std::uint32_t kMinBlock = 16;
inline constexpr std::uint32_t kMaxBlock = 4096;
// A plug-in sandbox runs blocks of at most this many frames.
inline constexpr std::uint32_t kMaxHostBlock = 1024;
inline constexpr std::uint32_t kMaxFadeMs = 30000;  // scene and recall fades
inline constexpr float kMinAirTempC = -40.0f;
inline constexpr float kMaxAirTempC = 60.0f;
inline constexpr float kMinHumidityPct = 0.0f;
inline constexpr float kMaxHumidityPct = 100.0f;
inline constexpr std::uint8_t kMaxEngineThreads = 8;
inline constexpr std::uint8_t kMaxPluginProcesses = 128;

// Lists and their names.
inline constexpr std::size_t kLayerNameChars = 64;
inline constexpr std::size_t kLayerSlots = 16;
inline constexpr std::uint8_t kPlacesPerKind = 16;  // soft controls of one kind
inline constexpr std::size_t kBusNameChars = 32;    // solo buses, delay and automix groups
inline constexpr std::size_t kMaxDelayGroups = 16;  // besides Main
inline constexpr std::size_t kMaxGroupOutputs = 1024;
inline constexpr std::size_t kMaxAutomixGroups = 8;
inline constexpr float kAutomixWeightDb = 15.0f;  // weights lie in ±15 dB
inline constexpr std::size_t kMaxOscs = 8;
inline constexpr float kOscMinHz = 20.0f;
inline constexpr float kOscMaxHz = 20000.0f;
inline constexpr float kOscMinSecs = 0.5f;
inline constexpr float kOscMaxSecs = 30.0f;
inline constexpr float kOscMinDb = -90.0f;
inline constexpr float kOscMaxDb = 0.0f;
inline constexpr std::size_t kMaxTemplates = 64;
inline constexpr std::size_t kTemplateNameChars = 64;
inline constexpr std::size_t kMaxAutoRoutes = 16;
inline constexpr std::uint16_t kMaxFromTemplate = 32;  // strips added from a template at once
inline constexpr std::size_t kMaxSendLevels = 256;
inline constexpr std::size_t kMaxFaderLevels = 16;

// Recording.
inline constexpr std::size_t kMaxRecordStrips = 256;
inline constexpr std::size_t kMaxTakeTracks = 256;  // outputs are never cut to make room
inline constexpr std::size_t kMaxMarkers = 512;
inline constexpr std::size_t kMarkerNameChars = 64;

// Devices.
inline constexpr std::size_t kDeviceIdBytes = 256;
inline constexpr std::size_t kDeviceNameChars = 256;
inline constexpr std::size_t kMaxDeviceBlocks = 32;
inline constexpr std::size_t kMaxSecondaries = 8;
inline constexpr std::size_t kAliasNameChars = 64;
inline constexpr std::size_t kMaxPreampValues = 1024;
inline constexpr std::size_t kMaxPreampPorts = 128;  // inputs one gain command moves
inline constexpr float kMinPreampGainDb = -3.0f;
inline constexpr float kMaxPreampGainDb = 45.0f;  // what a gain command stores and sends
// A loaded file's stored gains keep up to the top of the widest gain node a console reports.
inline constexpr float kMaxLoadedPreampGainDb = 45.5f;
inline constexpr std::size_t kMaxEndpoints = 4;
inline constexpr std::size_t kMaxEndpointStreams = 8;  // each way
inline constexpr std::uint16_t kMaxEndpointRxChannels = 128;
inline constexpr std::uint16_t kMaxEndpointTxChannels = 64;
inline constexpr std::size_t kEndpointTextBytes = 64;  // its name, labels and stream names
inline constexpr std::size_t kEndpointChannelNameBytes = 16;
inline constexpr std::size_t kMaxLinks = 16;
inline constexpr std::size_t kLinkNameBytes = 64;
inline constexpr std::size_t kLinkNetworkBytes = 16;
inline constexpr std::uint16_t kMaxLinkChannels = 64;  // each way
inline constexpr std::uint32_t kMinLinkLeeway = 8;     // frames
inline constexpr std::uint32_t kMaxLinkLeeway = 19200;

// Plug-ins, benchmarks and plug-in parameters.
inline constexpr std::size_t kMaxStreamBytes = 16 * 1024 * 1024;  // one saved settings stream
inline constexpr std::size_t kMaxBenchRows = 128;
inline constexpr std::uint32_t kMaxBenchStrips = 128;
inline constexpr std::size_t kMaxParamTextUnits = 127;  // UTF-16 units

}  // namespace proto
