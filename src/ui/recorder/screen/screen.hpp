#pragma once
// The Recorder screen: its head with the two tabs and the other tab's label, the Takes tab
// with its detail pane, the tracks popup and the markers list, over the parts the Record tab
// and the player bar are built from.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/recorder/parts/parts.hpp"

namespace ui::recorder {

// The full-screen Recorder of the Recorder view.
vdom::VNode recorder_screen();

struct other_tabProps {
  std::uint32_t rate = 0;
  bool on_takes = false;
};
BOOST_DESCRIBE_STRUCT(other_tabProps, (), (rate, on_takes))
// What the tab not shown is doing: the running take on Takes, the playing one on Record.
vdom::VNode other_tab(const other_tabProps& p);

// The take list as browser entries: folders by lowered name, takes newest first.
std::vector<file_browser::Entry> take_entries(const std::vector<proto::TakeInfo>& takes);
// The `Play` track list: none with nothing off, else the input tracks still on, ascending.
std::optional<std::vector<std::uint16_t>> play_pick(const std::vector<proto::TrackInfo>& tracks,
                                                    const std::vector<std::uint16_t>& off);
// Why the picked entry can't be moved, deleted or renamed; none when it can.
std::optional<std::string> lock_reason(const proto::TakeInfo& picked,
                                       const proto::Recorder& recorder,
                                       const proto::Playback& playback);
// The stored off list of one take: empty unless the screen's off tracks are about it.
std::vector<std::uint16_t> off_tracks_of(const ScreenState& screen, const std::string& take);

struct takes_tabProps {
  std::vector<proto::TakeInfo> takes;
  proto::Recorder recorder;
  proto::Playback playback;
  std::uint32_t rate = 0;
};
BOOST_DESCRIBE_STRUCT(takes_tabProps, (), (takes, recorder, playback, rate))
vdom::VNode takes_tab(const takes_tabProps& p);

struct tracks_popupProps {
  proto::TakeInfo take;
  proto::Playback playback;
  std::vector<std::uint16_t> off;
  vdom::Callback<void(std::vector<std::uint16_t>)> on_change;
  vdom::Callback<void()> on_close;
};
BOOST_DESCRIBE_STRUCT(tracks_popupProps, (), (take, playback, off, on_change, on_close))
// Which input tracks of a take play, switched live while it plays.
vdom::VNode tracks_popup(const tracks_popupProps& p);

}  // namespace ui::recorder
