/*
 * Runs a console that sends typed commands to a control surface over an RTP-MIDI session and logs
 * what comes back. run starts worker threads for the io_context, spawns the session on a strand
 * and then reads lines; split makes words of each line, and dispatch either changes State or turns
 * the words into messages to send. Incoming messages reach on_midi through a hook on the workers,
 * which parses and logs them, keeps the latest query for `reply`, and can echo fader positions.
 * What both sides touch is either atomic or under a mutex, and the workers are joined before the
 * session goes away.
 */
#include "src/ui/controller/probe.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include <spdlog/spdlog.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "rtpmidi/src/session.hpp"
#include "src/port/unicode.hpp"
#include "src/serde/utf8.hpp"
#include "src/startup/roles.hpp"
#include "src/ui/controller/mcu.hpp"

namespace ui::controller::probe {

// Typed strips are one higher than logged ones: `fader 1 0` moves the strip that the log calls 0.
const std::string_view kHelp =
    "strips are 1-8 or all here; the log's `strip:` counts from 0\n"
    "  hello                     Device Query to 0x14 and 0x15\n"
    "  dev 14|15                 the id LCD, colours and meters are sent under (first 15)\n"
    "  lcd [upper] [lower]       all 8 LCDs, one word a line (first 1234567 / ABCDEFG)\n"
    "  color                     all 8 backlights: R G Y B M C W black\n"
    "  fader <strip> <0-16383>   one write: the motor goes at its own top speed\n"
    "  glide <strip> <from> <to> <ms> [step ms]   a stepped travel (first 20 ms steps)\n"
    "  echo on|off               write each reported position back (first off)\n"
    "  led rec|solo|mute|select <strip> off|blink|on\n"
    "  ring <strip> <0-11> dot|boost|fill|spread [centre]\n"
    "  meteron <strip>           meter enable\n"
    "  meter <strip> <0-12>      a level; the unit decays it\n"
    "  raw <hex bytes>           anything, e.g. raw F0 00 00 66 14 09 00 F7\n"
    "  reply                     answer the last Query: a wrong one may lock the unit\n"
    "  help, quit";

namespace {

using tl::unexpected;

std::string quoted(std::string_view s) {
  std::string out;
  serde::utf8::append_quoted(out, s);
  return out;
}

// Digits in `base` after an optional "+", at most `max`.
std::optional<std::uint32_t> digits(std::string_view w, unsigned base, std::uint32_t max) {
  // A lone "+" leaves nothing and is refused by the next test.
  if (!w.empty() && w[0] == '+') w.remove_prefix(1);
  if (w.empty()) return std::nullopt;
  // 64 bits wide, so that one more step from the largest 32-bit `max` can't overflow before it is
  // compared.
  std::uint64_t v = 0;
  for (char c : w) {
    unsigned d = 0;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    v = v * base + d;
    // Too large a value is refused rather than clamped: with a `max` of 65535, "70000" passes at
    // 7000 and fails on its last digit.
    if (v > max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Takes no 0x prefix, since `x` isn't a digit: "14" is 0x14.
std::optional<std::uint8_t> hex_byte(std::string_view w) {
  if (auto v = digits(w, 16, 0xFF)) return static_cast<std::uint8_t>(*v);
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The reverse of the fader case in mcu::parse: the low seven bits go first, so 257 becomes 01 02.
// Values above the 14-bit top are clamped, so 20000 goes out as 16383.
Msg fader_msg(std::uint8_t strip, std::uint32_t value) {
  const std::uint32_t v = std::min<std::uint32_t>(value, 16383);
  return {static_cast<std::uint8_t>(0xE0 + (strip & 7)), static_cast<std::uint8_t>(v & 0x7F),
          static_cast<std::uint8_t>(v >> 7)};
}

// Breaks at Unicode white space, and a run of it gives no empty words.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> words;
  std::string cur;
  for (std::size_t i = 0; i < line.size();) {
    char32_t cp = 0;
    std::size_t len = serde::utf8::decode(line, i, cp);
    // A length of 0 would keep the loop on the same byte for ever.
    if (len == 0) len = 1;
    if (cv::unicode::white_space(cp)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next word.
      cur.clear();
    } else {
      cur.append(line, i, len);
    }
    i += len;
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

struct Query {
  std::uint8_t device;
  std::array<std::uint8_t, 7> serial;
  std::array<std::uint8_t, 4> challenge;
};

// What the command loop and the session's hooks share.
struct State {
  // Written by the command loop and read in the MIDI hook. Relaxed order is enough, as no other
  // data is published through it.
  std::atomic<bool> echo{false};
  std::mutex query_mutex;
  // The latest query only, guarded by query_mutex: the hook writes it and `reply` reads it.
  std::optional<Query> query;
  // Null until run has stored the spawned session. The workers already run by then, so a hook has
  // to check it.
  std::atomic<const rtpmidi::Session*> session{nullptr};
  // Used by the command loop alone, so it needs no lock.
  std::uint8_t device = 0x15;
  // Touched only by the status hook, to drop repeats.
  std::string last_status;
};

void on_midi(State& st, std::span<const std::uint8_t> m) {
  const auto in = mcu::parse(m);
  // A Query is kept before it is logged: whoever reads the line may answer it at once.
  if (const auto* q = in ? std::get_if<mcu::in::Query>(&*in) : nullptr) {
    std::lock_guard lock(st.query_mutex);
    st.query = Query{q->device, q->serial, q->challenge};
  }
  // Messages that don't decode are logged too, with None after their bytes.
  spdlog::info("in {} {}", rtpmidi::hex_list(m), mcu::debug(in));
  if (!in) return;
  if (const auto* f = std::get_if<mcu::in::Fader>(&*in)) {
    const rtpmidi::Session* s = st.session.load();
    // The position goes back unchanged, for the strip it came from. The result of the send is
    // dropped, so a failed echo leaves no log line.
    if (st.echo.load(std::memory_order_relaxed) && s != nullptr)
      (void)s->send(fader_msg(f->strip, f->pos));
  }
}

void send(const rtpmidi::Session& s, const Msg& m) {
  if (s.send(m))
    spdlog::info("out {}", rtpmidi::hex_list(m));
  else
    spdlog::warn("not sent (the session is down?): {}", rtpmidi::hex_list(m));
}

// Runs on the command loop's thread, so lines typed meanwhile, `quit` included, wait until it is
// done; incoming messages are still handled by the workers.
void do_glide(const rtpmidi::Session& s, const std::vector<std::string>& w) {
  const auto g = glide_args(w);
  if (!g) return spdlog::warn("{}", g.error());
  spdlog::info("glide: {} writes, {} ms apart", g->writes, g->step_ms);
  // The writes skip the logging send, so a long glide doesn't put a line in the log for each step.
  for (const std::uint16_t p : glide(g->from, g->to, g->writes)) {
    (void)s.send(fader_msg(g->strip, p));
    // Sleeps after the last write as well, so 10 writes at 20 ms take at least 200 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(g->step_ms));
  }
  spdlog::info("glide done");
}

// One line's words; false after "quit".
bool dispatch(State& st, const rtpmidi::Session& s, const std::vector<std::string>& w) {
  // `w` must hold at least one word, as w[0] is read below without a size test; run skips blank
  // lines. "quit now" isn't a match and ends up as an unknown command.
  if (w.size() == 1 && w[0] == "quit") return false;
  if (w.size() == 1 && w[0] == "help") {
    spdlog::info("{}", kHelp);
  } else if (w.size() == 2 && w[0] == "echo" && (w[1] == "on" || w[1] == "off")) {
    st.echo.store(w[1] == "on", std::memory_order_relaxed);
    spdlog::info("echo {}", w[1]);
  } else if (w.size() == 2 && w[0] == "dev") {
    // Read as hex, so "14" matches 0x14 and not 14.
    const auto v = hex_byte(w[1]);
    if (v && (*v == 0x14 || *v == 0x15)) {
      st.device = *v;
      spdlog::info("device id {:02X}", *v);
    } else {
      spdlog::warn("dev 14 or dev 15");
    }
  } else if (w[0] == "glide") {
    do_glide(s, w);
  } else if (w.size() == 1 && w[0] == "reply") {
    std::optional<Query> q;
    {
      // Copied under the lock and sent after it is released, so the MIDI hook isn't held up by the
      // send.
      std::lock_guard lock(st.query_mutex);
      q = st.query;
    }
    if (!q) {
      spdlog::warn("no Query from the unit yet");
    } else {
      spdlog::warn("replying to {:02X}, challenge {}", q->device, rtpmidi::hex_list(q->challenge));
      // Uses the id from the query itself, whatever `dev` has set.
      send(s, mcu::reply(q->device, q->serial, q->challenge));
    }
  } else {
    // The whole list is built before anything is sent, so a bad word in a command for all strips
    // sends nothing.
    auto list = messages(w, st.device);
    if (!list) {
      spdlog::warn("{}; try help", list.error());
    } else {
      for (const auto& m : *list) send(s, m);
    }
  }
  return true;
}

}  // namespace

// Turns the typed 1-8 into 0-7. The result is a list even for one strip, so callers loop the same
// way for "all".
tl::expected<std::vector<std::uint8_t>, std::string> strips(std::string_view word) {
  if (word == "all") return std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7};
  const auto v = digits(word, 10, 0xFF);
  if (v && *v >= 1 && *v <= 8) return std::vector<std::uint8_t>{static_cast<std::uint8_t>(*v - 1)};
  return unexpected("strip " + quoted(word) + ": 1-8 or all");
}

tl::expected<std::uint32_t, std::string> number(std::string_view word, int bits) {
  // Shifting a 32-bit 1 by 32 is undefined, hence the separate case. 16 bits give a limit of
  // 65535.
  const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  if (auto v = digits(word, 10, max)) return *v;
  return unexpected(quoted(word) + " isn't a number");
}

// Only builds the messages, which keeps it free of the session. The number of words is part of
// each match, so "hello there" falls through to the error at the end, as does an empty list.
tl::expected<std::vector<Msg>, std::string> messages(const std::vector<std::string>& w,
                                                     std::uint8_t dd) {
  const std::size_t n = w.size();
  const std::string_view c = n > 0 ? std::string_view(w[0]) : std::string_view();
  std::vector<Msg> out;
  if (c == "hello" && n == 1) {
    // Asks both ids, whatever `dd` is.
    return std::vector<Msg>{{0xF0, 0x00, 0x00, 0x66, 0x14, 0x00, 0xF7},
                            {0xF0, 0x00, 0x00, 0x66, 0x15, 0x00, 0xF7}};
  }
  // Sixteen messages, two rows for each of eight strips; mcu::lcd cuts or pads each word to seven
  // cells.
  if (c == "lcd" && n <= 3) {
    const std::string upper = n > 1 ? w[1] : "1234567", lower = n > 2 ? w[2] : "ABCDEFG";
    for (std::uint8_t s = 0; s < 8; ++s) {
      out.push_back(mcu::lcd(dd, s, false, upper));
      out.push_back(mcu::lcd(dd, s, true, lower));
    }
    return out;
  }
  if (c == "color" && n == 1)
    return std::vector<Msg>{{0xF0, 0x00, 0x00, 0x66, dd, 0x72, 1, 2, 3, 4, 5, 6, 7, 0, 0xF7}};
  if (c == "fader" && n == 3) {
    // Accepts up to 65535 and leaves the clamp to 16383 to fader_msg; anything larger is an error.
    const auto v = number(w[2], 16);
    if (!v) return unexpected(v.error());
    const auto ss = strips(w[1]);
    if (!ss) return unexpected(ss.error());
    for (auto s : *ss) out.push_back(fader_msg(s, *v));
    return out;
  }
  if (c == "led" && n == 4) {
    static constexpr std::string_view rows[] = {"rec", "solo", "mute", "select"};
    const auto row = std::find(std::begin(rows), std::end(rows), w[1]) - std::begin(rows);
    // Index 4 is the end of the array, meaning that the word wasn't found.
    if (row == 4) return unexpected("button " + quoted(w[1]));
    std::uint8_t vel = 0;
    if (w[3] == "off")
      vel = 0x00;
    else if (w[3] == "blink")
      vel = 0x01;
    else if (w[3] == "on")
      vel = 0x7F;
    else
      return unexpected("led state " + quoted(w[3]));
    const auto ss = strips(w[2]);
    if (!ss) return unexpected(ss.error());
    // The same note layout that mcu::parse reads: mute on typed strip 4 is 2 * 8 + 3 = 0x13. The
    // order of `rows` has to match mcu::Button.
    for (auto s : *ss) out.push_back({0x90, static_cast<std::uint8_t>(row * 8 + s), vel});
    return out;
  }
  if (c == "ring" && (n == 4 || n == 5)) {
    const auto v = number(w[2], 8);
    if (!v) return unexpected(v.error());
    static constexpr std::string_view modes[] = {"dot", "boost", "fill", "spread"};
    const auto mode = std::find(std::begin(modes), std::end(modes), w[3]) - std::begin(modes);
    if (mode == 4) return unexpected("ring mode " + quoted(w[3]));
    const auto ss = strips(w[1]);
    if (!ss) return unexpected(ss.error());
    const bool centre = n == 5 && w[4] == "centre";
    // Bit 6 is the centre flag, bits 4 and 5 the mode and the low four bits the value, clamped to
    // 11. `ring 1 5 fill centre` gives 0x40 | 0x20 | 5 = 0x65, and the largest result, 0x7B, is
    // still a valid data byte.
    const auto data = static_cast<std::uint8_t>((centre ? 0x40 : 0) | mode << 4 |
                                                std::min<std::uint32_t>(*v, 11));
    for (auto s : *ss) out.push_back({0xB0, static_cast<std::uint8_t>(0x30 + s), data});
    return out;
  }
  if (c == "meteron" && n == 2) {
    const auto ss = strips(w[1]);
    if (!ss) return unexpected(ss.error());
    for (auto s : *ss) out.push_back({0xF0, 0x00, 0x00, 0x66, dd, 0x20, s, 0x07, 0xF7});
    return out;
  }
  if (c == "meter" && n == 3) {
    const auto v = number(w[2], 8);
    if (!v) return unexpected(v.error());
    const auto ss = strips(w[1]);
    if (!ss) return unexpected(ss.error());
    // Strip and level share one byte: typed strip 3 at level 12 is 2 << 4 | 12 = 0x2C. The clamp
    // keeps the level from spilling into the strip bits.
    for (auto s : *ss)
      out.push_back({0xD0, static_cast<std::uint8_t>(s << 4 | std::min<std::uint32_t>(*v, 12))});
    return out;
  }
  if (c == "raw" && n >= 2) {
    Msg m;
    // All the bytes form a single message, with no check of its framing; one bad word refuses the
    // lot.
    for (std::size_t i = 1; i < n; ++i) {
      const auto b = hex_byte(w[i]);
      if (!b) return unexpected(quoted(w[i]) + " isn't hex");
      m.push_back(*b);
    }
    out.push_back(std::move(m));
    return out;
  }
  return unexpected("what is " + quoted(joined(w)));
}

tl::expected<Glide, std::string> glide_args(const std::vector<std::string>& w) {
  if (w.size() != 5 && w.size() != 6)
    return unexpected(std::string("glide <strip> <from> <to> <ms> [step ms]"));
  std::uint32_t step = 20;
  if (w.size() == 6) {
    const auto v = number(w[5], 32);
    if (!v) return unexpected(v.error());
    // The step divides the duration below, so zero has to be refused here.
    if (*v == 0) return unexpected(std::string("a step of 0 ms"));
    step = *v;
  }
  const auto strip = strips(w[1]);
  if (!strip) return unexpected(strip.error());
  // "all" yields eight strips and is refused.
  if (strip->size() != 1) return unexpected(std::string("glide moves one strip"));
  const auto from = number(w[2], 16);
  if (!from) return unexpected(from.error());
  const auto to = number(w[3], 16);
  if (!to) return unexpected(to.error());
  const auto ms = number(w[4], 32);
  if (!ms) return unexpected(ms.error());
  // 500 ms in steps of 20 is 25 writes; 50 ms is 2, as the division rounds down. A duration
  // shorter than the step, 0 included, gives one write straight to the target, and 60000 is the
  // most there can be.
  const std::uint32_t n = step > *ms ? 1 : std::min<std::uint32_t>(*ms / step, 60000);
  return Glide{(*strip)[0], static_cast<std::uint16_t>(*from), static_cast<std::uint16_t>(*to),
               step, n};
}

// Leaves out `from` and ends exactly on `to`: from 100 to 0 in 4 writes gives 75, 50, 25, 0. No
// writes give an empty list.
std::vector<std::uint16_t> glide(std::uint16_t from, std::uint16_t to, std::uint32_t writes) {
  std::vector<std::uint16_t> out;
  out.reserve(writes);
  for (std::uint32_t k = 1; k <= writes; ++k) {
    // Worked out in double, so a downward travel has a negative difference instead of wrapping.
    const double p = static_cast<double>(k) / writes * (static_cast<double>(to) - from) + from;
    out.push_back(static_cast<std::uint16_t>(std::round(p)));
  }
  return out;
}

// Returns 2 when no address is given, 1 when the threads can't be started and 0 after a normal
// end.
int run(std::span<const std::string_view> args, std::istream& input) {
  const auto address = startup::arg(args, "--controller-probe");
  if (!address) {
    spdlog::warn("usage: Corvalune --controller-probe <ip> [port]");
    return 2;
  }
  std::uint16_t port = 5004;
  const auto at = std::find(args.begin(), args.end(), "--controller-probe") - args.begin();
  if (static_cast<std::size_t>(at) + 2 < args.size()) {
    const std::string_view p = args[static_cast<std::size_t>(at) + 2];
    // A port word that isn't a number up to 65535 leaves the default in place.
    if (serde::utf8::valid(p))
      if (const auto v = digits(p, 10, 65535)) port = static_cast<std::uint16_t>(*v);
  }

  // Declared before the io_context and the session, so it outlives the hooks, which hold a
  // reference to it.
  State st;
  boost::asio::io_context ioc;
  // Keeps ioc.run from returning while nothing is queued yet.
  auto work = boost::asio::make_work_guard(ioc);
  std::vector<std::thread> workers;
  try {
    // hardware_concurrency may return 0 when the count isn't known.
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) workers.emplace_back([&ioc] { ioc.run(); });
  } catch (const std::exception& e) {
    spdlog::warn("no runtime: {}", e.what());
    // Some threads may have started before the failure. They have to be stopped and joined, since
    // destroying a joinable std::thread ends the program.
    work.reset();
    ioc.stop();
    for (auto& t : workers) t.join();
    return 1;
  }

  rtpmidi::Hooks hooks;
  hooks.name = "Corvalune";
  hooks.tick = std::chrono::seconds(5);
  hooks.silence = std::chrono::seconds(15);
  hooks.invite_every = std::chrono::seconds(1);
  hooks.retry = std::chrono::seconds(1);
  hooks.bye_first = false;
  hooks.on_midi = [&st](std::span<const std::uint8_t> m) { on_midi(st, m); };
  hooks.on_status = [&st](bool up, std::string text) {
    // A status whose text equals the last one is logged only once.
    if (text == st.last_status) return;
    spdlog::info("session {}: {}", up ? "up" : "down", text);
    st.last_status = std::move(text);
  };
  // Several threads run the io_context; the strand keeps handlers run through it from overlapping.
  const rtpmidi::Session session =
      rtpmidi::Session::spawn(boost::asio::make_strand(ioc), std::move(hooks),
                              rtpmidi::target::Connect{*address, port, {}});
  st.session.store(&session);
  spdlog::info("inviting {}:{}\n{}", *address, port, kHelp);

  for (std::string line; std::getline(input, line);) {
    // A line that isn't valid UTF-8 ends the probe just as `quit` does.
    if (!serde::utf8::valid(line)) break;
    // At end of input the last line had no newline, so its \r is kept here; split drops it as
    // white space.
    if (!input.eof() && !line.empty() && line.back() == '\r') line.pop_back();
    const auto words = split(line);
    if (words.empty()) continue;
    if (!dispatch(st, session, words)) break;
  }

  session.bye_now();
  // The workers keep running for 50 ms after the bye, before the context is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  work.reset();
  // Dropping the work guard alone would leave run waiting for pending timers or reads; stop makes
  // it return regardless.
  ioc.stop();
  for (auto& t : workers) t.join();
  // Once the workers are joined no hook can be running, so the pointer can be cleared and the
  // session destroyed.
  st.session.store(nullptr);
  return 0;
}

// The overload with a stream does the work, so the same loop can be fed from something other than
// the console.
int run(std::span<const std::string_view> args) {
  return run(args, std::cin);
}

}  // namespace ui::controller::probe
