/*
 * Parses routing control requests and builds the replies as byte vectors. answer() checks the
 * framing, reply() picks a builder by opcode, and answer() then copies the request's transaction
 * bytes into the result. Builders append to a Msg whose size doubles as the current message
 * offset, so names and format blocks are written first and records refer back to them, or a zeroed
 * slot is filled in later. The parsers subscribes, renames, creates and deletes read a request
 * without changing anything; reply() itself uses renames and creates to choose between a done and
 * a refused result.
 */
#include "aoip/src/arc.hpp"

#include <algorithm>
#include <map>

#include "src/serde/big_endian.hpp"
#include "src/serde/utf8.hpp"

namespace aoip::arc {
namespace {

namespace be = serde::be;

using Span = std::span<const std::uint8_t>;

// A reply is built at its message offsets: bytes 0-9 are the header, filled in last.
struct Msg {
  // The ten header bytes exist from the start, so size() is the message offset of the next byte.
  // Builders save size() and later write it into the reply as an offset.
  Bytes m = Bytes(10, 0);
  std::size_t size() const { return m.size(); }
  void u8(std::uint32_t v) { m.push_back(static_cast<std::uint8_t>(v)); }
  void u16(std::uint32_t v) { be::append16(m, static_cast<std::uint16_t>(v)); }
  void u32(std::uint32_t v) { be::append32(m, v); }
  void raw(std::initializer_list<std::uint8_t> b) { m.insert(m.end(), b); }
  template <class R>
  void range(const R& r) {
    m.insert(m.end(), std::begin(r), std::end(r));
  }
  void zeros(std::size_t n) { m.insert(m.end(), n, 0); }
  // Adds zero to three bytes: at size 13 it adds 3, and at size 16 the outer remainder turns 4
  // into 0.
  void pad4() { zeros((4 - m.size() % 4) % 4); }
  void text(std::string_view s, std::size_t max) {
    range(s.substr(0, max));
    u8(0);
  }
  // Overwrites two bytes that are already there, for slots reserved as zeros before their value
  // was known.
  void at16(std::size_t at, std::uint32_t v) { be::write16(m, at, static_cast<std::uint16_t>(v)); }
  // Closes the message. The length counts the header too, so this has to follow the last append.
  // Bytes 4-5 stay zero here, and answer() fills them from the request. The buffer is moved out,
  // so the Msg is spent after this call.
  Bytes done(std::uint16_t opcode, std::uint16_t result) {
    m[0] = 0x28;
    m[1] = 0x0F;
    at16(2, static_cast<std::uint32_t>(m.size()));
    at16(6, opcode);
    at16(8, result);
    return std::move(m);
  }
};

// "07", "12", "100" for 1000: two digits at least, three characters at most, in four bytes.
void channel_name(Msg& o, std::uint16_t ch) {
  std::string s = std::to_string(ch);
  if (s.size() < 2) s.insert(0, 1, '0');
  s.resize(std::min<std::size_t>(s.size(), 3));
  o.range(s);
  // Three characters at most leave room for at least one zero byte, so the name is terminated and
  // the record after it begins exactly four bytes later.
  o.zeros(4 - s.size());
}

constexpr std::uint8_t channel_format[16] = {0x00, 0x00, 0xBB, 0x80, 0x01, 0x01, 0x00, 0x18,
                                             0x04, 0x00, 0x00, 0x18, 0x00, 0x18, 0x00, 0x0E};
constexpr std::uint8_t list_format[8] = {0x00, 0x00, 0xBB, 0x80, 0x00, 0x00, 0x00, 0x18};
constexpr std::uint8_t create_format[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18};

// Bytes 0-43 shared by transmit and receive channel records.
void channel_record(Msg& o, std::uint16_t kind, std::uint16_t ch, std::uint16_t flags,
                    std::size_t name_at, std::size_t format_at) {
  o.u16(kind);
  o.u16(ch);
  o.raw({0, 0, 0, 3});
  o.u16(ch);
  o.zeros(4);
  o.u16(flags);
  o.zeros(4);
  // The name offset lands at record bytes 20-21 and the format offset at 22-23; the name offset is
  // repeated at 30-31. Both count from the start of the message, not of the record.
  o.u16(static_cast<std::uint32_t>(name_at));
  o.u16(static_cast<std::uint32_t>(format_at));
  o.zeros(6);
  o.u16(static_cast<std::uint32_t>(name_at));
  o.zeros(8);
  o.raw({0, 1, 0, 0});
}

// An inclusive range of 1-based channel numbers; a last below first means there is nothing to
// list.
struct Page {
  std::uint32_t first, last;
  bool empty() const { return last < first; }
};
// `span` is one less than the page size. With s = 55, span = 26 and count = 64 the page is 55-64.
// A start of 0 gives 1-0 and a start of 65 gives 65-64, both empty. The sum is done in 32 bits, so
// a start near 65535 does not wrap.
Page page(std::uint32_t s, std::uint32_t span, std::uint32_t count) {
  return {std::max<std::uint32_t>(s, 1), s == 0 ? 0 : std::min(s + span, count)};
}

// Lists up to 27 transmit channels from `s`. Each takes 48 bytes, a 4-byte name and a 44-byte
// record, so all offsets can be computed before anything is written.
Bytes tx_table(std::uint16_t tx, std::uint16_t s) {
  const auto p = page(s, 26, tx);
  // Slots in the offset table. It depends on the channel count and not on the page, and n cannot
  // exceed it, since n is at most 27 and at most tx.
  const std::uint32_t c = tx == 0 ? 1 : std::min<std::uint32_t>(tx, 32);
  const std::uint32_t n = p.empty() ? 0 : p.last - p.first + 1;
  Msg o;
  o.zeros(6);
  o.u8(c);
  o.u8(n);
  // Where the shared format block starts: 18 bytes before the table, the 2 * c table bytes and two
  // spare bytes. For 32 slots that is 84, so the first name is at 100 and the first record at 104.
  const std::size_t f = 2 * c + 20;
  for (std::uint32_t k = 0; k < n; ++k) o.u16(static_cast<std::uint32_t>(f + 16 + 48 * k + 4));
  // Clears the unused slots and the two spare bytes. As n <= c, the difference is at least 2 and
  // cannot wrap.
  o.zeros(f - o.size());
  o.range(channel_format);
  for (std::uint32_t ch = p.first; ch < p.first + n; ++ch) {
    const std::size_t name_at = o.size();
    channel_name(o, static_cast<std::uint16_t>(ch));
    channel_record(o, 0x1616, static_cast<std::uint16_t>(ch), 0x0107, name_at, f);
  }
  // An empty page reports done even when channels exist, so a start of 0 or one past the end
  // closes the listing.
  return o.done(0x2400, !p.empty() && p.last < tx ? result_more : result_done);
}

// Sixteen zero slots with none in use, 50 bytes with the header.
Bytes empty_table() {
  Msg o;
  o.zeros(6);
  o.u8(0x10);
  o.u8(0);
  o.zeros(32);
  return o.done(0x3400, result_done);
}

// Lists up to 16 receive channels from `s`. The names of subscribed sources vary in length, so
// they go in first, then the aligned format block, then one 64-byte name and record pair per
// channel.
Bytes rx_table(std::uint16_t rx, std::uint16_t s, std::span<const Sub> subs) {
  const auto p = page(s, 15, rx);
  const std::uint32_t c = std::min<std::uint32_t>(rx, 16);
  const std::uint32_t n = p.empty() ? 0 : p.last - p.first + 1;
  Msg o;
  o.zeros(6);
  o.u8(c);
  o.u8(n);
  const std::size_t offsets_at = o.size();
  // Reserved now and filled in the second loop, because record positions are known only once the
  // names are written.
  o.zeros(2 * c);
  struct Named {
    const Sub* sub = nullptr;
    std::size_t channel_at = 0, device_at = 0;
  };
  std::vector<Named> named(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t ch = p.first + k;
    // The first entry for a channel wins if `subs` holds several.
    auto it = std::find_if(subs.begin(), subs.end(), [&](const Sub& x) { return x.rx == ch; });
    if (it == subs.end()) continue;
    // Points into the caller's span, which has to stay valid until the second loop has used it.
    // Channels without a subscription keep null and zero offsets.
    named[k].sub = &*it;
    named[k].channel_at = o.size();
    o.text(it->tx_channel, std::string_view::npos);
    named[k].device_at = o.size();
    o.text(it->tx_device, std::string_view::npos);
  }
  // The block starts after the names, but no earlier than two bytes past the offset table, and on
  // a multiple of 4. Two slots with names ending at 30 give max(24, 30), rounded up to 32.
  std::size_t f = std::max<std::size_t>(2 * c + 20, o.size());
  f = (f + 3) / 4 * 4;
  o.zeros(f - o.size());
  o.range(channel_format);
  for (std::uint32_t k = 0; k < n; ++k) {
    const auto ch = static_cast<std::uint16_t>(p.first + k);
    const std::size_t name_at = o.size();
    // The record follows its 4-byte name, so the slot holds the name's offset plus 4.
    o.at16(offsets_at + 2 * k, static_cast<std::uint32_t>(name_at + 4));
    channel_name(o, ch);
    channel_record(o, 0x161E, ch, 0x0006, name_at, f);
    const Sub* sub = named[k].sub;
    o.raw({0x06, 0x08, 0x00, 0x00});
    o.u16(static_cast<std::uint32_t>(named[k].channel_at));
    o.u16(static_cast<std::uint32_t>(named[k].device_at));
    // Tested in this order: no subscription gives 0, one not yet receiving gives 1, and only a
    // receiving one is told apart as multicast or not.
    o.u16(!sub ? 0 : !sub->receiving ? 0x0001 : sub->multicast ? 0x000A : 0x0009);
    o.u16(sub && sub->receiving ? 0x0101 : 0);
    o.raw({0x02, 0x02, 0x00, 0x00});
  }
  return o.done(0x3400, !p.empty() && p.last < rx ? result_more : result_done);
}

using NameCache = std::map<std::string_view, std::size_t>;

// One transmit flow record; `create` ends it after the frames-per-packet item.
void record(Msg& o, const Sent& f, std::size_t name_at, std::size_t format_at, NameCache* cache,
            std::vector<std::string_view>* cached, bool create) {
  // Kept because one field below points into this same record and offsets count from the message
  // start.
  const std::size_t r = o.size();
  const auto n = static_cast<std::uint32_t>(f.channels.size());
  o.u16(0x1629 + n);
  o.u16(f.id);
  o.raw({0, 0, 0, 3});
  o.u16(f.id);
  o.zeros(4);
  // A flow with a peer gets another value than one without; creates() accepts only 0x0002 at this
  // position.
  o.u16(f.peer ? 0x0011 : 0x0002);
  o.zeros(4);
  o.u16(static_cast<std::uint32_t>(name_at));
  o.u16(static_cast<std::uint32_t>(format_at));
  o.u32(f.latency_ns);
  o.zeros(14);
  // Record byte 42. It is set once the closing block has a position, and stays zero when `create`
  // ends the record early.
  const std::size_t closing_slot = o.size();
  o.u16(0);
  o.u16(0x0A13 + n);
  o.zeros(2);
  // Record bytes 48-51, for the offsets of the peer's device name and flow name. They stay zero
  // for a flow without a peer.
  const std::size_t peer_slot = o.size();
  o.zeros(4);
  o.raw({0, 1});
  o.zeros(10);
  o.u16(0x0409 + n);
  if (create) {
    o.zeros(4);
  } else {
    o.u16(f.port != 0 ? 0x0101 : 0x0100);
    // Offset of the address item (8, 2, port, address). With two channels it sits at record byte
    // 88, which is 84 + 2 * 2.
    o.u16(static_cast<std::uint32_t>(r + 84 + 2 * n));
  }
  o.zeros(2);
  o.u8(n + 3);
  o.u8(n + 5);
  o.u16(n);
  // Unused slots are written as 0 and not skipped, so `n` counts slots and positions keep their
  // meaning.
  for (auto ch : f.channels) o.u16(ch);
  o.raw({0, 0, 2, 0});
  o.u16(f.fpp);
  // Leaves before `cache` and `cached` are touched, which is why create_reply may pass null for
  // both.
  if (create) return;
  o.raw({0, 0, 8, 2});
  o.u16(f.port);
  o.range(f.addr);
  if (f.peer) {
    // Cut before the lookup, so the key is exactly the text written. Names equal in their first 63
    // bytes share one copy.
    const auto device = f.peer->first.substr(0, 63);
    auto hit = cache->find(device);
    std::size_t device_at;
    if (hit != cache->end()) {
      device_at = hit->second;
    } else {
      device_at = o.size();
      o.text(device, 63);
      cache->emplace(device, device_at);
      // Reported to the caller so that it can take the entry back if it drops this record.
      cached->push_back(device);
    }
    o.at16(peer_slot, static_cast<std::uint32_t>(device_at));
    o.at16(peer_slot + 2, static_cast<std::uint32_t>(o.size()));
    o.text(f.peer->second, 63);
    // Keeps the closing block on a multiple of 4 after names of any length.
    o.pad4();
  }
  const std::size_t l = o.size();
  o.at16(closing_slot, static_cast<std::uint32_t>(l));
  o.raw({3, 3, 1, 0});
  // Points at the two zero bytes that end the closing block.
  o.u16(static_cast<std::uint32_t>(l + 6));
  o.zeros(2);
}

void flow_name(Msg& o, std::uint32_t id) {
  o.text(std::to_string(id), std::string_view::npos);
  o.pad4();
}

// Lists flows by ascending id, starting with the first id not below `s`; here `s` is an id, not a
// position. The page ends when the slots run out or the body would pass page_body_max.
Bytes tx_flows(std::span<const Sent> flows, std::uint16_t s, std::uint16_t tx) {
  // Half the transmit channels, held between 2 and 16: 4 channels give 2 slots, 64 give 16.
  const std::uint32_t c = std::clamp<std::uint32_t>(tx / 2u, 2, 16);
  std::vector<const Sent*> kept;
  for (const auto& f : flows)
    if (f.id >= s) kept.push_back(&f);
  std::stable_sort(kept.begin(), kept.end(), [](auto* a, auto* b) { return a->id < b->id; });
  Msg o;
  o.zeros(6);
  o.u8(c);
  o.u8(0);
  o.zeros(2 * c);
  NameCache cache;
  std::size_t format_at = 0;
  std::uint16_t result = result_done;
  std::uint32_t placed = 0;
  for (std::uint32_t j = 0; j < kept.size(); ++j) {
    // Reached only if another flow is left after the last slot was filled, so a list that fits
    // exactly still reports done.
    if (j == c) {
      result = result_more;
      break;
    }
    const std::size_t mark = o.size();
    std::vector<std::string_view> added;
    const std::size_t name_at = o.size();
    flow_name(o, kept[j]->id);
    // One format block serves the whole page. It belongs to the first flow, which is not rolled
    // back, so the offset holds for all later records.
    if (j == 0) {
      format_at = o.size();
      o.range(list_format);
    }
    const std::size_t r = o.size();
    record(o, *kept[j], name_at, format_at, &cache, &added, false);
    // The size is known only after writing, so a flow is written first and cut off again if it is
    // too much. The first flow is exempt: without that, one flow larger than a page would give an
    // empty page each time and the listing could not advance.
    if (j > 0 && o.size() - 10 > page_body_max) {
      o.m.resize(mark);
      // The cut removed these names from the message, so their offsets go too.
      for (auto d : added) cache.erase(d);
      result = result_more;
      break;
    }
    o.at16(18 + 2 * j, static_cast<std::uint32_t>(r));
    ++placed;
  }
  // Byte 17 was a placeholder, since the count is known only now.
  o.m[17] = static_cast<std::uint8_t>(placed);
  return o.done(0x2600, result);
}

// Lists receive flows by 1-based position in `flows`, and only the first 16. Flows beyond that do
// not set the more result; only a page cut by size does.
Bytes rx_flows(std::span<const Recv> flows, std::uint16_t s) {
  Msg o;
  o.zeros(6);
  o.u8(0x10);
  o.u8(0);
  o.zeros(32);
  const std::size_t listed_max = std::min<std::size_t>(flows.size(), 16);
  std::size_t format_at = 0;
  std::uint16_t result = result_done;
  std::uint32_t placed = 0;
  // Starts 0 and 1 both mean the first flow. A start of 17 skips the loop and gives an empty page.
  for (std::size_t k = std::max<std::uint16_t>(s, 1) - 1u; k < listed_max; ++k) {
    const Recv& f = flows[k];
    const auto p = static_cast<std::uint32_t>(k + 1);
    const std::size_t mark = o.size();
    const std::size_t name_at = o.size();
    o.text(f.name, std::string_view::npos);
    o.pad4();
    if (placed == 0) {
      format_at = o.size();
      o.range(list_format);
    }
    const std::size_t r = o.size();
    o.raw({0x16, 0x26});
    o.u16(p);
    o.raw({0, 0, 0, 3});
    o.u16(p);
    o.zeros(4);
    o.raw({0, 1});
    o.zeros(4);
    o.u16(static_cast<std::uint32_t>(name_at));
    o.u16(static_cast<std::uint32_t>(format_at));
    o.u32(f.latency_ns);
    o.zeros(16);
    o.raw({0x0C, 0x10, 0, 0, 0, 0, 0, 0});
    o.raw({0, 1, 0, 0});
    o.u16(f.slots);
    // Offset of the channel map, which begins right after the fixed 84 bytes of this record.
    o.u16(static_cast<std::uint32_t>(r + 84));
    o.zeros(8);
    o.raw({4, 0});
    o.u16(f.active ? 0x0101 : 0x0100);
    // Offset of the address item (8, 2, port, address) at record byte 76.
    o.u16(static_cast<std::uint32_t>(r + 76));
    o.zeros(2);
    o.raw({8, 2});
    o.u16(f.port);
    o.range(f.addr);
    // Channel map: runs of consecutive receive channels, at most 32 each.
    std::vector<std::uint16_t> chans;
    for (auto [ch, slot] : f.pairs)
      if (ch != 0) chans.push_back(ch);
    std::sort(chans.begin(), chans.end());
    chans.erase(std::unique(chans.begin(), chans.end()), chans.end());
    std::vector<std::pair<std::uint16_t, std::uint32_t>> runs;  // (first, length)
    for (auto ch : chans) {
      // Extends the last run only if `ch` is the very next channel and the run is below 32.
      // Sorting and removing duplicates beforehand is what makes this one test enough. Channels 1,
      // 2, 3, 5 become (1, 3) and (5, 1).
      if (!runs.empty() && runs.back().first + runs.back().second == ch && runs.back().second < 32)
        ++runs.back().second;
      else
        runs.push_back({ch, 1});
    }
    // A flow without channels still gets one run, whose bytes come out as zero.
    if (runs.empty()) runs.push_back({1, 1});
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const auto [first, len] = runs[i];
      // Run lengths are rounded up to even: 3 becomes 4. The extra byte stands for the next
      // channel, which is not in the flow because an odd run, being shorter than 32, ended at a
      // gap.
      const std::uint32_t kk = (len + 1) / 2 * 2;
      o.u16(first);
      o.u16(kk);
      // Offset of the next run, or 0 for the last. size() is taken before these two bytes go in,
      // hence the 2 for the field itself and kk for the bytes after it.
      o.u16(i + 1 < runs.size() ? static_cast<std::uint32_t>(o.size() + 2 + kk) : 0);
      for (std::uint32_t x = 0; x < kk; ++x) {
        const std::uint32_t ch = first + x;
        auto hit =
            std::find_if(f.pairs.begin(), f.pairs.end(), [&](auto& pr) { return pr.first == ch; });
        // Slot plus one, so that 0 can mean not mapped. If a channel appears twice in `pairs`, its
        // first slot is used.
        o.u8(hit == f.pairs.end() ? 0 : (hit->second + 1u) & 0xFF);
      }
    }
    if (placed > 0 && o.size() - 10 > page_body_max) {
      o.m.resize(mark);
      result = result_more;
      break;
    }
    o.at16(18 + 2 * placed, static_cast<std::uint32_t>(r));
    ++placed;
  }
  o.m[17] = static_cast<std::uint8_t>(placed);
  return o.done(0x3600, result);
}

// Confirms a flow that is already in dev.tx_flows and makes none itself, so the caller has to add
// the flow before asking for the answer. A request that does not parse, or that matches no flow,
// is refused.
std::optional<Bytes> create_reply(Span req, const Dev& dev) {
  auto c = creates(req);
  const Sent* found = nullptr;
  if (c)
    for (const auto& f : dev.tx_flows)
      if (f.id == c->id && !f.peer &&
          std::equal(f.channels.begin(), f.channels.end(), c->channels.begin(),
                     c->channels.end())) {
        found = &f;
        break;
      }
  Msg o;
  if (!found) return o.done(0x2601, result_refused);
  o.zeros(6);
  o.raw({1, 1});
  o.zeros(2);
  flow_name(o, found->id);
  const std::size_t format_at = o.size();
  o.range(create_format);
  o.at16(18, static_cast<std::uint32_t>(o.size()));
  // The name was written at offset 20: ten header bytes, six zeros, two count bytes and the slot
  // at 18. For id 5 the format block is at 24 and the record at 32.
  record(o, *found, 20, format_at, nullptr, nullptr, true);
  return o.done(0x2601, result_done);
}

Bytes info(const Dev& dev) {
  Msg o;
  o.raw({0x00, 0x1C, 0x00, 0x1C, 0x00, 0x28, 0x00, 0x7C});
  o.zeros(4);
  const auto product = dev.product.substr(0, 120);
  const auto platform = dev.platform.substr(0, 120);
  // The text area starts at 124, after the fixed 64-byte name field at 60. A product of 9
  // characters puts the platform at 134, past its zero byte. Both texts are cut before this sum,
  // so the offsets match what is written below.
  const std::size_t platform_at = 124 + product.size() + 1;
  o.u16(static_cast<std::uint32_t>(platform_at));
  o.u16(static_cast<std::uint32_t>(platform_at + platform.size() + 1));
  o.raw({0x00, 0x00, 0x05, 0x00, 0x00, 0x3C, 0x00, 0x3C, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x0A,
         0x0A});
  o.raw({0x00, 0x00, 0x04, 0x04, 0x00, 0x00, 0x28, 0x0F, 0x02, 0x04, 0x12, 0x00, 0x10, 0x04, 0x00,
         0x00});
  o.zeros(2);
  const auto name = dev.name.substr(0, 63);
  o.range(name);
  // At least one zero follows the name, as it was cut to 63.
  o.zeros(64 - name.size());
  o.text(product, 120);
  o.text(platform, 120);
  o.text(dev.version, 120);
  return o.done(0x1003, result_done);
}

Bytes counts(const Dev& dev) {
  const std::uint32_t tx = dev.tx_channels, rx = dev.rx_channels;
  const std::uint32_t big = std::max(tx, rx);
  const std::uint32_t m = std::min<std::uint32_t>(big, 64);
  const std::uint32_t o8 = std::max<std::uint32_t>(m, 8);
  const std::uint32_t t = std::max<std::uint32_t>(m / 2, 2);
  Msg o;
  // Zeros up to the full 96 bytes first, so the fields below can be set at their message offsets
  // in any order.
  o.zeros(86);
  auto& b = o.m;
  b[10] = 0x1F;
  b[11] = 0xF9;
  const std::pair<std::size_t, std::uint32_t> fill[] = {
      {12, tx},  {14, rx},  {18, m},   {20, o8},  {22, t}, {24, t}, {26, big},
      {64, big}, {66, big}, {68, big}, {70, big}, {72, t}, {74, t}, {76, t},
      {78, t},   {80, m},   {82, m},   {84, o8},  {86, o8}};
  for (auto [at, v] : fill) o.at16(at, v);
  b[29] = 0x01;
  b[31] = 0x01;
  b[45] = 0x38;
  const std::uint8_t row48[16] = {0, 0, 0, 1, 0, 0, 0, 1, 0x14, 0x14, 0, 3, 0, 1, 0, 1};
  std::copy(std::begin(row48), std::end(row48), b.begin() + 48);
  return o.done(0x1000, result_done);
}

// The one request body answered for 0x1100, compared from the opcode on; the first six bytes of
// the request are not part of it.
constexpr std::uint8_t query_1100[56] = {
    0x11, 0x00, 0x00, 0x00, 0x00, 0x19, 0x02, 0x01, 0x82, 0x04, 0x82, 0x05, 0x02, 0x10,
    0x02, 0x11, 0x82, 0x18, 0x82, 0x19, 0x83, 0x01, 0x83, 0x02, 0x83, 0x06, 0x03, 0x10,
    0x03, 0x11, 0x03, 0x03, 0x80, 0x21, 0x00, 0xF0, 0x80, 0x60, 0x00, 0x22, 0x00, 0x63,
    0x00, 0x64, 0x00, 0x65, 0x02, 0x22, 0x02, 0x12, 0x83, 0x21, 0x00, 0x66, 0x02, 0x14};

// Template starting at message offset 10. reply() overwrites the channel counts at 26 and 30 and
// the latency at 112, 116 and 120 on a copy.
constexpr std::uint8_t body_1100[142] = {
    0x19, 0x19, 0x02, 0x01, 0x00, 0x01,  // 10
    0x82, 0x04, 0x00, 0x70, 0x82, 0x05, 0x00, 0x74, 0x02, 0x10, 0,    0,    0x02, 0x11,
    0,    0,  // 16
    0x00, 0x00, 0x82, 0x18, 0x00, 0x00, 0x82, 0x19, 0x83, 0x01, 0x00, 0x78, 0x83, 0x02,
    0x00, 0x7C, 0x83, 0x06, 0x00, 0x80, 0x03, 0x10, 0x00, 0x3C, 0x03, 0x11, 0x00, 0x10,
    0x03, 0x03, 0x00, 0x04, 0x80, 0x21, 0x00, 0x84, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x00,
    0x80, 0x60, 0x00, 0x22, 0x00, 0x01, 0x00, 0x63, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00,
    0x00, 0x65, 0x00, 0x00, 0x02, 0x22, 0x00, 0x00, 0x02, 0x12, 0x00, 0x30, 0x83, 0x21,
    0x00, 0x94, 0x00, 0x66, 0x00, 0x18, 0x02, 0x14, 0x00, 0x80, 0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0x1D, 0xCD, 0x65, 0x00,  // 112
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,                                          // 128
    0,    0,    0,    0,    0,    0x1E, 0x84, 0x80};  // 144

constexpr std::uint8_t body_1102[114] = {
    0x00, 0x1C, 0x80, 0x20, 0x00, 0x01,  // 10
    0x80, 0x21, 0x00, 0x03, 0x00, 0x22, 0x00, 0x03, 0x00, 0x24, 0x00, 0x01, 0x00, 0x63, 0x00, 0x01,
    0x00, 0x64, 0x00, 0x01, 0x00, 0xF0, 0x00, 0x03, 0x02, 0x01, 0x00, 0x03, 0x82, 0x04, 0x00, 0x01,
    0x82, 0x05, 0x00, 0x01, 0x02, 0x0A, 0x00, 0x01, 0x02, 0x0B, 0x00, 0x01, 0x02, 0x10, 0x00, 0x01,
    0x02, 0x11, 0x00, 0x01, 0x02, 0x12, 0x00, 0x01, 0x02, 0x13, 0x00, 0x01, 0x02, 0x14, 0x00, 0x01,
    0x83, 0x01, 0x00, 0x01, 0x83, 0x06, 0x00, 0x01, 0x83, 0x02, 0x00, 0x01, 0x03, 0x10, 0x00, 0x01,
    0x03, 0x11, 0x00, 0x01, 0x03, 0x03, 0x00, 0x03, 0x83, 0xF0, 0x00, 0x01, 0x06, 0x01, 0x00, 0x01,
    0x03, 0x09, 0x00, 0x01, 0x02, 0x09, 0x00, 0x01, 0x07, 0x01, 0x00, 0x03};

constexpr std::uint8_t body_1503[30] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                                        0x01, 0x00, 0x14, 0x0A, 0x0A, 0x00, 0x03};

bool well_formed(Span r) {
  // The size test comes first so that the reads after it stay inside the span. The length field
  // must equal the size exactly, and byte 1 is left unchecked.
  return r.size() >= 8 && r[0] == 0x28 && be::read16(r, 2) == r.size();
}
bool is(Span r, std::uint16_t opcode) {
  return well_formed(r) && be::read16(r, 6) == opcode;
}

// Reads a zero-terminated string at a message offset. Gives nothing if the offset is outside, no
// zero follows, or the bytes are not UTF-8. An empty string is a valid result, so renames() tests
// for it separately.
std::optional<std::string> name_at(Span r, std::size_t at) {
  if (at >= r.size()) return std::nullopt;
  auto rest = r.subspan(at);
  auto z = std::find(rest.begin(), rest.end(), 0);
  if (z == rest.end()) return std::nullopt;
  std::string s(rest.begin(), z);
  if (!serde::utf8::valid(s)) return std::nullopt;
  return s;
}

// A request too short to hold bytes 20-21 starts at 1, so both flow lists can be asked for with a
// bare header.
std::uint16_t start(Span r) {
  return r.size() >= 22 ? be::read16(r, 20) : 1;
}

// Needs a request that passed well_formed(), as the opcode is read without a size check. Each case
// returns, either a finished message or nothing for a request left unanswered.
std::optional<Bytes> reply(Span r, const Dev& dev) {
  const std::uint16_t op = be::read16(r, 6);
  const std::uint16_t tx = dev.tx_channels, rx = dev.rx_channels;
  Msg o;
  switch (op) {
    case 0x1000:
      return counts(dev);
    case 0x1001:
      return o.done(op, renames(r) ? result_done : result_refused);
    case 0x1003:
      return info(dev);
    case 0x1100: {
      if (r.size() != 62 || !std::equal(r.begin() + 6, r.end(), std::begin(query_1100)))
        return std::nullopt;
      o.range(body_1100);
      o.at16(26, tx);
      o.at16(30, rx);
      for (std::size_t at : {112, 116, 120}) {
        // Splits the value into high and low halves: 1000000 becomes 0x000F and 0x4240.
        o.at16(at, dev.latency_ns >> 16);
        o.at16(at + 2, dev.latency_ns & 0xFFFF);
      }
      return o.done(op, result_done);
    }
    case 0x1102:
      o.range(body_1102);
      return o.done(op, result_done);
    case 0x1503:
      o.range(body_1503);
      return o.done(op, result_done);
    case 0x2010: {
      if (r.size() < 16) return std::nullopt;
      // The requested count is held to 128, which bounds the reply at 1036 bytes.
      const std::uint32_t n = std::min<std::uint32_t>(be::read16(r, 14), 128);
      o.u8(n);
      o.u8(0);
      o.zeros(8 * n);
      return o.done(op, result_done);
    }
    case 0x2032:
      o.raw({0, 1, 0, 1});
      o.u16(tx);
      o.raw({0x7F, 0xFF});
      return o.done(op, result_done);
    case 0x2204: {
      const std::uint32_t h = std::clamp<std::uint32_t>(tx / 2u, 2, 4);
      o.u8(h);
      o.u8(0);
      o.zeros(2 * h);
      auto b = o.done(op, result_done);
      // This reply carries its own byte 1, and answer() skips its echo for this opcode to keep it.
      b[1] = 0x01;
      return b;
    }
    case 0x2320:
      return o.done(op, 0x0031);
    case 0x2400:
      if (r.size() < 22) return std::nullopt;
      return tx_table(tx, be::read16(r, 20));
    case 0x2600:
      return tx_flows(dev.tx_flows, start(r), tx);
    case 0x2601:
      return create_reply(r, dev);
    case 0x2602:
      return o.done(op, result_done);
    case 0x3300: {
      const std::uint32_t h = std::max<std::uint32_t>(rx / 2u, 2);
      o.raw({0x38, 0x00});
      // With rx = 2, h is 2 and the two values are 0x38FD and 0x38FE. The mask keeps the unsigned
      // difference in 16 bits when h is larger than the constant.
      o.u16((0x38FFu - h) & 0xFFFF);
      o.u16((0x3900u - h) & 0xFFFF);
      o.raw({0x38, 0xFF, 0, 0, 0, 0});
      return o.done(op, result_done);
    }
    case 0x3400:
      // Comes before the length check, so an endpoint without receive channels answers requests of
      // any length.
      if (rx == 0) return empty_table();
      if (r.size() < 22) return std::nullopt;
      return rx_table(rx, be::read16(r, 20), dev.subs);
    case 0x3410: {
      if (r.size() < 20) return std::nullopt;
      // Only the entry count is used for the acknowledgement; the entries are read by
      // subscribes().
      const std::uint32_t n = r[19];
      o.zeros(6);
      o.u8(n);
      o.u8(0);
      o.zeros(2 * n);
      return o.done(op, result_done);
    }
    case 0x3600:
      return rx_flows(dev.rx_flows, start(r));
    default:
      return std::nullopt;
  }
}

}  // namespace

Bytes head(std::uint16_t opcode, std::uint16_t result, std::span<const std::uint8_t> body) {
  Msg o;
  o.range(body);
  return o.done(opcode, result);
}

std::optional<Bytes> answer(std::span<const std::uint8_t> req, const Dev& dev) {
  if (!well_formed(req)) return std::nullopt;
  auto b = reply(req, dev);
  if (!b) return b;
  // Byte 1 is echoed from the request, except for the opcode that sets its own. The transaction
  // bytes are copied in each case so the controller can match the reply.
  if (be::read16(req, 6) != 0x2204) (*b)[1] = req[1];
  (*b)[4] = req[4];
  (*b)[5] = req[5];
  return b;
}

// Does not check the length field, so it can also turn down a request that answer() ignored as
// malformed. The reply repeats the request's first two bytes, transaction and opcode, with length
// 10 and result 0.
std::optional<Bytes> refuse(std::span<const std::uint8_t> r) {
  if (r.size() < 8) return std::nullopt;
  return Bytes{r[0], r[1], 0x00, 0x0A, r[4], r[5], r[6], r[7], 0x00, 0x00};
}

// Reads the 8-byte entries from offset 20: channel number at 0, name offsets at 4 and 6. One bad
// entry rejects the whole request, so a caller does not apply half of it. A count of 0 gives an
// empty list, which differs from nothing.
std::optional<std::vector<Write>> subscribes(std::span<const std::uint8_t> r) {
  if (!is(r, 0x3410) || r.size() < 20) return std::nullopt;
  const std::size_t n = r[19];
  std::vector<Write> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = 20 + 8 * i;
    if (at + 8 > r.size()) return std::nullopt;
    Write w;
    w.rx = be::read16(r, at);
    const std::uint16_t channel_at = be::read16(r, at + 4), device_at = be::read16(r, at + 6);
    // An offset of 0 in either place means unsubscribe, even if the other is set.
    if (channel_at != 0 && device_at != 0) {
      auto channel = name_at(r, channel_at);
      auto device = name_at(r, device_at);
      if (!channel || !device) return std::nullopt;
      w.names.emplace(std::move(*channel), std::move(*device));
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::optional<std::string> renames(std::span<const std::uint8_t> r) {
  if (!is(r, 0x1001) || r.size() <= 10) return std::nullopt;
  auto name = name_at(r, 10);
  if (!name || name->empty()) return std::nullopt;
  return name;
}

// Follows the offset at byte 18 to the flow record, whose layout matches what record() writes: id
// at 8, kind at 14, slot count at 74, channels from 76.
std::optional<Create> creates(std::span<const std::uint8_t> r) {
  if (!is(r, 0x2601) || r.size() < 20) return std::nullopt;
  const std::size_t d = be::read16(r, 18);
  // Covers all fixed fields read from the record, before any of them is touched.
  if (d + 76 > r.size() || be::read16(r, d + 14) != 0x0002) return std::nullopt;
  const std::size_t n = be::read16(r, d + 74);
  // The channel list must also fit: at d = 20 with two channels the request needs 100 bytes.
  if (n < 1 || n > 64 || d + 76 + 2 * n > r.size()) return std::nullopt;
  Create c;
  c.id = be::read16(r, d + 8);
  for (std::size_t k = 0; k < n; ++k) c.channels.push_back(be::read16(r, d + 76 + 2 * k));
  return c;
}

// Returns the values at 20 and 22 as they are, without looking for a matching flow.
std::optional<std::pair<std::uint16_t, std::uint16_t>> deletes(std::span<const std::uint8_t> r) {
  if (!is(r, 0x2602) || r.size() < 24) return std::nullopt;
  return std::pair{be::read16(r, 20), be::read16(r, 22)};
}

}  // namespace aoip::arc
