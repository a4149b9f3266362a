#pragma once
// The small display pieces of a strip column: its level rows of routes or members, the
// one-line fader picture and the badge over the fader. None of them sends anything.

#include <cstddef>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/strip/budget.hpp"
#include "src/proto/records/strip/input.hpp"
#include "src/ui/app/console/ports.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::app::console {

struct slot_linesProps {
  std::vector<PortRow> lines;
  std::size_t rows = 0;
  bool metered = false;
};
BOOST_DESCRIBE_STRUCT(slot_linesProps, (), (lines, rows, metered))
vdom::VNode slot_lines(const slot_linesProps& p);

struct member_linesProps {
  std::vector<std::string> titles;
  std::size_t rows = 0;
};
BOOST_DESCRIBE_STRUCT(member_linesProps, (), (titles, rows))
vdom::VNode member_lines(const member_linesProps& p);

struct fader_lineProps {
  float db = 0;
  bool muted = false;
};
BOOST_DESCRIBE_STRUCT(fader_lineProps, (), (db, muted))
vdom::VNode fader_line(const fader_lineProps& p);

struct fader_badgeProps {
  proto::InputDelay delay;
  proto::Late late;
  bool stereo = false;
  bool invert = false;
};
BOOST_DESCRIBE_STRUCT(fader_badgeProps, (), (delay, late, stereo, invert))
vdom::VNode fader_badge(const fader_badgeProps& p);

// The badge's labels after the width: polarity, lateness, delay.
std::vector<std::string> badge_labels(const fader_badgeProps& p);
// A row's text: the label, the send, the via title and 48V.
std::string line_text(const PortRow& line);

}  // namespace ui::app::console
