/*
 * Implements the host's side of the VST3 interfaces, as objects a plugin calls through C tables of
 * function pointers. Each constructor sets vtbl_ to a static table shared by its type, and the
 * callbacks cast self back to the object. HostApp counts its own references and lives as long as
 * the process; the other types take their counting from Counted. Messages and attribute lists are
 * made on the plugin's request, Handler turns edits and restart requests into shared flags and
 * time stamps, and Changes and OutChanges carry parameter values into and out of processing
 * through queues allocated up front.
 */
#include "src/plugin_host/vst3/objects.hpp"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "src/proto/records/chars.hpp"

namespace plugin_host::vst3 {

bool on_main_thread() {
  // On Linux the first thread's id equals the process id, so no id has to be stored at start-up.
  return ::syscall(SYS_gettid) == ::getpid();
}

std::uint64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ns =
      static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
  // A stamp is never 0, which leaves 0 free to be told apart from any real time. The clock is
  // monotonic, so setting the system time doesn't move it.
  return ns == 0 ? 1 : ns;
}

namespace {
template <class T>
constexpr v3_funknown funknown() {
  return {&Counted<T>::query, &Counted<T>::ref, &Counted<T>::unref};
}
}  // namespace

// ---- host application

HostApp::HostApp() {
  // self serves as both object and interface pointer, which works only while the table pointer
  // sits at the very start of the object.
  static const v3_host_application_cpp vtbl{{&query, &ref, &unref}, {&get_name, &create_instance}};
  vtbl_ = &vtbl;
}
HostApp* HostApp::shared() {
  // Made on first use and never deleted, so plugins may hold it until the process ends.
  static HostApp* app = new HostApp();
  return app;
}
uint32_t V3_API HostApp::ref(void* self) {
  return static_cast<HostApp*>(self)->refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}
// Never below the process's own reference.
uint32_t V3_API HostApp::unref(void* self) {
  auto& n = static_cast<HostApp*>(self)->refs_;
  // A failed exchange reloads now, and the loop tries again from the fresh count. From 2 the count
  // drops to 1 and 1 is returned; at 1 nothing is written and the answer is still 1.
  uint32_t now = n.load(std::memory_order_relaxed);
  while (now > 1 && !n.compare_exchange_weak(now, now - 1, std::memory_order_relaxed)) {
  }
  return now > 1 ? now - 1 : 1;
}
v3_result V3_API HostApp::query(void* self, const v3_tuid iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, kIid)) {
    // The reference is taken before the pointer is handed out, and it is the caller's to release.
    ref(self);
    *obj = self;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

v3_result V3_API HostApp::get_name(void*, v3_str_128 name) {
  static constexpr char16_t kName[] = u"Corvalune";
  // The array's size includes the closing zero, so the copy is terminated without a separate step.
  for (std::size_t i = 0; i < std::size(kName); ++i) name[i] = static_cast<int16_t>(kName[i]);
  return kResultOk;
}

// The class id alone picks the object; the interface id is ignored. Calls off the main thread are
// refused, with *obj already cleared, so a plugin that ignores the result finds null and not a
// stale pointer.
v3_result V3_API HostApp::create_instance(void*, v3_tuid cid, v3_tuid, void** obj) {
  if (!obj) return kInvalidArgument;
  *obj = nullptr;
  if (!on_main_thread()) return kResultFalse;
  if (v3_tuid_match(cid, v3_message_iid)) {
    *obj = HostMessage::make();
    return kResultOk;
  }
  if (v3_tuid_match(cid, v3_attribute_list_iid)) {
    *obj = HostAttributes::make();
    return kResultOk;
  }
  return kNoInterface;
}

// ---- connection proxy

Proxy::Proxy(v3_connection_point** peer) : peer_(peer) {
  static const v3_connection_point_cpp vtbl{funknown<Proxy>(), {&connect, &disconnect, &notify}};
  vtbl_ = &vtbl;
  // The proxy holds its own reference to the peer from here to its destructor, so the peer can't
  // vanish while messages still pass through.
  if (peer_) v3_cpp_obj_ref(peer_);
}
Proxy::~Proxy() {
  if (peer_) v3_cpp_obj_unref(peer_);
}
Proxy* Proxy::make(v3_connection_point** peer) {
  return new Proxy(peer);
}

// The peer is fixed at construction, so a plugin can't attach another one through the proxy.
v3_result V3_API Proxy::connect(void*, v3_connection_point**) {
  return kResultFalse;
}
v3_result V3_API Proxy::disconnect(void*, v3_connection_point**) {
  return kResultOk;
}
v3_result V3_API Proxy::notify(void* self, v3_message** msg) {
  auto* p = static_cast<Proxy*>(self);
  // A message sent from another thread is turned down, not queued, so the peer's notify runs only
  // on the main thread when reached this way.
  if (!on_main_thread() || !p->peer_) return kResultFalse;
  return v3_cpp_obj(p->peer_)->notify(p->peer_, msg);
}

// ---- attribute list

HostAttributes::HostAttributes() {
  static const v3_attribute_list_cpp vtbl{funknown<HostAttributes>(),
                                          {&set_int, &get_int, &set_float, &get_float, &set_string,
                                           &get_string, &set_binary, &get_binary}};
  vtbl_ = &vtbl;
}
HostAttributes* HostAttributes::make() {
  return new HostAttributes();
}

// All kinds share one map, so setting a key replaces its old value even if that had another type.
// Setters and getters convert the key alike, so bytes that aren't valid UTF-8 still find their
// entry.
v3_result HostAttributes::set(const char* key, Attr value) {
  if (!key) return kInvalidArgument;
  std::lock_guard g(lock_);
  values_[proto::utf8_lossy(key)] = std::move(value);
  return kResultOk;
}

namespace {
HostAttributes& attrs(void* self) {
  return *static_cast<HostAttributes*>(self);
}

// Looks up a key and copies its value out under the lock. A missing key and a value of another
// type give the same answer, and nothing is converted: an integer isn't readable as a float. A
// null out is allowed and just tests for presence.
template <class V>
v3_result get_kind(std::mutex& lock, std::map<std::string, Attr>& values, const char* key, V* out) {
  if (!key) return kResultFalse;
  std::lock_guard g(lock);
  auto it = values.find(proto::utf8_lossy(key));
  if (it == values.end()) return kResultFalse;
  const V* v = std::get_if<V>(&it->second);
  if (!v) return kResultFalse;
  if (out) *out = *v;
  return kResultOk;
}
}  // namespace

v3_result V3_API HostAttributes::set_int(void* self, const char* key, int64_t v) {
  return attrs(self).set(key, Attr{std::in_place_type<std::int64_t>, v});
}
v3_result V3_API HostAttributes::get_int(void* self, const char* key, int64_t* out) {
  auto& a = attrs(self);
  return get_kind<std::int64_t>(a.lock_, a.values_, key, out);
}
v3_result V3_API HostAttributes::set_float(void* self, const char* key, double v) {
  return attrs(self).set(key, Attr{std::in_place_type<double>, v});
}
v3_result V3_API HostAttributes::get_float(void* self, const char* key, double* out) {
  auto& a = attrs(self);
  return get_kind<double>(a.lock_, a.values_, key, out);
}
v3_result V3_API HostAttributes::set_string(void* self, const char* key, const int16_t* s) {
  if (!s) return kInvalidArgument;
  std::u16string units;
  // No length is passed, so the text must end in a zero unit; the zero itself isn't stored.
  for (const int16_t* p = s; *p != 0; ++p) units.push_back(static_cast<char16_t>(*p));
  return attrs(self).set(key, Attr{std::move(units)});
}
v3_result V3_API HostAttributes::get_string(void* self, const char* key, int16_t* dst,
                                            uint32_t size) {
  // Below 2 bytes not even the closing zero fits, and size / 2 - 1 further down would wrap around
  // to a huge count.
  if (!dst || size < 2) return kInvalidArgument;
  if (!key) return kResultFalse;
  auto& a = attrs(self);
  std::lock_guard g(a.lock_);
  auto it = a.values_.find(proto::utf8_lossy(key));
  if (it == a.values_.end()) return kResultFalse;
  const auto* s = std::get_if<std::u16string>(&it->second);
  if (!s) return kResultFalse;
  // size counts bytes and one 16-bit unit is kept for the zero. With size 8 at most 3 units are
  // copied; longer text is cut and still reported as success.
  const std::size_t n = std::min<std::size_t>(s->size(), size / 2 - 1);
  for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<int16_t>((*s)[i]);
  dst[n] = 0;
  return kResultOk;
}
v3_result V3_API HostAttributes::set_binary(void* self, const char* key, const void* data,
                                            uint32_t size) {
  // Null data is accepted with size 0 and stores an empty value, which a later get_binary finds as
  // present.
  if (!data && size > 0) return kInvalidArgument;
  const auto* b = static_cast<const std::uint8_t*>(data);
  return attrs(self).set(key, Attr{std::vector<std::uint8_t>(b, b + size)});
}
v3_result V3_API HostAttributes::get_binary(void* self, const char* key, const void** data,
                                            uint32_t* size) {
  if (!key) return kResultFalse;
  auto& a = attrs(self);
  std::lock_guard g(a.lock_);
  auto it = a.values_.find(proto::utf8_lossy(key));
  if (it == a.values_.end()) return kResultFalse;
  const auto* b = std::get_if<std::vector<std::uint8_t>>(&it->second);
  if (!b) return kResultFalse;
  // This hands out the stored bytes themselves, not a copy. The pointer holds until the key is set
  // again or the list is destroyed; the lock covers only the lookup.
  if (data) *data = b->data();
  if (size) *size = static_cast<uint32_t>(b->size());
  return kResultOk;
}

// ---- message

HostMessage::HostMessage() {
  static const v3_message_cpp vtbl{funknown<HostMessage>(), {&get_id, &set_id, &get_attributes}};
  vtbl_ = &vtbl;
}
HostMessage::~HostMessage() {
  // Released, not deleted: a plugin that took its own reference to the list may keep it after the
  // message is gone.
  if (attributes_) Counted<HostAttributes>::unref(attributes_);
}
HostMessage* HostMessage::make() {
  return new HostMessage();
}

const char* V3_API HostMessage::get_id(void* self) {
  auto* m = static_cast<HostMessage*>(self);
  std::lock_guard g(m->lock_);
  // The pointer belongs to the message and holds until the next set_id or the message's end.
  return m->id_.c_str();
}
void V3_API HostMessage::set_id(void* self, const char* id) {
  if (!id) return;
  auto* m = static_cast<HostMessage*>(self);
  std::lock_guard g(m->lock_);
  m->id_ = id;
}
v3_attribute_list** V3_API HostMessage::get_attributes(void* self) {
  auto* m = static_cast<HostMessage*>(self);
  std::lock_guard g(m->lock_);
  // The list is made at the first request, and later calls return the same one. The message keeps
  // the only reference taken here, so a caller that wants to hold the list longer must add its
  // own.
  if (!m->attributes_) m->attributes_ = HostAttributes::make();
  return m->attributes_->iface();
}

// ---- memory stream

MemStream::MemStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
  static const v3_bstream_cpp vtbl{funknown<MemStream>(), {&read, &write, &seek, &tell}};
  vtbl_ = &vtbl;
}
MemStream* MemStream::make(std::vector<std::uint8_t> bytes) {
  return new MemStream(std::move(bytes));
}

// Reads what is left, up to n. With 10 bytes, position 8 and n = 4 it copies 2 and reports 2. At
// the end it still succeeds with a count of 0, so callers must look at got.
v3_result V3_API MemStream::read(void* self, void* buf, int32_t n, int32_t* got) {
  if (!buf || n < 0) return kInvalidArgument;
  auto* s = static_cast<MemStream*>(self);
  const std::uint64_t len = s->bytes_.size();
  // seek may leave the position past the end; without this cap len - from would wrap around.
  const std::uint64_t from = std::min(s->pos_, len);
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), len - from);
  if (count) std::memcpy(buf, s->bytes_.data() + from, count);
  s->pos_ += count;
  if (got) *got = static_cast<int32_t>(count);
  return kResultOk;
}

// Writes all n bytes or none. Past kLimit nothing is stored, put says 0, and overflow_ stays set
// to show that the contents are incomplete.
v3_result V3_API MemStream::write(void* self, void* buf, int32_t n, int32_t* put) {
  if (n < 0 || !buf) return kInvalidArgument;
  auto* s = static_cast<MemStream*>(self);
  const std::uint64_t end = s->pos_ + static_cast<std::uint64_t>(n);
  if (end > kLimit || end < s->pos_) {
    s->overflow_ = true;
    if (put) *put = 0;
    return kOutOfMemory;
  }
  // Grows only when the write ends past the current size, so overwriting in the middle keeps the
  // tail. A gap left by seek is filled with zeros: size 4, position 10 and n = 2 give 12 bytes,
  // with 4 to 9 zero.
  if (end > s->bytes_.size()) s->bytes_.resize(end, 0);
  if (n) std::memcpy(s->bytes_.data() + s->pos_, buf, static_cast<std::size_t>(n));
  s->pos_ = end;
  if (put) *put = n;
  return kResultOk;
}

v3_result V3_API MemStream::seek(void* self, int64_t off, int32_t mode, int64_t* result) {
  auto* s = static_cast<MemStream*>(self);
  std::int64_t base = 0;
  switch (mode) {
    case V3_SEEK_SET:
      base = 0;
      break;
    case V3_SEEK_CUR:
      base = static_cast<std::int64_t>(s->pos_);
      break;
    case V3_SEEK_END:
      base = static_cast<std::int64_t>(s->bytes_.size());
      break;
    default:
      return kInvalidArgument;
  }
  std::int64_t pos = 0;
  // A sum that doesn't fit in 64 bits goes to the nearer extreme, and the clamp below brings it
  // into range.
  if (__builtin_add_overflow(base, off, &pos))
    pos = off > 0 ? std::numeric_limits<int64_t>::max() : 0;
  // The position stays within 0 and kLimit: from 3, an offset of -5 lands on 0. Going past the end
  // is allowed and leaves the size alone; result tells the plugin where it really landed.
  s->pos_ = pos < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(pos), kLimit);
  if (result) *result = static_cast<int64_t>(s->pos_);
  return kResultOk;
}

v3_result V3_API MemStream::tell(void* self, int64_t* pos) {
  if (!pos) return kInvalidArgument;
  *pos = static_cast<int64_t>(static_cast<MemStream*>(self)->pos_);
  return kResultOk;
}

// ---- component handler

Handler::Handler(HandlerCells cells) : cells_(std::move(cells)) {
  static const v3_component_handler_cpp vtbl{
      funknown<Handler>(), {&begin_edit, &perform_edit, &end_edit, &restart_component}};
  vtbl_ = &vtbl;
}
Handler* Handler::make(std::shared_ptr<std::atomic<bool>> latency_flag,
                       std::shared_ptr<std::atomic<bool>> params_flag) {
  HandlerCells c;
  c.latency_flag = std::move(latency_flag);
  c.params_flag = std::move(params_flag);
  return new Handler(std::move(c));
}

// Nothing is recorded at the start of a gesture; the first perform_edit is what marks the plugin
// as touched.
v3_result V3_API Handler::begin_edit(void*, v3_param_id) {
  return kResultOk;
}
v3_result V3_API Handler::perform_edit(void* self, v3_param_id id, double value) {
  auto& c = static_cast<Handler*>(self)->cells_;
  // The edit is queued before the stamp is set, so whoever sees the new time can already find the
  // value.
  c.edits->push_overwrite({id, value});
  c.touched->store(now_ns());
  return kResultOk;
}
v3_result V3_API Handler::end_edit(void* self, v3_param_id) {
  auto& c = static_cast<Handler*>(self)->cells_;
  // One clock reading serves both stamps, so right after a finished gesture touched and edited are
  // equal.
  const auto t = now_ns();
  c.touched->store(t);
  c.edited->store(t);
  return kResultOk;
}
// Only notes what the plugin asks for; nothing is restarted inside the call. Flags are bits and
// may arrive together, so each is tested on its own, and those not tested are accepted without
// effect.
v3_result V3_API Handler::restart_component(void* self, int32_t flags) {
  auto& c = static_cast<Handler*>(self)->cells_;
  if (flags & V3_RESTART_LATENCY_CHANGED) c.latency_flag->store(true);
  if (flags & (V3_RESTART_RELOAD_COMPONENT | V3_RESTART_PARAM_TITLES_CHANGED))
    c.params_flag->store(true);
  if (flags & V3_RESTART_PARAM_VALUES_CHANGED) {
    const auto t = now_ns();
    c.touched->store(t);
    c.values_changed->store(t);
  }
  return kResultOk;
}

// ---- parameter changes

ValueQueue::ValueQueue() {
  static const v3_param_value_queue_cpp vtbl{funknown<ValueQueue>(),
                                             {&get_id, &get_point_count, &get_point, &add_point}};
  vtbl_ = &vtbl;
}
v3_param_id V3_API ValueQueue::get_id(void* self) {
  return static_cast<ValueQueue*>(self)->id;
}
// A queue carries exactly one value per parameter, placed at the first sample of the block, so
// there is no ramp within a block.
int32_t V3_API ValueQueue::get_point_count(void*) {
  return 1;
}
v3_result V3_API ValueQueue::get_point(void* self, int32_t idx, int32_t* offset, double* value) {
  if (idx != 0 || !offset || !value) return kInvalidArgument;
  *offset = 0;
  *value = static_cast<ValueQueue*>(self)->value;
  return kResultOk;
}
// Refused because this side is input to the plugin: only the host fills it.
v3_result V3_API ValueQueue::add_point(void*, int32_t, double, int32_t*) {
  return kResultFalse;
}

Changes::Changes() {
  static const v3_param_changes_cpp vtbl{funknown<Changes>(), {&get_count, &get_data, &add_data}};
  vtbl_ = &vtbl;
  // All queues are allocated here, so handing changes to the plugin later needs no memory
  // allocation.
  for (auto& q : queues_) q = new ValueQueue();
}
Changes::~Changes() {
  for (auto* q : queues_) Counted<ValueQueue>::unref(q);
}
Changes* Changes::make() {
  return new Changes();
}

int32_t V3_API Changes::get_count(void* self) {
  return static_cast<Changes*>(self)->used;
}
v3_param_value_queue** V3_API Changes::get_data(void* self, int32_t idx) {
  auto* c = static_cast<Changes*>(self);
  // used says how many queues are filled for this call. The second bound keeps the index inside
  // queues_ even if used were larger.
  if (idx < 0 || idx >= c->used || idx >= kQueues) return nullptr;
  return c->queues_[static_cast<std::size_t>(idx)]->iface();
}
v3_param_value_queue** V3_API Changes::add_data(void*, const v3_param_id*, int32_t* idx) {
  if (idx) *idx = 0;
  return nullptr;
}

OutQueue::OutQueue() {
  static const v3_param_value_queue_cpp vtbl{funknown<OutQueue>(),
                                             {&get_id, &get_point_count, &get_point, &add_point}};
  vtbl_ = &vtbl;
}
v3_param_id V3_API OutQueue::get_id(void* self) {
  return static_cast<OutQueue*>(self)->id;
}
int32_t V3_API OutQueue::get_point_count(void* self) {
  return static_cast<OutQueue*>(self)->points;
}
v3_result V3_API OutQueue::get_point(void* self, int32_t idx, int32_t* offset, double* value) {
  auto* q = static_cast<OutQueue*>(self);
  if (idx < 0 || idx >= q->points || !offset || !value) return kInvalidArgument;
  *offset = q->offset;
  *value = q->value;
  return kResultOk;
}
// Counts every point but keeps just the last one added. After (0, 0.2) and (64, 0.7) the count is
// 2, and get_point answers (64, 0.7) for both index 0 and 1.
v3_result V3_API OutQueue::add_point(void* self, int32_t offset, double value, int32_t* idx) {
  auto* q = static_cast<OutQueue*>(self);
  if (idx) *idx = q->points;
  ++q->points;
  q->offset = offset;
  q->value = value;
  return kResultOk;
}

OutChanges::OutChanges() {
  static const v3_param_changes_cpp vtbl{funknown<OutChanges>(),
                                         {&get_count, &get_data, &add_data}};
  vtbl_ = &vtbl;
  for (auto& q : queues_) q = new OutQueue();
}
OutChanges::~OutChanges() {
  for (auto* q : queues_) Counted<OutQueue>::unref(q);
}
OutChanges* OutChanges::make() {
  return new OutChanges();
}
int32_t V3_API OutChanges::get_count(void* self) {
  return static_cast<OutChanges*>(self)->used;
}
v3_param_value_queue** V3_API OutChanges::get_data(void* self, int32_t idx) {
  auto* c = static_cast<OutChanges*>(self);
  if (idx < 0 || idx >= c->used) return nullptr;
  return c->queues_[static_cast<std::size_t>(idx)]->iface();
}
// Gives the plugin the queue for a parameter, reusing the one already open for that id, so a
// parameter appears once per list. A new id takes the next free queue; with none left the answer
// is null and idx is untouched.
v3_param_value_queue** V3_API OutChanges::add_data(void* self, const v3_param_id* id,
                                                   int32_t* idx) {
  auto* c = static_cast<OutChanges*>(self);
  if (!id) return nullptr;
  for (int32_t i = 0; i < c->used; ++i)
    if (c->queues_[static_cast<std::size_t>(i)]->id == *id) {
      if (idx) *idx = i;
      return c->queues_[static_cast<std::size_t>(i)]->iface();
    }
  if (c->used >= kQueues) return nullptr;  // more parameters in one call than kept
  auto* q = c->queues_[static_cast<std::size_t>(c->used)];
  q->id = *id;
  // Queues are reused between calls, so an old count must go. Offset and value can stay, since
  // get_point refuses until a point is added.
  q->points = 0;
  if (idx) *idx = c->used;
  ++c->used;
  return q->iface();
}

// Stands in where an event list is expected: it reads as empty.
NoEvents::NoEvents() {
  static const v3_event_list_cpp vtbl{funknown<NoEvents>(), {&get_count, &get_event, &add_event}};
  vtbl_ = &vtbl;
}
NoEvents* NoEvents::make() {
  return new NoEvents();
}
uint32_t V3_API NoEvents::get_count(void*) {
  return 0;
}
v3_result V3_API NoEvents::get_event(void*, int32_t, v3_event*) {
  return kResultFalse;
}
// Events the plugin sends are accepted and dropped, so it sees no error for output that nobody
// uses.
v3_result V3_API NoEvents::add_event(void*, v3_event*) {
  return kResultOk;
}

}  // namespace plugin_host::vst3
