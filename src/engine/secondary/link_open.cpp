#include "src/engine/secondary/link_open.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <sstream>

namespace engine::secondary {

std::uint32_t link_period(const proto::LinkConfig& c, std::uint32_t clock_rate) noexcept {
  if (c.auto_ || std::uint64_t{c.leeway} * 1000 >= std::uint64_t{clock_rate} * 20) return 256;
  std::uint32_t p = 1;
  const std::uint32_t l = std::max<std::uint32_t>(c.leeway, 1);
  while (p <= l / 2) p *= 2;
  return std::clamp<std::uint32_t>(p, 8, 32);
}

std::uint32_t auto_low(std::uint32_t r) noexcept { return static_cast<std::uint32_t>(std::uint64_t{r} * 100 / 1000); }
std::uint32_t auto_high(std::uint32_t r) noexcept { return static_cast<std::uint32_t>(std::uint64_t{r} * 500 / 1000); }

HandleSize handle_size(const proto::LinkConfig& c, std::uint32_t r) noexcept {
  const std::uint64_t base = std::uint64_t{r} * 150 / 1000;
  const std::uint64_t extra = c.auto_ ? auto_high(r) : c.leeway;
  HandleSize h;
  h.in_channels = std::max<std::uint64_t>(static_cast<std::uint8_t>(c.ins), 1);
  h.in_frames = std::max<std::uint64_t>(base + extra, 7168) + 1024;
  h.out_channels = static_cast<std::uint8_t>(c.outs);
  h.out_frames = h.out_channels ? std::max<std::uint64_t>(base, 7168) + 1024 : 0;
  return h;
}

Leeways& Leeways::process() {
  static auto* l = new Leeways();  // never destroyed: open threads may outlive main
  return *l;
}

std::optional<std::uint32_t> Leeways::resume(const proto::LinkConfig& c, std::uint32_t rate) {
  std::lock_guard g(kept_mu_);
  auto it = std::find_if(kept_.begin(), kept_.end(),
                         [&](const KeptLeeway& k) { return k.config == c && k.rate == rate; });
  if (it == kept_.end()) return std::nullopt;
  const std::uint32_t l = std::clamp(it->leeway, auto_low(rate), auto_high(rate));
  kept_.erase(it);
  return l;
}

void Leeways::keep_running(const proto::LinkConfig& c, std::uint32_t rate, std::uint32_t leeway) {
  std::lock_guard g(running_mu_);
  std::erase_if(running_, [&](const KeptLeeway& k) { return k.config.id == c.id; });
  running_.push_back({c, rate, leeway});
}

void Leeways::set_kept(std::vector<KeptLeeway> kept) {
  std::lock_guard g(kept_mu_);
  kept_ = std::move(kept);
}
void Leeways::forget_resume() {
  std::lock_guard g(kept_mu_);
  kept_.clear();
}
std::vector<KeptLeeway> Leeways::running() const {
  std::lock_guard g(running_mu_);
  return running_;
}

namespace {
// Names and networks may hold spaces: each text is its length, a colon, then the bytes.
void put_text(std::ostringstream& o, const std::string& s) { o << s.size() << ':' << s << ' '; }
bool get_text(std::istringstream& in, std::string& s) {
  std::size_t n = 0;
  char colon = 0;
  if (!(in >> n >> colon) || colon != ':') return false;
  s.resize(n);
  return static_cast<bool>(in.read(s.data(), static_cast<std::streamsize>(n)));
}
}  // namespace

std::string Leeways::encode(const std::vector<KeptLeeway>& list) {
  std::ostringstream o;
  for (const auto& k : list) {
    const auto& c = k.config;
    o << c.id << ' ' << c.ins << ' ' << c.outs << ' ' << c.leeway << ' ' << (c.auto_ ? 1 : 0)
      << ' ' << c.period << ' ' << k.rate << ' ' << k.leeway << ' ';
    put_text(o, c.name);
    put_text(o, c.network);
    o << '\n';
  }
  return o.str();
}

std::optional<std::vector<KeptLeeway>> Leeways::decode(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<KeptLeeway> out;
  for (;;) {
    KeptLeeway k;
    int a = 0;
    if (!(in >> k.config.id)) break;
    if (!(in >> k.config.ins >> k.config.outs >> k.config.leeway >> a >> k.config.period >>
          k.rate >> k.leeway))
      return std::nullopt;
    k.config.auto_ = a != 0;
    if (!get_text(in, k.config.name) || !get_text(in, k.config.network)) return std::nullopt;
    out.push_back(std::move(k));
  }
  return out;
}

bool Leeways::write_kept(const std::filesystem::path& path, record::FileIo& io) const {
  if (!io.write_atomic(path, encode(running()))) {
    spdlog::warn("Tessarine: the Auto leeways weren't kept for a crash respawn");
    return false;
  }
  return true;
}

}  // namespace engine::secondary
