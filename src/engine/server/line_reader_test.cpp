/*
 * Runs the line reader over a connected pair of local sockets and records each line, then how the
 * reading ended, as plain strings. The input is written and the sending side closed before the
 * reader starts, so every case ends in a definite end of stream or error.
 */
#include "src/engine/server/line_reader.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

namespace engine {
namespace {

using Socket = asio::local::stream_protocol::socket;

// Sends `bytes`, closes the sending side, and reads lines until the reader stops.
std::vector<std::string> read_all(const std::string& bytes, std::size_t max_line) {
  asio::io_context io;
  Socket a(io), b(io);
  asio::local::connect_pair(a, b);
  // A blocking write with nobody reading yet; it relies on the test inputs being small enough for
  // the socket's buffer.
  asio::write(b, asio::buffer(bytes));
  b.shutdown(Socket::shutdown_send);
  std::vector<std::string> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        LineReader<Socket> lines(a, max_line);
        for (;;) {
          auto r = co_await lines.next();
          if (auto* line = std::get_if<std::string_view>(&r)) {
            // Copies the text, because the view is valid only until the next call to next().
            out.emplace_back(*line);
            continue;
          }
          out.push_back(std::holds_alternative<EndOfStream>(r)
                            ? "(end)"
                            : "(error) " + std::get<ReadError>(r).text);
          co_return;
        }
      },
      asio::detached);
  // Returns once the coroutine has finished and no work is left, so `out` is complete here.
  io.run();
  return out;
}

TEST(LineReader, FramesLinesUpToTheLimitLineFeedIncluded) {
  using V = std::vector<std::string>;
  struct Case {
    std::string bytes;
    V want;
  };
  const std::string fits(15, 'a');  // with its line feed exactly the limit of 16
  // The limit of 16 applies to each line, not to the stream: two full lines pass because the
  // consumed one is dropped first, while 17 bytes with the line feed fail. A lone line feed is an
  // empty line, not the end. A stream that stops mid-line reports the same error as an overlong
  // line. In the bad UTF-8 row, 0xC3 needs a continuation byte and 0x28 is none.
  const std::vector<Case> cases = {
      {"one\ntwo\n", {"one", "two", "(end)"}},
      {"", {"(end)"}},
      {"\n", {"", "(end)"}},
      {fits + "\n" + fits + "\n", {fits, fits, "(end)"}},
      {fits + "a\n", {"(error) line too long"}},
      {"ok\n" + std::string(40, 'b'), {"ok", "(error) line too long"}},
      {"cut off", {"(error) line too long"}},
      {"caf\xc3\xa9\n", {"caf\xc3\xa9", "(end)"}},
      {"bad \xc3\x28\n", {"(error) stream did not contain valid UTF-8"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.bytes, 16), c.want) << c.bytes;
}

}  // namespace
}  // namespace engine
