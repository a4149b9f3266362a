// The console stream decoder: any cutting of the same bytes into reads gives the same failure,
// and without a failure the same tokens; it never reads outside what it was given.

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "src/engine/preamp/native.hpp"

using engine::preamp::native::Decoder;
using engine::preamp::native::Token;

namespace {

struct Result {
  std::vector<Token> tokens;
  std::string failure;
};

// The first byte seeds the cut points; the rest is the stream.
Result run(std::span<const std::uint8_t> bytes, std::uint8_t seed) {
  Decoder d;
  Result r;
  std::size_t at = 0;
  std::uint32_t state = seed;
  while (at < bytes.size()) {
    std::size_t n = bytes.size() - at;
    if (seed != 0) {
      state = state * 1103515245u + 12345u;
      n = std::min<std::size_t>(n, 1 + (state >> 16) % 9);
    }
    if (auto fed = d.feed(bytes.subspan(at, n), r.tokens); !fed) {
      r.failure = fed.error();
      return r;
    }
    at += n;
  }
  return r;
}

// Tokens compared bit for bit: a definition's float range may hold a NaN.
std::string key(const Token& t) {
  namespace n = engine::preamp::native;
  std::string k = std::to_string(t.index()) + ":";
  const auto bits = [](float f) { return std::to_string(std::bit_cast<std::uint32_t>(f)) + ","; };
  if (const auto* v = std::get_if<n::token::Value>(&t)) {
    k += std::to_string(v->node) + "," + std::to_string(v->value.index()) + ",";
    if (const auto* f = std::get_if<float>(&v->value)) k += bits(*f);
    if (const auto* i = std::get_if<std::int32_t>(&v->value)) k += std::to_string(*i);
    if (const auto* s = std::get_if<std::string>(&v->value)) k += *s;
  } else if (const auto* s = std::get_if<n::token::Select>(&t)) {
    k += std::to_string(s->node);
  } else if (const auto* d = std::get_if<n::token::Definition>(&t)) {
    k += d->name + "," + std::to_string(d->parent) + "," + std::to_string(d->hash) + "," +
         std::to_string(d->index) + "," + std::to_string(d->kind.index()) + ",";
    if (const auto* f = std::get_if<n::kind::Float>(&d->kind))
      k += bits(f->min) + bits(f->max) + std::to_string(f->steps);
    if (const auto* i = std::get_if<n::kind::Int>(&d->kind))
      k += std::to_string(i->min) + "," + std::to_string(i->max);
  }
  return k;
}

bool same(const std::vector<Token>& a, const std::vector<Token>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (key(a[i]) != key(b[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const auto whole = run(bytes, 0);
  const auto cut = run(bytes, data[0] | 1);
  if (whole.failure != cut.failure) std::abort();
  if (whole.failure.empty() && !same(whole.tokens, cut.tokens)) std::abort();
  return 0;
}
