#pragma once
// The props every stock page takes: the strip. Declared once under the Gate page's name, each
// other page names them by an alias of its own. The EQ page is in stock/eq, the other four in
// stock/dynamics.

#include <boost/describe/class.hpp>

#include "src/proto/records/ids.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::stock {

struct gate_pageProps {
  proto::StripId strip;
  bool operator==(const gate_pageProps&) const = default;
};
BOOST_DESCRIBE_STRUCT(gate_pageProps, (), (strip))
using comp_pageProps = gate_pageProps;
using deess_pageProps = gate_pageProps;
using sat_pageProps = gate_pageProps;
using eq_pageProps = gate_pageProps;

}  // namespace ui::stock
