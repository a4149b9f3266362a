#pragma once
// The Devices and Delay Groups tabs: their components and the command steps they share.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/ui/connection/engine.hpp"
#include "src/ui/settings_screen/devices_model.hpp"
#include "src/ui/settings_screen/groups_model.hpp"
#include "src/ui/widgets/live_text.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::settings_screen {

using Removing = std::optional<std::pair<std::string, task::TimePoint>>;

struct devices_pageProps {
  rx::Signal<NetRatesMap> net_rates{NetRatesMap{}};
  bool connected = false;
};
BOOST_DESCRIBE_STRUCT(devices_pageProps, (), (net_rates, connected))
vdom::VNode devices_page(const devices_pageProps& p);

struct device_paneProps {
  DeviceRow row;
  std::string master_label;
  std::vector<DeviceRow> rows;
  std::optional<proto::DeviceInfo> successor;
  rx::Signal<NetRatesMap> net_rates{NetRatesMap{}};
  rx::Signal<std::vector<proto::DeviceMeter>> meters{{}};
  rx::Signal<std::vector<std::string>> retired{{}};
  rx::Signal<Removing> removing{Removing{}};
  std::size_t followers = 0;
  bool connected = false;
};
BOOST_DESCRIBE_STRUCT(device_paneProps, (),
                      (row, master_label, rows, successor, net_rates, meters, retired, removing,
                       followers, connected))
vdom::VNode device_pane(const device_paneProps& p);

struct clock_picksProps {
  std::vector<DeviceRow> rows;
};
BOOST_DESCRIBE_STRUCT(clock_picksProps, (), (rows))
vdom::VNode clock_picks(const clock_picksProps& p);

// Whether the Devices page's Add device panel is open (the root provides it, so the window's
// Escape closes the panel as it closes the others).
struct AddDevice {
  rx::Signal<bool> open{false};
};

// Closes the Add device panel; true when it was open.
bool close_add_device(const AddDevice& add);

struct add_deviceProps {
  rx::Signal<bool> adding{false};
};
BOOST_DESCRIBE_STRUCT(add_deviceProps, (), (adding))
vdom::VNode add_device(const add_deviceProps& p);

struct tessarineProps {
  std::uint32_t id = 0;
};
BOOST_DESCRIBE_STRUCT(tessarineProps, (), (id))
vdom::VNode tessarine(const tessarineProps& p);

struct groups_pageProps {
  bool connected = false;
};
BOOST_DESCRIBE_STRUCT(groups_pageProps, (), (connected))
vdom::VNode groups_page(const groups_pageProps& p);

// The range pick: none; waiting for the first tap (inner none); the first tap (key, channel).
using RangePick = std::optional<std::optional<std::pair<std::string, std::uint16_t>>>;

// Copies the mirror's groups, changes them, sends the whole list; false when nothing was sent.
bool edit_groups(
    const connection::Engine& engine,
    const std::function<void(std::vector<proto::DelayGroup>&, const proto::MixerState&)>& change);

// What the Delay Groups page's parts read (groups_parts.cpp).
struct GroupsView {
  const GroupsModel& m;
  std::size_t shown = 0;  // 0 for Main
  connection::Engine engine;
  rx::Signal<std::uint64_t> group_field;
  rx::Signal<RangePick> pick;
  bool connected = false;
};
// The groups down the side, Main first, with Add.
vdom::VNode groups_list(const GroupsView& v);
// A group's outputs under its fields, as rows of `body`.
void add_group_outputs(vdom::VNode& body, const GroupsView& v);

struct group_outputsProps {
  std::vector<OutCell> cells;
  rx::Signal<RangePick> pick{RangePick{}};
  std::size_t group = 0;  // into the state's groups
};
BOOST_DESCRIBE_STRUCT(group_outputsProps, (), (cells, pick, group))
vdom::VNode group_outputs(const group_outputsProps& p);

struct limiter_boxesProps {
  std::uint8_t group = 0;
};
BOOST_DESCRIBE_STRUCT(limiter_boxesProps, (), (group))
vdom::VNode limiter_boxes(const limiter_boxesProps& p);

// A pane's "Name" field: every change goes to `send` (true when sent) and into `live`.
vdom::VNode name_field(const console::LiveText& live, std::function<bool(const std::string&)> send,
                       std::string placeholder = {});

// Forgets the device's group outputs; remembers it for the clean-up when `remember`.
void retire(const connection::Engine& engine, const rx::Signal<std::vector<std::string>>& retired,
            const std::string& device, bool remember);
// Disconnects the patches that still join the ends they had when found, then (outputs)
// takes the cut outputs out of the groups.
void drop_orphans(const connection::Engine& engine, const std::string& device, bool outputs,
                  const std::vector<CheckedPatch>& patches, const KeepFn& keep);
// A lower count asks first when it loses anything; the orphans go before `apply`.
void set_channel_count(const connection::Engine& engine, const alert::AlertStore& alerts,
                       const std::string& device, bool outputs, std::uint16_t old_count,
                       std::uint16_t new_count, std::uint16_t cut, std::function<void()> apply);

}  // namespace ui::settings_screen
