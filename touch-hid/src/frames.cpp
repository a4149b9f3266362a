/*
 * Learns from a HID report descriptor where each finger's bits lie, then uses those positions to
 * join input reports into contact frames. parse_descriptor walks the items once and keeps the
 * usable fingers of one report ID; Frames::decode reads reports through that layout with
 * read_field and normalise. Between calls decode carries the contacts gathered so far, the number
 * still expected and the fingers last reported down, so reports must arrive in the device's order.
 */
#include "touch-hid/src/frames.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace touch_hid::frames {

namespace {

constexpr std::uint32_t kX = 0x00010030, kY = 0x00010031;
constexpr std::uint32_t kTip = 0x000D0042, kConfidence = 0x000D0047, kContactId = 0x000D0051;
constexpr std::uint32_t kContactCount = 0x000D0054, kFinger = 0x000D0022;

struct Globals {
  std::uint32_t page = 0;
  std::int64_t lmin = 0, lmax = 0, pmin = 0, pmax = 0;
  int exponent = 0;
  std::uint32_t unit = 0, size = 0, count = 0;
  std::uint8_t report_id = 0;
};

// Cleared after each main item, unlike Globals, so one field's usages never name the next field.
struct Locals {
  std::vector<std::uint32_t> usages;
  std::optional<std::uint32_t> range_min, range_max;
  bool has_range() const { return range_min || range_max; }
  std::uint32_t usage(std::uint32_t k) const {
    if (has_range()) {
      const std::uint64_t u = std::uint64_t{range_min.value_or(0)} + k;
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(u, range_max.value_or(0)));
    }
    if (usages.empty()) return 0;
    // The last usage covers any surplus: usages A, B with a count of 4 give A, B, B, B.
    return k < usages.size() ? usages[k] : usages.back();
  }
};

// Width in millimetres from the physical range: 0..1220 with exponent -2 and unit 0x11 is 12.2 cm,
// so 122. An empty range or another unit gives 0, which decode takes as no size.
float extent_of(const Globals& g) {
  if (g.pmin >= g.pmax) return 0;
  const double span = static_cast<double>(g.pmax - g.pmin) * std::pow(10.0, g.exponent);
  if (g.unit == 0x13) return static_cast<float>(span * 25.4);
  if (g.unit == 0x11) return static_cast<float>(span * 10.0);
  return 0;
}

}  // namespace

std::optional<Layout> parse_descriptor(std::span<const std::uint8_t> d) {
  Globals g;
  Locals l;
  std::array<std::uint64_t, 256> offsets{};
  std::vector<std::optional<std::size_t>> stack;  // a finger's index, or none
  std::vector<Finger> fingers;
  std::vector<std::uint8_t> finger_ids;
  std::vector<std::pair<std::uint8_t, Field>> counts;

  std::size_t at = 0;
  while (at < d.size()) {
    const std::uint8_t b = d[at];
    if (b == 0xFE) {
      if (at + 1 >= d.size()) return std::nullopt;
      at += 3 + std::size_t{d[at + 1]};
      continue;
    }
    static constexpr std::size_t kSizes[] = {0, 1, 2, 4};
    const std::size_t n = kSizes[b & 3];
    if (at + 1 + n > d.size()) return std::nullopt;
    std::uint32_t u = 0;
    for (std::size_t i = 0; i < n; ++i) u |= std::uint32_t{d[at + 1 + i]} << (8 * i);
    // Ranges use the sign-extended value, counts and usages the unsigned one: a data byte 0xFF is
    // -1 here and 255 in u.
    std::int64_t s = 0;
    if (n == 1) s = static_cast<std::int8_t>(u);
    if (n == 2) s = static_cast<std::int16_t>(u);
    if (n == 4) s = static_cast<std::int32_t>(u);
    const int type = (b >> 2) & 3, tag = b >> 4;
    at += 1 + n;

    if (type == 1) {
      switch (tag) {
        case 0: g.page = u; break;
        case 1: g.lmin = s; break;
        case 2: g.lmax = s; break;
        case 3: g.pmin = s; break;
        case 4: g.pmax = s; break;
        // Four-bit two's complement: 0xE is 14 - 16 = -2.
        case 5: g.exponent = (u & 0xF) >= 8 ? int(u & 0xF) - 16 : int(u & 0xF); break;
        case 6: g.unit = u; break;
        case 7: g.size = u; break;
        case 8: g.report_id = static_cast<std::uint8_t>(u & 0xFF); break;
        case 9: g.count = u; break;
        default: break;
      }
    } else if (type == 2) {
      // A 4-byte usage carries its own page; a shorter one takes the page in force now, not at the
      // Input item.
      const std::uint32_t usage = n == 4 ? u : (g.page << 16) | u;
      if (tag == 0) l.usages.push_back(usage);
      if (tag == 1) l.range_min = usage;
      if (tag == 2) l.range_max = usage;
    } else if (type == 0) {
      if (tag == 8) {
        if (g.count > 1024 || g.size > 32) return std::nullopt;
        // A maximum of 0xFFFF written in 2 bytes arrives as -1. With a minimum of 0 and 16-bit
        // fields the mask turns it back into 65535.
        std::int64_t lmax = g.lmax;
        if (lmax < 0 && g.lmin >= 0) {
          const std::uint64_t mask = g.size >= 64 ? ~0ull : (1ull << g.size) - 1;
          lmax = static_cast<std::int64_t>(static_cast<std::uint64_t>(lmax) & mask);
        }
        const float extent = extent_of(g);
        const bool constant = u & 1;
        for (std::uint32_t k = 0; k < g.count; ++k) {
          const std::uint32_t usage = l.usage(k);
          const Field f{offsets[g.report_id], g.size, g.lmin, lmax, extent};
          if (!constant) {
            // The innermost open finger owns the field, even through plain collections nested
            // inside it.
            auto it = std::find_if(stack.rbegin(), stack.rend(), [](auto& e) { return e.has_value(); });
            if (it != stack.rend()) {
              Finger& fg = fingers[**it];
              if (usage == kX) fg.x = f;
              if (usage == kY) fg.y = f;
              if (usage == kTip) fg.tip = f;
              if (usage == kConfidence) fg.confidence = f;
              if (usage == kContactId) fg.id = f;
            } else if (usage == kContactCount) {
              counts.emplace_back(g.report_id, f);
            }
          }
          offsets[g.report_id] += g.size;
        }
      } else if (tag == 10) {
        if (!l.usages.empty() && l.usages.front() == kFinger) {
          stack.emplace_back(fingers.size());
          fingers.emplace_back();
          finger_ids.push_back(g.report_id);
        } else {
          // An empty entry keeps the later End Collection from popping an enclosing finger.
          stack.emplace_back(std::nullopt);
        }
      } else if (tag == 12) {
        if (!stack.empty()) stack.pop_back();
      }
      l = Locals{};
    }
  }

  std::array<std::size_t, 256> kept{};
  for (std::size_t i = 0; i < fingers.size(); ++i) {
    if (fingers[i].usable()) ++kept[finger_ids[i]];
  }
  std::size_t best = 0;
  for (std::size_t id = 1; id < kept.size(); ++id) {
    // On a tie the higher ID wins. With no usable finger at all the best count stays 0 and no
    // layout is returned.
    if (kept[id] >= kept[best]) best = id;
  }
  if (kept[best] == 0) return std::nullopt;
  Layout out;
  out.report_id = static_cast<std::uint8_t>(best);
  for (std::size_t i = 0; i < fingers.size(); ++i) {
    // The usable() test here is what lets decode dereference id, tip, x and y unchecked.
    if (fingers[i].usable() && finger_ids[i] == best) out.fingers.push_back(fingers[i]);
  }
  for (auto& [id, f] : counts) {
    if (id == best) {
      out.count = f;
      break;
    }
  }
  return out;
}

// Bits are gathered lowest first: 16 bits at offset 16 holding the bytes FF 0F read as 0x0FFF,
// 4095.
std::uint32_t read_field(std::span<const std::uint8_t> report, const Field& f) {
  std::uint32_t v = 0;
  const std::uint64_t bits = std::min<std::uint64_t>(f.size, 32);
  for (std::uint64_t i = 0; i < bits; ++i) {
    const std::uint64_t bit = f.offset + i;
    const std::uint64_t byte = bit / 8;
    if (byte >= report.size()) break;
    if ((report[byte] >> (bit % 8)) & 1) v |= 1u << i;
  }
  return v;
}

float normalise(std::uint32_t raw, const Field& f) {
  const std::int64_t span = f.max - f.min;
  const float d = span >= 2 ? static_cast<float>(span) : 1.0f;
  const float v = (static_cast<float>(raw) - static_cast<float>(f.min)) / d;
  return std::clamp(v, 0.0f, 1.0f);
}

// Clearing expected_ closes the frame, so a following count of 0 is not taken as its continuation.
// previous_ stays, so fingers that were down can still be lifted later. warned_ is not reset,
// which limits the log to one line per object.
void Frames::drop(const char* why) {
  pending_.clear();
  expected_ = 0;
  if (!warned_) {
    warned_ = true;
    spdlog::warn("touch: {}: the report and its frame are dropped", why);
  }
}

std::optional<Frame> Frames::decode(std::span<const std::uint8_t> report) {
  if (report.empty()) return std::nullopt;
  if (layout_.report_id != 0) {
    if (report[0] != layout_.report_id) return std::nullopt;
    report = report.subspan(1);
  }
  const bool counted = layout_.count.has_value();
  if (counted) {
    const std::uint32_t c = read_field(report, *layout_.count);
    if (c > kMaxContacts) {
      drop("the contact count is above 64");
      return std::nullopt;
    }
    // A non-zero count opens a frame and discards an unfinished one; 0 continues the open frame.
    if (c != 0) {
      pending_.clear();
      expected_ = c;
    } else if (expected_ == 0) {
      // No frame is open, so n and before are both 0 below and an empty frame completes, lifting
      // the fingers still down.
      pending_.clear();
    }
  } else {
    expected_ = static_cast<std::uint32_t>(layout_.fingers.size());
  }

  const std::uint32_t before = expected_;
  // A count of 5 on two slots takes 2, 2 and 1 contacts; the frame completes when n uses up what
  // was expected.
  const std::size_t n = std::min<std::size_t>(expected_, layout_.fingers.size());
  if (pending_.size() + n > kMaxContacts) {
    drop("a frame holds more than 64 contacts");
    return std::nullopt;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Finger& f = layout_.fingers[i];
    Contact c{read_field(report, *f.id), normalise(read_field(report, *f.x), *f.x),
              normalise(read_field(report, *f.y), *f.y), false};
    const bool tip = f.tip->size != 0 && read_field(report, *f.tip) != 0;
    if (tip && (!f.confidence || read_field(report, *f.confidence) != 0)) {
      c.down = true;
      pending_.push_back(c);
    } else if (counted) {
      // Without a count an unused slot looks like a lifted one, so it is skipped and previous_
      // supplies the lift.
      pending_.push_back(c);
    }
  }
  expected_ -= static_cast<std::uint32_t>(n);
  if (n != before) return std::nullopt;

  Frame out;
  auto was_down = [this](std::uint32_t id) {
    return std::any_of(previous_.begin(), previous_.end(), [id](auto& p) { return p.id == id; });
  };
  auto listed = [&out](std::uint32_t id, bool lifted_only) {
    return std::any_of(out.contacts.begin(), out.contacts.end(),
                       [=](auto& c) { return c.id == id && (!lifted_only || !c.down); });
  };
  out.contacts.reserve(pending_.size() + previous_.size());
  for (const Contact& c : pending_) {
    // A lift of a finger that was not down is dropped, and one finger lifts once.
    if (!c.down && (!was_down(c.id) || listed(c.id, true))) continue;
    out.contacts.push_back(c);
  }
  pending_.clear();
  for (const Contact& p : previous_) {
    // A finger down last time and absent now gets a lift where it was last seen.
    if (!listed(p.id, false)) out.contacts.push_back({p.id, p.x, p.y, false});
  }
  previous_.clear();
  for (const Contact& c : out.contacts) {
    if (c.down) previous_.push_back(c);
  }
  const Finger& first = layout_.fingers.front();
  if (first.x->extent_mm > 0 && first.y->extent_mm > 0) {
    out.size_mm = std::pair{first.x->extent_mm, first.y->extent_mm};
  }
  return out;
}

}  // namespace touch_hid::frames
