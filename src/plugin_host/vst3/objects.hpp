#pragma once
// The objects the host hands to plug-ins: the host application, connection proxies, messages
// and attribute lists, memory streams for settings, the component handler that receives
// edits, and the input parameter changes a plug-in reads while processing.
//
// Each is reference counted (the creator holds the first reference) and answers only FUnknown
// and its own interface.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "src/plugin_host/vst3/com.hpp"
#include "src/plugin_host/vst3/edit_queue.hpp"

namespace plugin_host::vst3 {

// The process's main thread: the only one on which messages travel and instances are made.
bool on_main_thread();

// Nanoseconds of the monotonic clock; never 0.
std::uint64_t now_ns();

// One for the process, never freed: it holds no data, and plug-ins that keep or drop one
// reference too many (some do) can then do no harm.
class HostApp {
 public:
  static constexpr const auto& kIid = v3_host_application_iid;
  static HostApp* shared();
  v3_funknown** context() { return as_iface<v3_funknown>(this); }

 private:
  HostApp();
  static uint32_t V3_API ref(void* self);
  static uint32_t V3_API unref(void* self);
  static v3_result V3_API query(void* self, const v3_tuid iid, void** obj);
  static v3_result V3_API get_name(void* self, v3_str_128 name);
  static v3_result V3_API create_instance(void* self, v3_tuid cid, v3_tuid iid, void** obj);
  const v3_host_application_cpp* vtbl_;
  std::atomic<uint32_t> refs_{1};
};

// Stands for one connection point towards another.
class Proxy {
 public:
  static constexpr const auto& kIid = v3_connection_point_iid;
  // Holds one reference of its own to `peer`.
  static Proxy* make(v3_connection_point** peer);
  v3_connection_point** iface() { return as_iface<v3_connection_point>(this); }

 private:
  friend struct Counted<Proxy>;
  explicit Proxy(v3_connection_point** peer);
  ~Proxy();
  static v3_result V3_API connect(void*, v3_connection_point**);
  static v3_result V3_API disconnect(void*, v3_connection_point**);
  static v3_result V3_API notify(void* self, v3_message** msg);
  const v3_connection_point_cpp* vtbl_;
  std::atomic<uint32_t> refs_{1};
  v3_connection_point** peer_;
};

using Attr = std::variant<std::int64_t, double, std::u16string, std::vector<std::uint8_t>>;

class HostAttributes {
 public:
  static constexpr const auto& kIid = v3_attribute_list_iid;
  static HostAttributes* make();
  v3_attribute_list** iface() { return as_iface<v3_attribute_list>(this); }

  // Stores under key, replacing any value of any kind; a null key drops the value.
  v3_result set(const char* key, Attr value);

 private:
  friend struct Counted<HostAttributes>;
  HostAttributes();
  static v3_result V3_API set_int(void*, const char*, int64_t);
  static v3_result V3_API get_int(void*, const char*, int64_t*);
  static v3_result V3_API set_float(void*, const char*, double);
  static v3_result V3_API get_float(void*, const char*, double*);
  static v3_result V3_API set_string(void*, const char*, const int16_t*);
  static v3_result V3_API get_string(void*, const char*, int16_t*, uint32_t);
  static v3_result V3_API set_binary(void*, const char*, const void*, uint32_t);
  static v3_result V3_API get_binary(void*, const char*, const void**, uint32_t*);
  const v3_attribute_list_cpp* vtbl_;
  std::atomic<uint32_t> refs_{1};
  std::mutex lock_;
  std::map<std::string, Attr> values_;
};

class HostMessage {
 public:
  static constexpr const auto& kIid = v3_message_iid;
  static HostMessage* make();
  v3_message** iface() { return as_iface<v3_message>(this); }

 private:
  friend struct Counted<HostMessage>;
  HostMessage();
  ~HostMessage();
  static const char* V3_API get_id(void*);
  static void V3_API set_id(void*, const char*);
  static v3_attribute_list** V3_API get_attributes(void*);
  const v3_message_cpp* vtbl_;
  std::atomic<uint32_t> refs_{1};
  std::mutex lock_;
  std::string id_;
  HostAttributes* attributes_ = nullptr;
};

// Settings bytes in memory, at most 16 MiB.
class MemStream {
 public:
  static constexpr const auto& kIid = v3_bstream_iid;
  static constexpr std::uint64_t kLimit = 16777216;
  static MemStream* make(std::vector<std::uint8_t> bytes = {});
  v3_bstream** iface() { return as_iface<v3_bstream>(this); }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::uint64_t position() const { return pos_; }
  bool overflowed() const { return overflow_; }

  static v3_result V3_API read(void*, void* buf, int32_t n, int32_t* got);
  static v3_result V3_API write(void*, void* buf, int32_t n, int32_t* put);
  static v3_result V3_API seek(void*, int64_t off, int32_t mode, int64_t* result);
  static v3_result V3_API tell(void*, int64_t* pos);

 private:
  friend struct Counted<MemStream>;
  explicit MemStream(std::vector<std::uint8_t> bytes);
  const v3_bstream_cpp* vtbl_;
  std::atomic<uint32_t> refs_{1};
  std::vector<std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
  bool overflow_ = false;
};

// What the component handler shares with the plug-in it serves and with the host.
struct HandlerCells {
  std::shared_ptr<std::atomic<bool>> latency_flag;
  std::shared_ptr<std::atomic<bool>> params_flag;
  std::shared_ptr<EditQueue> edits = std::make_shared<EditQueue>();
  std::shared_ptr<std::atomic<std::uint64_t>> touched =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> edited =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> values_changed =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

class Handler {
 public:
  static constexpr const auto& kIid = v3_component_handler_iid;
  static Handler* make(std::shared_ptr<std::atomic<bool>> latency_flag,
                       std::shared_ptr<std::atomic<bool>> params_flag);
  v3_component_handler** iface() { return as_iface<v3_component_handler>(this); }
  const HandlerCells& cells() const { return cells_; }

  static v3_result V3_API begin_edit(void*, v3_param_id);
  static v3_result V3_API perform_edit(void*, v3_param_id, double);
  static v3_result V3_API end_edit(void*, v3_param_id);
  static v3_result V3_API restart_component(void*, int32_t flags);

 private:
  friend struct Counted<Handler>;
  explicit Handler(HandlerCells cells);
  const v3_component_handler_cpp* vtbl_;
  std::atomic<uint32_t> refs_{1};
  HandlerCells cells_;
};

// One parameter's value for a cycle: always exactly one point, at offset 0.
class ValueQueue {
  // The function table comes first: the object's address is the interface pointer.
  const v3_param_value_queue_cpp* vtbl_;
  std::atomic<uint32_t> refs_{1};

 public:
  static constexpr const auto& kIid = v3_param_value_queue_iid;
  v3_param_value_queue** iface() { return as_iface<v3_param_value_queue>(this); }
  double value = 0;
  v3_param_id id = 0;

 private:
  friend struct Counted<ValueQueue>;
  friend class Changes;
  ValueQueue();
  static v3_param_id V3_API get_id(void*);
  static int32_t V3_API get_point_count(void*);
  static v3_result V3_API get_point(void*, int32_t idx, int32_t* offset, double* value);
  static v3_result V3_API add_point(void*, int32_t, double, int32_t*);
};

// The input parameter changes of one plug-in, made once at load and rewritten per cycle by
// the lane alone.
class Changes {
  const v3_param_changes_cpp* vtbl_;
  std::atomic<uint32_t> refs_{1};

 public:
  static constexpr const auto& kIid = v3_param_changes_iid;
  static constexpr int kQueues = 128;
  static Changes* make();
  v3_param_changes** iface() { return as_iface<v3_param_changes>(this); }

  ValueQueue& queue(int i) { return *queues_[static_cast<std::size_t>(i)]; }
  int32_t used = 0;
  std::uint32_t finished_generation = 0;

  static int32_t V3_API get_count(void*);
  static v3_param_value_queue** V3_API get_data(void*, int32_t idx);
  static v3_param_value_queue** V3_API add_data(void*, const v3_param_id*, int32_t*);

 private:
  friend struct Counted<Changes>;
  Changes();
  ~Changes();
  std::array<ValueQueue*, kQueues> queues_{};
};

// One parameter a plug-in changed while processing: its points are counted, the last value
// is what the host passes on.
class OutQueue {
  const v3_param_value_queue_cpp* vtbl_;
  std::atomic<uint32_t> refs_{1};

 public:
  static constexpr const auto& kIid = v3_param_value_queue_iid;
  v3_param_value_queue** iface() { return as_iface<v3_param_value_queue>(this); }
  v3_param_id id = 0;
  int32_t points = 0;
  int32_t offset = 0;
  double value = 0;

 private:
  friend struct Counted<OutQueue>;
  friend class OutChanges;
  OutQueue();
  static v3_param_id V3_API get_id(void*);
  static int32_t V3_API get_point_count(void*);
  static v3_result V3_API get_point(void*, int32_t idx, int32_t* offset, double* value);
  static v3_result V3_API add_point(void*, int32_t offset, double value, int32_t* idx);
};

// The output parameter changes one plug-in writes while processing (its meters, read-only
// values), made once at load and emptied by the lane before every call: nothing allocates.
class OutChanges {
  const v3_param_changes_cpp* vtbl_;
  std::atomic<uint32_t> refs_{1};

 public:
  static constexpr const auto& kIid = v3_param_changes_iid;
  static constexpr int kQueues = 128;
  static OutChanges* make();
  v3_param_changes** iface() { return as_iface<v3_param_changes>(this); }

  const OutQueue& queue(int i) const { return *queues_[static_cast<std::size_t>(i)]; }
  int32_t used = 0;

  static int32_t V3_API get_count(void*);
  static v3_param_value_queue** V3_API get_data(void*, int32_t idx);
  static v3_param_value_queue** V3_API add_data(void*, const v3_param_id*, int32_t*);

 private:
  friend struct Counted<OutChanges>;
  OutChanges();
  ~OutChanges();
  std::array<OutQueue*, kQueues> queues_{};
};

// An event list with no events: what a plug-in adds is dropped (the console sends no notes).
class NoEvents {
  const v3_event_list_cpp* vtbl_;
  std::atomic<uint32_t> refs_{1};

 public:
  static constexpr const auto& kIid = v3_event_list_iid;
  static NoEvents* make();
  v3_event_list** iface() { return as_iface<v3_event_list>(this); }

 private:
  friend struct Counted<NoEvents>;
  NoEvents();
  static uint32_t V3_API get_count(void*);
  static v3_result V3_API get_event(void*, int32_t, v3_event*);
  static v3_result V3_API add_event(void*, v3_event*);
};

}  // namespace plugin_host::vst3
