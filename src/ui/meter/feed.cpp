/*
 * Carries meter frames from the engine to a program in the page, and the page's reports back as
 * WatchMeters commands. use_meter_feed keeps one Feed that its effects and tasks share: one effect
 * turns each new frame into JSON with frame_message and sends it on the Feed's channel. In the
 * other direction read_reports waits for the page's list of what it shows, and keep_alive repeats
 * the last one. When a new page replaces the old, the Feed installs the program again on a new
 * channel.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>

#include "src/port/number.hpp"
#include "src/serde/serde.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::meter {

// Without a state the map is empty, and frame_message then takes a gain of 1 for every connection.
Gains connection_gains(const std::optional<proto::MixerState>& state) {
  Gains gains;
  if (!state) return gains;
  for (const auto& c : state->connections) gains[c.id] = c.gain();
  return gains;
}

float input_position(float level, float range_db) {
  // The floor of 0.000001 is -120 dB and keeps the logarithm finite. Example with a range of 60:
  // level 0.1 is -20 dB, so (-20 + 60) / 60 gives about 0.67.
  const float x = level >= 0.000001f ? level : 0.000001f;  // also NaN and negatives
  return std::clamp((20.0f * std::log10(x) + range_db) / range_db, 0.0f, 1.0f);
}

namespace {

// NaN is passed through, so that number writes it as null.
float unit(float v) {
  return std::isnan(v) ? v : std::clamp(v, 0.0f, 1.0f);
}

// The small JSON writer of frames: numbers in their shortest form, null for a value that
// is not finite (the page counts it as 0).
struct Writer {
  std::string out;
  // True until the first base is written; it decides whether a comma comes before the next one.
  bool first = true;

  void number(float v) {
    if (!std::isfinite(v)) {
      out += "null";
      return;
    }
    char buf[32];
    const auto r = cv::port::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating zero, so the end comes from the returned pointer.
    out.append(buf, r.ptr);
  }
  // One base with its two channel values.
  void base(std::string_view key, float a, float b) {
    // Writes for example ["3",[0.5,0.25]].
    out += first ? "[" : ",[";
    first = false;
    serde::append_json(out, std::string(key));
    out += ",[";
    number(a);
    out += ',';
    number(b);
    out += "]]";
  }
  void bytes(const std::vector<std::uint8_t>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      // to_string takes the byte as an integer, so 65 is written as 65 and not as a letter.
      out += std::to_string(list[i]);
    }
    out += ']';
  }
};

std::string id_text(char prefix, std::uint32_t id) {
  std::string s(1, prefix);
  s += std::to_string(id);
  return s;
}

}  // namespace

// The message is [[bases],[spectra]]. A base is a key with two numbers, the second 0 where there
// is just one value; the key's first letter tells the kinds apart, and a strip's own level has the
// bare id.
std::string frame_message(const proto::Meters& m, const Gains& gains, Bands& bands) {
  Writer w;
  // An estimate that saves reallocations: 48 bytes a base, with three bases for each connection.
  w.out.reserve(64 + 48 * (m.strips.size() + 3 * m.connections.size()));
  w.out += "[[";
  for (const auto& [id, lv] : m.strips) w.base(std::to_string(id.value), lv[0], lv[1]);
  for (std::size_t i = 0; i < m.play_levels.size(); ++i)
    w.base("p" + std::to_string(i), m.play_levels[i], 0);
  for (std::size_t i = 0; i < m.oscs.size(); ++i)
    w.base("x" + std::to_string(static_cast<std::uint8_t>(i)), m.oscs[i], 0);
  for (const auto& [id, lv] : m.connections) {
    // Three bases for each connection: c as measured, m the larger side, s after the gain. With
    // 0.5 and 0.25 and a gain of 0.5 they are c 0.5, 0.25, m 0.5 and s 0.25, 0.125.
    w.base(id_text('c', id.value), lv[0], lv[1]);
    // The larger side; a side that is not a number is ignored.
    const float big = std::isnan(lv[0])   ? lv[1]
                      : std::isnan(lv[1]) ? lv[0]
                                          : std::max(lv[0], lv[1]);
    w.base(id_text('m', id.value), big, 0);
    const auto g = gains.find(id);
    const float gain = g == gains.end() ? 1.0f : g->second;
    w.base(id_text('s', id.value), lv[0] * gain, lv[1] * gain);
  }
  for (const auto& [id, v] : m.load) w.base(id_text('l', id.value), v, 0);
  // Inverted: 0 gives a full bar, 10 gives 0.75, and 40 or more gives 0.
  for (const auto& [id, v] : m.automix) w.base(id_text('a', id.value), unit(1.0f - v / 40.0f), 0);
  if (m.inputs)
    for (std::size_t c = 0; c < m.inputs->second.size(); ++c)
      w.base("i" + m.inputs->first + ":" + std::to_string(c), m.inputs->second[c], 0);
  // Each channel is paired with the next, so a bar can start at any channel: levels a, b, c give
  // (a, b), (b, c), (c, 0).
  for (const auto& [device, levels] : m.outputs)
    for (std::size_t c = 0; c < levels.size(); ++c)
      w.base("o" + device + ":" + std::to_string(c), levels[c],
             c + 1 < levels.size() ? levels[c + 1] : 0.0f);
  for (const auto& [id, s] : m.sections) {
    const auto n = std::to_string(id.value);
    // Each value is divided by its full scale, so a comp_db of 6 gives 6 / 24 = 0.25.
    w.base("d" + n, unit(s.deess_db / 12.0f), 0);
    w.base("k" + n, unit(s.comp_db / 24.0f), 0);
    w.base("g" + n, unit(s.gate_db / 80.0f), 0);
    // Starting at 0 and taking only larger values passes over negatives and NaN.
    float most = 0;
    for (const float b : s.eq_dyn_db)
      if (b > most) most = b;
    w.base("e" + n, unit(most / 18.0f), 0);
  }
  for (const auto& [id, s] : m.sections) {
    w.base(id_text('n', id.value), input_position(s.comp_in, 60), 0);
    w.base(id_text('j', id.value), input_position(s.gate_in, 80), 0);
  }
  // Bands are sent while they are above 0 and for one frame more. If band 2 of strip 3 was active
  // in the last frame and is 0 now, e3_2 is sent once with 0 so its bar falls, and is left out
  // after that.
  Bands now;
  for (const auto& [id, s] : m.sections) {
    std::uint16_t dyn = 0, in = 0;
    for (std::size_t b = 0; b < 9; ++b) {
      if (s.eq_dyn_db[b] > 0) dyn |= static_cast<std::uint16_t>(1u << b);
      if (s.eq_in[b] > 0) in |= static_cast<std::uint16_t>(1u << b);
    }
    if (dyn || in)
      now[id] = {dyn, in};
    else
      now.erase(id);  // a strip listed twice keeps its last pair
    // Merged after `now` was stored; storing the merged bits would keep a band alive for good.
    if (const auto before = bands.find(id); before != bands.end()) {
      dyn |= before->second.first;
      in |= before->second.second;
    }
    const auto n = std::to_string(id.value);
    for (std::size_t b = 0; b < 9; ++b)
      if (dyn & (1u << b))
        w.base("e" + n + "_" + std::to_string(b), unit(s.eq_dyn_db[b] / 18.0f), 0);
    for (std::size_t b = 0; b < 9; ++b)
      if (in & (1u << b))
        w.base("q" + n + "_" + std::to_string(b), input_position(s.eq_in[b], 60), 0);
  }
  // Replaced as a whole, so strips that are not in this frame are forgotten.
  bands = std::move(now);
  w.out += "],[";
  for (std::size_t i = 0; i < m.spectra.size(); ++i) {
    const auto& [id, sp] = m.spectra[i];
    if (i) w.out += ',';
    w.out += '[';
    // Writes the opening quote and the id; the stage's JSON is then added from its second
    // character, so its closing quote ends the key, as in "3:Eq".
    w.out += '"' + std::to_string(id.value) + ':';
    const auto stage = serde::to_json(sp.stage);  // the stage's name, quoted
    w.out.append(stage, 1, std::string::npos);
    w.out += ',';
    w.bytes(sp.pre);
    w.out += ',';
    w.bytes(sp.post);
    w.out += ']';
  }
  w.out += "]]";
  return w.out;
}

// Example: [[3,5],[9]] gives strips 3 and 5 and connection 9; text of another shape gives nothing.
std::optional<Watched> read_report(std::string_view json) {
  auto r =
      serde::from_json<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>>(json);
  if (!r) return std::nullopt;
  Watched w;
  for (const auto s : r->first) w.first.push_back(proto::StripId{s});
  for (const auto c : r->second) w.second.push_back(proto::ConnId{c});
  return w;
}

namespace {

using namespace std::chrono_literals;

// Held by shared pointer, since the tasks and effects use it across waits and renders. A channel
// of 0 means none is open.
struct Feed {
  vdom::Root* root = nullptr;
  std::uint32_t installed = 0;
  std::uint32_t channel = 0;
  std::shared_ptr<task::Receiver<std::string>> messages;
  bool failure_logged = false;
  std::optional<Watched> watched;
  Bands bands;

  // Needs `root` to be set. The old channel is closed before its number is overwritten.
  void install() {
    if (channel) root->close_channel(channel);
    auto ch = root->eval_channel(METER_PROGRAM);
    channel = ch.id;
    // A new object rather than an assignment into the old one, because read_reports may still be
    // waiting on the old receiver and holds its own pointer to it.
    messages = std::make_shared<task::Receiver<std::string>>(std::move(ch.messages));
    // Lets the new channel log one failure of its own.
    failure_logged = false;
  }
};

void watch(const connection::Engine& engine, const Watched& w) {
  (void)engine.send_with(proto::cmd::WatchMeters{w.first, w.second}, true);
}

task::Task<void> read_reports(std::shared_ptr<Feed> feed, connection::Engine engine) {
  for (;;) {
    auto messages = feed->messages;  // the channel held at the time of the wait
    const auto value = co_await messages->recv();
    if (value) {
      if (auto w = read_report(*value)) {
        watch(engine, *w);
        feed->watched = std::move(*w);
        continue;
      }
    }
    // Reached when the channel has closed or a report could not be read. The pause keeps a closed
    // channel from spinning the loop, and the next round picks up the receiver of a newer install.
    co_await task::sleep(500ms);
  }
}

task::Task<void> keep_alive(std::shared_ptr<Feed> feed, connection::Engine engine) {
  for (;;) {
    co_await task::sleep(2s);
    // Nothing is repeated until the page has sent its first readable report.
    if (feed->watched) watch(engine, *feed->watched);
  }
}

}  // namespace

void use_meter_feed(const connection::Engine& engine, rx::ReadSignal<std::uint32_t> generation) {
  using namespace vdom;
  auto feed = use_hook<std::shared_ptr<Feed>>([&] {
    auto f = std::make_shared<Feed>();
    f->root = &current_root();
    // peek, so the component itself does not render again for a new page; the effect below follows
    // the generation.
    f->installed = generation.peek();
    f->install();
    return f;
  });
  use_drop([feed] {
    if (feed->channel) feed->root->close_channel(feed->channel);
    feed->channel = 0;
  });
  // The result of routes() is dropped: the call is there for its subscription. The state is just
  // peeked, so other changes to it do not rebuild the gains.
  const auto gains = use_memo([engine] {
    (void)engine.keyed->routes();
    return connection_gains(engine.state.peek());
  });
  use_effect([feed, generation] {
    const auto now = generation.get();
    // Also true on the effect's first run when the generation has not moved since the install.
    if (now == feed->installed) return;
    // The first page's Ready finds the program installed; a later page lost it.
    const bool reload = feed->installed != 0;
    feed->installed = now;
    if (reload) feed->install();
  });
  use_effect([feed, engine, gains] {
    // Runs for each new meters value. The gains are peeked, so a change of gain shows with the
    // next frame and sends none by itself.
    const auto& frame = engine.meters.get();
    auto message = frame_message(frame, gains.peek(), feed->bands);
    if (feed->root->channel_open(feed->channel)) {
      feed->root->send_to_channel(feed->channel, std::move(message));
    } else if (!feed->failure_logged) {
      // Frames keep coming, so the flag limits this to one line until the next install.
      feed->failure_logged = true;
      rx::log(rx::Level::Error, "meter frame could not be sent: channel " +
                                    std::to_string(feed->channel) + " is closed");
    }
  });
  use_task([feed, engine] { return read_reports(feed, engine); });
  use_task([feed, engine] { return keep_alive(feed, engine); });
}

}  // namespace ui::meter
