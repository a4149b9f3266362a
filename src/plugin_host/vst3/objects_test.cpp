/*
 * Drives the host's objects through the same function tables a plug-in would call, then checks the
 * edit queue and the text and base64 helpers they sit beside. Objects from make are handed to
 * Ref::adopt, which takes over the creator's reference. Where a test also needs state that the
 * interface doesn't show, such as a stream's position or a handler's stamps, it keeps the plain
 * pointer next to the Ref. Many tests put calls and expected results in a table and loop over it,
 * so the order of the rows can matter.
 */
#include "src/plugin_host/vst3/objects.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/plugin_host/vst3/edit_queue.hpp"
#include "src/plugin_host/vst3/text.hpp"

namespace plugin_host::vst3 {
namespace {

TEST(HostApp, MakesMessagesAndListsOnlyOnTheMainThread) {
  auto app = Ref<v3_host_application>::share(as_iface<v3_host_application>(HostApp::shared()));
  v3_str_128 name{};
  ASSERT_EQ(app->get_name(app.get(), name), kResultOk);
  EXPECT_EQ(read_string128(name, 128), "Corvalune");

  // The ids are copied because create_instance takes them as arrays it could write to, while the
  // library's ids are constants.
  v3_tuid msg_id, list_id, other;
  std::memcpy(msg_id, v3_message_iid, 16);
  std::memcpy(list_id, v3_attribute_list_iid, 16);
  std::memcpy(other, v3_bstream_iid, 16);
  // Starts as a non-null dummy, so the null check below proves that the refused call overwrote it.
  void* obj = reinterpret_cast<void*>(1);
  v3_result off_main = 0;
  // The join comes before the results are read, so the two threads never touch off_main and obj at
  // once.
  std::thread([&] { off_main = app->create_instance(app.get(), msg_id, msg_id, &obj); }).join();
  EXPECT_EQ(off_main, kResultFalse);
  EXPECT_EQ(obj, nullptr);

  // The class id alone picks the object: the interface id here is the stream's, yet a message
  // comes back.
  ASSERT_EQ(app->create_instance(app.get(), msg_id, other, &obj), kResultOk);
  auto msg = Ref<v3_message>::adopt(static_cast<v3_message**>(obj));
  EXPECT_STREQ(msg->get_message_id(msg.get()), "");
  msg->set_message_id(msg.get(), nullptr);  // ignored
  msg->set_message_id(msg.get(), "hello");
  EXPECT_STREQ(msg->get_message_id(msg.get()), "hello");
  // A message keeps one attribute list and hands out the same pointer on each call, so values set
  // through one call are there in the next.
  EXPECT_EQ(msg->get_attributes(msg.get()), msg->get_attributes(msg.get()));

  ASSERT_EQ(app->create_instance(app.get(), list_id, list_id, &obj), kResultOk);
  Ref<v3_attribute_list>::adopt(static_cast<v3_attribute_list**>(obj)).reset();
  // A class id the host doesn't make is refused, and obj, which still held the address of the list
  // just released, is set to null.
  EXPECT_EQ(app->create_instance(app.get(), other, other, &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
  // A plug-in that releases one reference too many does no harm.
  for (int k = 0; k < 3; ++k) v3_cpp_obj_unref(app.get());
  EXPECT_EQ(app->get_name(app.get(), name), kResultOk);
  // The interface pointer is the object's own address, so both views of the host application
  // compare equal.
  EXPECT_EQ(HostApp::shared()->context(), reinterpret_cast<v3_funknown**>(app.get()));
  // Only FUnknown and its own interface.
  v3_message** as_msg = nullptr;
  EXPECT_EQ(v3_cpp_obj_query_interface(app.get(), v3_message_iid, &as_msg), kNoInterface);
  EXPECT_EQ(as_msg, nullptr);
}

TEST(Attributes, KindsReplaceAndMismatch) {
  auto list = Ref<v3_attribute_list>::adopt(HostAttributes::make()->iface());
  const std::u16string text = u"hello";
  // set_string takes no length, so the units need the zero appended below to mark their end.
  std::vector<int16_t> units(text.begin(), text.end());
  units.push_back(0);
  std::int64_t i = 0;
  double f = 0;
  const void* data = nullptr;
  uint32_t size = 0;
  const std::uint8_t bytes[] = {1, 2, 3};

  struct Step {
    const char* what;
    v3_result got;
    v3_result want;
  };
  // The calls run while this table is being built, and a braced list is evaluated from top to
  // bottom. Each row therefore sees what the rows above stored: "b" holds bytes, then the integer
  // 7, and so can no longer be read as binary. Moving a row changes what the later ones test.
  const Step steps[] = {
      {"string stored", list->set_string(list.get(), "k", units.data()), kResultOk},
      {"int of a string", list->get_int(list.get(), "k", &i), kResultFalse},
      {"float of a string", list->get_float(list.get(), "k", &f), kResultFalse},
      {"binary stored", list->set_binary(list.get(), "b", bytes, 3), kResultOk},
      {"binary read", list->get_binary(list.get(), "b", &data, &size), kResultOk},
      {"int replaces bytes", list->set_int(list.get(), "b", 7), kResultOk},
      {"int read", list->get_int(list.get(), "b", &i), kResultOk},
      {"binary of an int", list->get_binary(list.get(), "b", &data, &size), kResultFalse},
      {"float stored", list->set_float(list.get(), "f", 0.25), kResultOk},
      {"float read", list->get_float(list.get(), "f", &f), kResultOk},
      {"missing key", list->get_int(list.get(), "nope", &i), kResultFalse},
      {"null key set", list->set_int(list.get(), nullptr, 1), kInvalidArgument},
      {"null key get", list->get_int(list.get(), nullptr, &i), kResultFalse},
      {"null string", list->set_string(list.get(), "s", nullptr), kInvalidArgument},
      {"null data with a size", list->set_binary(list.get(), "z", nullptr, 4), kInvalidArgument},
      {"null data, no size", list->set_binary(list.get(), "z", nullptr, 0), kResultOk},
  };
  for (const auto& s : steps) EXPECT_EQ(s.got, s.want) << s.what;
  // The reads of a missing and of a null key came after the good one, so the 7 also shows that a
  // failed read leaves the destination as it was.
  EXPECT_EQ(i, 7);
  EXPECT_EQ(f, 0.25);
}

TEST(Attributes, GetStringFitsTheDestination) {
  auto list = Ref<v3_attribute_list>::adopt(HostAttributes::make()->iface());
  std::vector<int16_t> twenty(20, 'x');
  // Twenty different letters, 'a' to 't', so that a cut at the wrong place shows in the text.
  for (int k = 0; k < 20; ++k) twenty[static_cast<std::size_t>(k)] = static_cast<int16_t>('a' + k);
  twenty.push_back(0);
  ASSERT_EQ(list->set_string(list.get(), "t", twenty.data()), kResultOk);
  ASSERT_EQ(list->set_int(list.get(), "n", 1), kResultOk);

  struct Case {
    const char* key;
    uint32_t bytes;
    v3_result want;
    std::u16string text;
  };
  // The size counts bytes, not units, and includes the terminator: 10 bytes are 5 units, so four
  // letters and a zero. 2 bytes hold just the zero, and 1 byte can't hold even that, which makes
  // it an invalid argument rather than an empty text.
  const Case cases[] = {
      {"t", 10, kResultOk, u"abcd"},
      {"t", 2, kResultOk, u""},
      {"t", 100, kResultOk, u"abcdefghijklmnopqrst"},
      {"t", 1, kInvalidArgument, u""},
      {"n", 10, kResultFalse, u""},
      {nullptr, 10, kResultFalse, u""},
  };
  for (const auto& c : cases) {
    // Filled with -1 so that a unit the call didn't write can be told from a terminator.
    std::vector<int16_t> dst(64, -1);
    EXPECT_EQ(list->get_string(list.get(), c.key, dst.data(), c.bytes), c.want) << c.bytes;
    if (c.want != kResultOk) continue;
    std::u16string got;
    for (int16_t u : dst) {
      if (u == 0) break;
      got.push_back(static_cast<char16_t>(u));
    }
    EXPECT_EQ(got, c.text) << c.bytes;
    // The first unit after the terminator: index 5 for "abcd". In the 100-byte case it is index
    // 21, still inside the destination, so the rest of the buffer isn't padded either.
    EXPECT_EQ(dst[c.text.size() + 1], -1) << "wrote past the terminator";
  }
  EXPECT_EQ(list->get_string(list.get(), "t", nullptr, 10), kInvalidArgument);
}

TEST(MemStream, SeekReadWrite) {
  auto* s = MemStream::make(std::vector<std::uint8_t>(10, 7));
  auto ref = Ref<v3_bstream>::adopt(s->iface());
  auto* f = ref.operator->();
  int64_t pos = -1;
  char buf[16] = {};
  int32_t n = -1;

  struct Case {
    const char* what;
    v3_result got;
    v3_result want;
    std::uint64_t position;
  };
  std::vector<Case> cases;
  // The call is an argument, so it has finished before the body reads the position.
  auto step = [&](const char* what, v3_result r, v3_result want) {
    cases.push_back({what, r, want, s->position()});
  };
  // The position may lie beyond the 10 bytes held; seeking alone doesn't grow the stream.
  step("seek past the end", f->seek(ref.get(), 20, V3_SEEK_SET, &pos), kResultOk);
  EXPECT_EQ(pos, 20);
  step("read at the end copies nothing", f->read(ref.get(), buf, 4, &n), kResultOk);
  EXPECT_EQ(n, 0);
  const char two[] = {1, 2};
  step("write past the end", f->write(ref.get(), const_cast<char*>(two), 2, &n), kResultOk);
  EXPECT_EQ(n, 2);
  // Writing two bytes at 20 makes the size 22, and the gap from 10 to 19 is filled with zeros.
  ASSERT_EQ(s->bytes().size(), 22u);
  for (std::size_t k = 10; k < 20; ++k) EXPECT_EQ(s->bytes()[k], 0) << k;
  EXPECT_EQ(s->bytes()[20], 1);
  step("seek before the start", f->seek(ref.get(), -5, V3_SEEK_SET, &pos), kResultOk);
  EXPECT_EQ(pos, 0);
  // Counted from the size of 22, so -2 lands on 20.
  step("seek from the end", f->seek(ref.get(), -2, V3_SEEK_END, &pos), kResultOk);
  EXPECT_EQ(pos, 20);
  step("seek from here", f->seek(ref.get(), 1, V3_SEEK_CUR, &pos), kResultOk);
  EXPECT_EQ(pos, 21);
  // One byte is left at position 21, so a request for 16 succeeds and reports 1.
  step("short read", f->read(ref.get(), buf, 16, &n), kResultOk);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(buf[0], 2);
  // From position 22 this sum doesn't fit a signed 64-bit integer, so the result must be held at
  // the 16 MiB limit without adding first.
  step("seek past the limit", f->seek(ref.get(), INT64_MAX, V3_SEEK_CUR, &pos), kResultOk);
  EXPECT_EQ(pos, 16777216);
  step("unknown seek mode", f->seek(ref.get(), 0, 3, &pos), kInvalidArgument);
  step("negative read", f->read(ref.get(), buf, -1, &n), kInvalidArgument);
  step("null read buffer", f->read(ref.get(), nullptr, 1, &n), kInvalidArgument);
  step("negative write", f->write(ref.get(), buf, -1, &n), kInvalidArgument);
  step("null tell", f->tell(ref.get(), nullptr), kInvalidArgument);
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Neither clamped seeks nor refused arguments count as an overflow; it takes a write beyond the
  // limit.
  EXPECT_FALSE(s->overflowed());

  // A write that would end one byte past 16 MiB stores nothing.
  f->seek(ref.get(), 16777216 - 1, V3_SEEK_SET, &pos);
  EXPECT_EQ(f->write(ref.get(), const_cast<char*>(two), 2, &n), kOutOfMemory);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(s->overflowed());
  // The write is refused whole: the size stays 22, with no zeros filled in up to the position, and
  // the position doesn't move.
  EXPECT_EQ(s->bytes().size(), 22u);
  ASSERT_EQ(f->tell(ref.get(), &pos), kResultOk);
  EXPECT_EQ(pos, 16777216 - 1);
}

TEST(Handler, RestartFlags) {
  struct Case {
    int32_t flags;
    bool latency, params, stamps;
  };
  // Changed values stamp the time cells but leave the params flag alone, while a reload or changed
  // titles raise that flag and stamp nothing. Flags combine, as the first row shows, and one the
  // handler doesn't act on is still answered with kResultOk.
  const Case cases[] = {
      {V3_RESTART_LATENCY_CHANGED | V3_RESTART_PARAM_VALUES_CHANGED, true, false, true},
      {V3_RESTART_IO_CHANGED, false, false, false},
      {V3_RESTART_RELOAD_COMPONENT, false, true, false},
      {V3_RESTART_PARAM_TITLES_CHANGED, false, true, false},
      {V3_RESTART_LATENCY_CHANGED, true, false, false},
      {0, false, false, false},
  };
  // A new handler with new flags for each row, since nothing here lowers a flag once it is raised.
  for (const auto& c : cases) {
    auto lat = std::make_shared<std::atomic<bool>>(false);
    auto par = std::make_shared<std::atomic<bool>>(false);
    auto* h = Handler::make(lat, par);
    auto ref = Ref<v3_component_handler>::adopt(h->iface());
    EXPECT_EQ(ref->restart_component(ref.get(), c.flags), kResultOk);
    EXPECT_EQ(lat->load(), c.latency) << c.flags;
    EXPECT_EQ(par->load(), c.params) << c.flags;
    EXPECT_EQ(h->cells().touched->load() != 0, c.stamps) << c.flags;
    EXPECT_EQ(h->cells().values_changed->load() != 0, c.stamps) << c.flags;
    // A restart leaves this stamp at 0 even when values changed; the next test shows end_edit
    // setting it.
    EXPECT_EQ(h->cells().edited->load(), 0u);
  }
}

// The three calls of an edit do different things: begin_edit leaves the touched stamp alone,
// perform_edit queues the value and stamps touched, and end_edit stamps edited. One full edit
// therefore leaves exactly one entry in the queue.
TEST(Handler, EditsQueueAndStamp) {
  auto* h = Handler::make(std::make_shared<std::atomic<bool>>(false),
                          std::make_shared<std::atomic<bool>>(false));
  auto ref = Ref<v3_component_handler>::adopt(h->iface());
  EXPECT_EQ(ref->begin_edit(ref.get(), 3), kResultOk);
  EXPECT_EQ(h->cells().touched->load(), 0u);
  EXPECT_EQ(ref->perform_edit(ref.get(), 3, 0.75), kResultOk);
  EXPECT_NE(h->cells().touched->load(), 0u);
  EXPECT_EQ(h->cells().edited->load(), 0u);
  EXPECT_EQ(ref->end_edit(ref.get(), 3), kResultOk);
  EXPECT_NE(h->cells().edited->load(), 0u);
  EXPECT_EQ(h->cells().edits->pop(), (Edit{3, 0.75}));
  EXPECT_EQ(h->cells().edits->pop(), std::nullopt);

  // A full queue drops its oldest edits: the newest 1024 stay, in order.
  for (std::uint32_t k = 0; k < 1030; ++k) ref->perform_edit(ref.get(), k, k / 2.0);
  // 1030 pushes into 1024 slots lose the first six, ids 0 to 5, so the first pop gives 6. Halves
  // are exact in binary, so the values can be compared for equality.
  for (std::uint32_t k = 6; k < 1030; ++k) ASSERT_EQ(h->cells().edits->pop(), (Edit{k, k / 2.0}));
  EXPECT_EQ(h->cells().edits->pop(), std::nullopt);
}

TEST(EditQueue, ProducersAndAConsumerAtOnce) {
  // Fewer edits than slots: every one arrives exactly once, each producer's in order.
  EditQueue q;
  // Two producers make 800 edits, below the 1024 the queue holds, so none is overwritten even if
  // the consumer hasn't popped yet.
  constexpr std::uint32_t kEach = 400;
  std::vector<std::thread> producers;
  for (std::uint32_t t = 0; t < 2; ++t)
    producers.emplace_back([&q, t] {
      for (std::uint32_t k = 0; k < kEach; ++k) q.push_overwrite({t, static_cast<double>(k)});
    });
  // Indexed by producer, whose number travels as the edit's id. -1 lies below the first value, 0,
  // so the strict comparison holds from the start.
  std::vector<double> last(2, -1);
  std::uint32_t got = 0;
  while (got < 2 * kEach) {
    if (auto e = q.pop()) {
      ASSERT_LT(e->id, 2u);
      EXPECT_GT(e->value, last[e->id]);
      last[e->id] = e->value;
      ++got;
    }
  }
  // Joined only after the consumer has its 800 edits, so that pushes and pops overlap.
  for (auto& p : producers) p.join();
  EXPECT_EQ(q.pop(), std::nullopt);
}

TEST(Changes, OnlyTheUsedQueues) {
  auto* c = Changes::make();
  auto ref = Ref<v3_param_changes>::adopt(c->iface());
  c->used = 2;
  c->queue(0).id = 5;
  c->queue(0).value = 0.5;
  EXPECT_EQ(ref->get_param_count(ref.get()), 2);
  // Below the range, the first queue not in use, and one past the array of 128.
  for (int32_t idx : {-1, 2, 128}) EXPECT_EQ(ref->get_param_data(ref.get(), idx), nullptr) << idx;
  auto** q = ref->get_param_data(ref.get(), 0);
  ASSERT_NE(q, nullptr);
  // The queue belongs to the list, so it is used through its plain pointer and not put in a Ref.
  EXPECT_EQ(v3_cpp_obj(q)->get_param_id(q), 5u);
  EXPECT_EQ(v3_cpp_obj(q)->get_point_count(q), 1);
  int32_t at = -1;
  double v = 0;
  EXPECT_EQ(v3_cpp_obj(q)->get_point(q, 0, &at, &v), kResultOk);
  EXPECT_EQ(at, 0);
  EXPECT_EQ(v, 0.5);
  EXPECT_EQ(v3_cpp_obj(q)->get_point(q, 1, &at, &v), kInvalidArgument);
  EXPECT_EQ(v3_cpp_obj(q)->get_point(q, 0, nullptr, &v), kInvalidArgument);
  int32_t idx = -1;
  // A plug-in only reads its input changes: adding a point is refused, and adding a parameter
  // below gives null.
  EXPECT_EQ(v3_cpp_obj(q)->add_point(q, 0, 1.0, &idx), kResultFalse);
  const v3_param_id id = 9;
  EXPECT_EQ(ref->add_param_data(ref.get(), &id, &idx), nullptr);
}

TEST(Proxy, ForwardsOnlyOnTheMainThreadAndNeverConnects) {
  // The peer is another proxy standing for nothing: its notify answers kResultFalse.
  auto* inner = Proxy::make(nullptr);
  auto* outer = Proxy::make(inner->iface());
  Counted<Proxy>::unref(inner);  // the outer proxy keeps it alive
  auto ref = Ref<v3_connection_point>::adopt(outer->iface());
  // A proxy's peer is set by make, so connect is refused, while disconnect reports success.
  EXPECT_EQ(ref->connect(ref.get(), ref.get()), kResultFalse);
  EXPECT_EQ(ref->disconnect(ref.get(), ref.get()), kResultOk);
  auto msg = Ref<v3_message>::adopt(HostMessage::make()->iface());
  EXPECT_EQ(ref->notify(ref.get(), msg.get()), kResultFalse);
}

TEST(Texts, ReadString128) {
  // Builds a field of 128 units padded with zeros, the fixed form in which plug-ins hand over
  // names.
  auto field = [](std::u16string s) {
    std::vector<int16_t> f(128, 0);
    for (std::size_t k = 0; k < s.size() && k < 128; ++k) f[k] = static_cast<int16_t>(s[k]);
    return f;
  };
  struct Case {
    const char* what;
    std::vector<int16_t> units;
    std::size_t max;
    std::string want;
  };
  std::vector<int16_t> full(128, 'a');
  // The limit counts characters, not bytes: two of the accented letters take four bytes. Spaces go
  // first, since cutting "   Gain  " to 3 before trimming would leave nothing. A surrogate without
  // its partner becomes U+FFFD and the text after it is kept, while a proper pair becomes one
  // character of four bytes. Even with a limit of 200, reading ends after 128 units.
  const Case cases[] = {
      {"plain", field(u"Gain"), 128, "Gain"},
      {"trimmed before the cut", field(u"   Gain  "), 3, "Gai"},
      {"no zero unit reads all 128", full, 200, std::string(128, 'a')},
      {"lone high surrogate", field(u"a\xD800z"), 128, "a\xEF\xBF\xBDz"},
      {"lone low surrogate", field(u"\xDC00"), 128, "\xEF\xBF\xBD"},
      {"a pair", field(u"\xD83D\xDE00!"), 128, "\xF0\x9F\x98\x80!"},
      {"cut by characters", field(u"\u00e9\u00e9\u00e9"), 2, "\xC3\xA9\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_string128(c.units.data(), c.max), c.want) << c.what;
}

TEST(Texts, CStr) {
  // Reading ends at the zero, so 'x' and 'y' are left out, and the byte 0xff, which can't occur in
  // UTF-8, becomes U+FFFD.
  const char field[8] = {'A', 'u', 'd', '\xff', 'o', 0, 'x', 'y'};
  EXPECT_EQ(c_str(field, 8), "Aud\xEF\xBF\xBDo");
  const char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(c_str(full, 4), "abcd");
}

TEST(Texts, StrictBase64) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Padding must be complete and unused bits must be zero. In "AAE=" the E is 000100, whose last
  // two bits are spare and zero. In "AB==" the B is 000001: the byte takes its top two bits, and
  // the remaining 0001 isn't zero. Spaces, line ends and the URL alphabet's '-' are refused as
  // well.
  const Case cases[] = {
      {"", true},      {"AAEC", true},        {"AAE=", true},
      {"AA==", true},  {"AAE", false},        {"AA", false},
      {"AA=A", false}, {"AAE-", false},       {"AB==", false} /* trailing bits */,
      {"AA E", false}, {"AAECAw==\n", false},
  };
  for (const auto& c : cases) {
    auto r = decode(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) {
      // rfind from position 0 tests for a prefix; the reason in the brackets is left open.
      EXPECT_EQ(r.error().rfind("the saved settings are damaged (", 0), 0u) << r.error();
    }
  }
  // 0xfb and 0xff give the six-bit groups 62 and 63, so the text must contain '+' and '/', the two
  // characters in which base64 alphabets differ.
  const std::vector<std::uint8_t> bytes{0, 1, 2, 0xfb, 0xff};
  EXPECT_EQ(encode(bytes), "AAEC+/8=");
  EXPECT_EQ(decode(encode(bytes)).value(), bytes);
}

}  // namespace
}  // namespace plugin_host::vst3
