#pragma once
// The four entry points through which every record of the system is read and written:
// compact JSON on the wire, and the text notation of files in its pretty or compact layout.

#include <string>
#include <string_view>

#include "src/serde/codec.hpp"
#include "src/serde/result.hpp"

namespace serde {

enum class Layout : unsigned char { Pretty, Compact };

// The wire has no number for a float that is not finite: the JSON writer writes null, which
// every reader refuses where a number is due (an optional float reads it as absent), so a bad
// value fails the line instead of arriving as some other number. Producers keep their floats
// finite; each one that is not is reported here as it is written, for the process to log.
// The text notation spells them (inf, -inf, NaN) and reports nothing.
using NonFiniteHook = void (*)(double value);
void set_nonfinite_hook(NonFiniteHook hook);

namespace detail {
using ReadFn = bool (*)(Reader&, void*);
using WriteFn = void (*)(Writer&, const void*);

Result<void> read_json(std::string_view text, ReadFn fn, void* out);
Result<void> read_text(std::string_view text, ReadFn fn, void* out);
void write_json(std::string& out, WriteFn fn, const void* value);
std::string write_debug(WriteFn fn, const void* value);
Result<std::string> write_text(Layout layout, WriteFn fn, const void* value);

template <class T>
bool read_erased(Reader& r, void* out) {
  return serde::read(r, *static_cast<T*>(out));
}
template <class T>
void write_erased(Writer& w, const void* value) {
  serde::write(w, *static_cast<const T*>(value));
}
}  // namespace detail

// Compact JSON: one line, no white space, no trailing new line.
template <class T>
std::string to_json(const T& value) {
  std::string out;
  detail::write_json(out, &detail::write_erased<T>, &value);
  return out;
}

// Appends the compact JSON of value to out (for line writers that reuse a buffer).
template <class T>
void append_json(std::string& out, const T& value) {
  detail::write_json(out, &detail::write_erased<T>, &value);
}

template <class T>
Result<T> from_json(std::string_view text) {
  T value{};
  if (auto r = detail::read_json(text, &detail::read_erased<T>, &value); !r)
    return tl::unexpected(std::move(r.error()));
  return value;
}

// The text notation of files. Fails only when the value nests deeper than 128 levels, which
// the reader would refuse.
template <class T>
Result<std::string> to_text(const T& value, Layout layout = Layout::Pretty) {
  return detail::write_text(layout, &detail::write_erased<T>, &value);
}

// The text form of a value for log lines and list keys: `Strip(StripId(12))`,
// `Hello { protocol: 223 }`. Never shown to users as a label.
template <class T>
std::string to_debug(const T& value) {
  return detail::write_debug(&detail::write_erased<T>, &value);
}

// Reads the text notation; an error is one line "L:C: description".
template <class T>
Result<T> from_text(std::string_view text) {
  T value{};
  if (auto r = detail::read_text(text, &detail::read_erased<T>, &value); !r)
    return tl::unexpected(std::move(r.error()));
  return value;
}

}  // namespace serde
