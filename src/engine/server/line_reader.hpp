#pragma once
// Framing of inbound lines on an engine connection: one line feed ends a line, a line holds
// at most 1 MiB with its line feed, and must be UTF-8.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/serde/utf8.hpp"

namespace engine {

namespace asio = boost::asio;

inline constexpr std::size_t kMaxLine = 1048576;

// The stream ended at a line boundary.
struct EndOfStream {};
// What ended the reading: the text goes into the connection's drop line.
struct ReadError {
  std::string text;
};

template <class Stream>
class LineReader {
 public:
  explicit LineReader(Stream& stream, std::size_t max_line = kMaxLine)
      : stream_(stream), max_(max_line) {}

  using Result = std::variant<std::string_view, EndOfStream, ReadError>;

  // The next line without its line feed; valid until the next call.
  asio::awaitable<Result> next() {
    buf_.erase(0, used_);
    used_ = 0;
    boost::system::error_code ec;
    const std::size_t n =
        co_await asio::async_read_until(stream_, asio::dynamic_buffer(buf_, max_), '\n',
                                        asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::eof && buf_.empty()) co_return EndOfStream{};
      // A line that filled the limit, or that the stream ended in the middle of.
      if (ec == asio::error::not_found || ec == asio::error::eof)
        co_return ReadError{"line too long"};
      co_return ReadError{ec.message()};
    }
    used_ = n;
    const std::string_view line(buf_.data(), n - 1);
    if (!serde::utf8::valid(line)) co_return ReadError{"stream did not contain valid UTF-8"};
    co_return line;
  }

 private:
  Stream& stream_;
  std::size_t max_;
  std::string buf_;
  std::size_t used_ = 0;
};

}  // namespace engine
