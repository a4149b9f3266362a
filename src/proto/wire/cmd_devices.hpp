#pragma once
// Commands 90 to 118: audio devices and followers, network endpoints, links, aliases,
// remote preamps, the engine's own settings and the plug-in hosts of a strip.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/proto/records/devices/alias.hpp"
#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/records/devices/aoip_native.hpp"
#include "src/proto/records/devices/device.hpp"
#include "src/proto/records/devices/link.hpp"
#include "src/proto/records/devices/network_addr.hpp"
#include "src/proto/records/devices/preamp_link.hpp"
#include "src/proto/records/devices/secondary.hpp"
#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/port.hpp"
#include "src/serde/serde.hpp"

namespace proto::cmd {

// Absent: run without an audio device.
struct SelectDevice {
  std::optional<DeviceInfo> device;
  bool operator==(const SelectDevice&) const = default;
};
CV_NEWTYPE(SelectDevice, device)

struct SetSecondaries {
  std::vector<Secondary> secondaries;
  bool operator==(const SetSecondaries&) const = default;
};
CV_NEWTYPE(SetSecondaries, secondaries)

struct SetAoip {
  std::vector<AoipConfig> endpoints;
  bool operator==(const SetAoip&) const = default;
};
CV_NEWTYPE(SetAoip, endpoints)

struct SetLinks {
  std::vector<LinkConfig> links;
  bool operator==(const SetLinks&) const = default;
};
CV_NEWTYPE(SetLinks, links)

struct SetAliases {
  std::vector<DeviceAlias> aliases;
  bool operator==(const SetAliases&) const = default;
};
CV_NEWTYPE(SetAliases, aliases)

// As SetAliases, and what uses an alias's channels moves with them.
struct MoveAliases {
  std::vector<DeviceAlias> aliases;
  bool operator==(const MoveAliases&) const = default;
};
CV_NEWTYPE(MoveAliases, aliases)

struct SetPreampLinks {
  std::vector<PreampLink> links;
  bool operator==(const SetPreampLinks&) const = default;
};
CV_NEWTYPE(SetPreampLinks, links)

struct SetGain {
  std::vector<HwPort> ports;
  float gain_db = 0;
  bool operator==(const SetGain&) const = default;
};
CV_RECORD(SetGain, ports, gain_db)

struct SetPhantom {
  std::vector<HwPort> ports;
  bool on = false;
  bool operator==(const SetPhantom&) const = default;
};
CV_RECORD(SetPhantom, ports, on)

struct ForgetPreamps {
  std::vector<HwPort> ports;
  bool operator==(const ForgetPreamps&) const = default;
};
CV_RECORD(ForgetPreamps, ports)

// Each pair copies the first input's stored settings onto the second.
struct CopyPreamps {
  PortPairs pairs;
  bool operator==(const CopyPreamps&) const = default;
};
CV_RECORD(CopyPreamps, pairs)

struct StorePreamps {
  PreampValues values;
  bool operator==(const StorePreamps&) const = default;
};
CV_RECORD(StorePreamps, values)

// Looks for a remote preamp console at this address.
struct FindConsole {
  Ipv4 address;
  bool operator==(const FindConsole&) const = default;
};
CV_NEWTYPE(FindConsole, address)

struct SetNativeSubs {
  std::uint32_t id = 0;  // the network endpoint
  std::vector<NativeSub> subs;
  bool operator==(const SetNativeSubs&) const = default;
};
CV_RECORD(SetNativeSubs, id, subs)

struct SetNativeFlows {
  std::uint32_t id = 0;
  std::vector<NativeMcast> flows;
  bool operator==(const SetNativeFlows&) const = default;
};
CV_RECORD(SetNativeFlows, id, flows)

struct SetRxPoll {
  bool on = false;
  bool operator==(const SetRxPoll&) const = default;
};
CV_NEWTYPE(SetRxPoll, on)

struct SetNativeName {
  std::uint32_t id = 0;
  std::string name;
  bool operator==(const SetNativeName&) const = default;
};
CV_RECORD(SetNativeName, id, name)

// The named follower and the clock device trade places.
struct MakeMaster {
  std::string device;
  bool operator==(const MakeMaster&) const = default;
};
CV_NEWTYPE(MakeMaster, device)

struct SetBackupClock {
  std::optional<std::string> device;
  bool operator==(const SetBackupClock&) const = default;
};
CV_NEWTYPE(SetBackupClock, device)

// Absent: 32 frames.
struct SetBlockSize {
  std::optional<std::uint32_t> frames;
  bool operator==(const SetBlockSize&) const = default;
};
CV_NEWTYPE(SetBlockSize, frames)

// Absent: chosen automatically.
struct SetEngineThreads {
  std::optional<std::uint8_t> threads;
  bool operator==(const SetEngineThreads&) const = default;
};
CV_NEWTYPE(SetEngineThreads, threads)

struct SetPluginProcesses {
  std::optional<std::uint8_t> processes;
  bool operator==(const SetPluginProcesses&) const = default;
};
CV_NEWTYPE(SetPluginProcesses, processes)

struct SetIntelPlugins {
  bool on = false;
  bool operator==(const SetIntelPlugins&) const = default;
};
CV_NEWTYPE(SetIntelPlugins, on)

struct OptimizePlugins {
  bool operator==(const OptimizePlugins&) const = default;
};
CV_UNIT(OptimizePlugins)

// Absent `block` removes the device's own setting.
struct SetDeviceBlock {
  std::string device;
  std::optional<DeviceBlock> block;
  bool operator==(const SetDeviceBlock&) const = default;
};
CV_RECORD(SetDeviceBlock, device, block)

struct ReenableInsert {
  StripId strip;
  bool operator==(const ReenableInsert&) const = default;
};
CV_NEWTYPE(ReenableInsert, strip)

struct RestartInserts {
  StripId strip;
  bool operator==(const RestartInserts&) const = default;
};
CV_NEWTYPE(RestartInserts, strip)

// The strip's host process spins this much longer per chunk from now on; 0 ends it.
struct TestBurn {
  StripId strip;
  std::uint32_t us = 0;
  bool operator==(const TestBurn&) const = default;
};
CV_TUPLE(TestBurn, strip, us)

// 0 nominal, 1 fair, 2 serious, 3 critical, more unknown; absent: the system's reading.
struct TestThermal {
  std::optional<std::uint8_t> state;
  bool operator==(const TestThermal&) const = default;
};
CV_NEWTYPE(TestThermal, state)

}  // namespace proto::cmd
