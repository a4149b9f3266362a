#pragma once
// The touch screen's calibration: nine crosses, three taps on each, and the mean aim error
// added to the stored touch offset on Apply.

#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/uikit/vdom/vdom.hpp"

namespace ui::touch {

struct touch_calibrationProps {
  vdom::Callback<void()> on_close;
};
BOOST_DESCRIBE_STRUCT(touch_calibrationProps, (), (on_close))
vdom::VNode touch_calibration(const touch_calibrationProps& p);

// The run's figures from its aim errors (dx, dy) in page points.
struct CalibrationResult {
  double mean_dx = 0;
  double mean_dy = 0;
  double spread = 0;  // root-mean-square distance of the errors from their mean
};
CalibrationResult calibration_result(const std::vector<std::pair<double, double>>& samples);
std::string result_text(const CalibrationResult& r, std::pair<float, float> offset);

}  // namespace ui::touch
