#pragma once
// The Settings screen: five tabs over the pages, the General page with its eight sections,
// and the typed number fields of the tempo and the oscillators.

#include <cstdint>
#include <functional>
#include <string>

#include <boost/describe/class.hpp>

#include "src/proto/records/strip/osc.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::settings_screen {

// The application menu's update check with its result shown, as the root provides it; the
// check runs in the scope given, so that it ends with the page that started it.
struct UpdateCheck {
  std::function<void(rx::Scope&)> run;
};

vdom::VNode settings_screen();

struct general_pageProps {
  bool connected = false;
};
BOOST_DESCRIBE_STRUCT(general_pageProps, (), (connected))
vdom::VNode general_page(const general_pageProps& p);

struct tempo_boxProps {
  float tempo_bpm = 0;
};
BOOST_DESCRIBE_STRUCT(tempo_boxProps, (), (tempo_bpm))
vdom::VNode tempo_box(const tempo_boxProps& p);

struct osc_boxesProps {
  proto::Osc osc;
  std::uint8_t number = 0;
  bool connected = false;
};
BOOST_DESCRIBE_STRUCT(osc_boxesProps, (), (osc, number, connected))
vdom::VNode osc_boxes(const osc_boxesProps& p);

struct osc_number_boxProps {
  std::string caption;
  std::string unit;
  float value = 0;
  float min = 0;
  float max = 0;
  vdom::Callback<void(float)> onvalue;
};
BOOST_DESCRIBE_STRUCT(osc_number_boxProps, (), (caption, unit, value, min, max, onvalue))
vdom::VNode osc_number_box(const osc_number_boxProps& p);

}  // namespace ui::settings_screen
