// The test plug-ins' factory, component, processor and controller. Interfaces of one object
// are pointer-sized slots in it; a function finds its object from the slot it was called on.

#include "test-plugins/base/plugin.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "third_party/travesty/audio_processor.h"
#include "third_party/travesty/component.h"
#include "third_party/travesty/edit_controller.h"
#include "third_party/travesty/factory.h"
#include "third_party/travesty/message.h"

// Turns each row of cv_classes into a loadable VST3 plug-in whose ClassDesc switches decide how it
// behaves, from its parameter list to refusing, hanging or crashing at a chosen call. The host
// gets a factory from GetPluginFactory, and f_create builds either a Component or, for the id that
// c_controller_id hands out, a separate Controller. Both kinds carry a CtlState, so one set of
// controller templates serves either, and settings pass between the two as a tagged byte stream.
// Along the way calls and parameter points go into process-wide logs, which the exported cv_
// functions read and clear. An object lives until its last reference is dropped, and that step
// also takes it off the list of live program controllers.
#define CV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using cvtest::ClassDesc;
using cvtest::Ctl;

constexpr v3_result kOk = V3_OK, kFalse = V3_FALSE;

// What the host called, in order, for tests to read through `cv_events`.
std::string& events() {
  static std::string e;
  return e;
}
// Each word is followed by a space, so an activation and a start read back as "active:1
// processing:1 ".
void note(const char* what) {
  events() += what;
  events() += ' ';
}

// The id is 'C', 'V', the kind, the class index and twelve zero bytes. Kind 'T' names a component
// and 'C' its separate controller, so class 3 has two ids that differ only in byte 2. The index is
// stored in one byte.
void class_id(v3_tuid out, int index, char kind) {
  std::memset(out, 0, 16);
  out[0] = 'C';
  out[1] = 'V';
  out[2] = static_cast<uint8_t>(kind);
  out[3] = static_cast<uint8_t>(index);
}

// Rebuilds the full id from byte 3 and compares all 16 bytes, so an id with the right prefix but
// anything other than zeros behind it gives -1. The range check comes first, because callers use
// the result to index cv_classes.
int index_of(const v3_tuid id, char kind) {
  if (id[0] != 'C' || id[1] != 'V' || id[2] != kind || id[3] >= cv_class_count) return -1;
  v3_tuid want;
  class_id(want, id[3], kind);
  return std::memcmp(want, id, 16) == 0 ? id[3] : -1;
}

template <class T, int Slot>
T* me(void* self) {
  // An interface pointer is the address of one vtable field. Stepping back Slot pointers reaches
  // the start of the object: slot 2 of a Component is conn_vt, two pointers after comp_vt. This
  // holds only while the vtable pointers are the first members, in slot order.
  return reinterpret_cast<T*>(static_cast<char*>(self) - Slot * sizeof(void*));
}

// Both objects carry their state here: the gain parameter, the latency and a controller value.
struct Shared {
  double gain = 0.5;  // normalized; linear gain is twice it
  double latency_norm = 0;
  std::uint32_t latency = 0;
  float ui = 0;  // only in the controller's own settings
  // Parameters 1 and up when the class has `params`.
  std::vector<double> extra = std::vector<double>(cvtest::kMaxParams, 0.0);
};

// The parameter points each `process` call received, for tests to read through `cv_points`:
// "id=value" pairs, each call ended by ";".
std::mutex& points_lock() {
  // Guards point_log, which p_process appends to while the exported functions copy or clear it.
  static std::mutex m;
  return m;
}
std::string& point_log() {
  static std::string p;
  return p;
}

int& text_units() {
  // Stays -1 until a controller has read a text, which tells "none yet" from an empty text of
  // length 0.
  static int n = -1;
  return n;
}

// Parameter 0 is the gain and is stored apart, so a class with 5 parameters has 4 extra values. A
// class with one parameter or none has no extra values, and the cap keeps the count inside
// Shared::extra.
int extra_count(const ClassDesc& d) {
  return d.params > 1 ? std::min(d.params, cvtest::kMaxParams) - 1 : 0;
}
// The extra values follow the gain in both settings streams.
void write_extra(v3_bstream** s, const ClassDesc& d, const Shared& sh);
// False also means that the class has no extra values, not just that the stream was too short.
bool read_extra(v3_bstream** s, const ClassDesc& d, Shared& sh);

void write_all(v3_bstream** s, const void* data, int32_t n) {
  int32_t put = 0;
  // The stream's write takes a pointer to non-const data, hence the cast.
  v3_cpp_obj(s)->write(s, const_cast<void*>(data), n, &put);
}
// A short read counts as failure, so callers can treat true as "all n bytes are there".
bool read_all(v3_bstream** s, void* data, int32_t n) {
  int32_t got = 0;
  return v3_cpp_obj(s)->read(s, data, n, &got) == kOk && got == n;
}

// Burns processor time instead of sleeping, so the delay shows up as load on the calling thread.
// The nanosecond difference may be negative: from 1 s 900 ms to 2 s 100 ms it is 1 - 0.8 = 0.2 s,
// which is right once the two parts are added.
void spin_for(double seconds) {
  timespec t0{}, t{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  do {
    clock_gettime(CLOCK_MONOTONIC, &t);
  } while ((t.tv_sec - t0.tv_sec) + (t.tv_nsec - t0.tv_nsec) * 1e-9 < seconds);
}

// ---- controller (separate or the component's own)

struct Controller;
struct Component;

// The controller side of an object, embedded in both Component and Controller. The desc pointer
// refers to a row of cv_classes and is not owned; the handler and the peer are held by reference.
struct CtlState {
  const ClassDesc* desc;
  Shared s;
  v3_component_handler** handler = nullptr;
  v3_connection_point** peer = nullptr;
};

// The program list and the texts of the choice parameters (classes with `programs`).
namespace prog = cvtest::prog;

// The tens digit picks the adjective and the units digit the noun, so 37 is "Soft Organ". The
// tables cover 0 to 99, so prog::kCount must not exceed 100. The clamp lets callers pass a step
// from a longer parameter.
std::string program_name(long k) {
  static const char* const kAdjectives[] = {"Warm", "Bright", "Dark",   "Soft",   "Wide",
                                            "Deep", "Airy",   "Glassy", "Hollow", "Round"};
  static const char* const kNouns[] = {"Pad",     "Lead",  "Bass",  "Keys", "Pluck",
                                       "Strings", "Choir", "Organ", "Bell", "Drone"};
  k = std::clamp<long>(k, 0, prog::kCount - 1);
  return std::string(kAdjectives[k / 10]) + " " + kNouns[k % 10];
}
// Maps a normalized value to the nearest of steps + 1 positions: 0.5 with 40 steps gives 20.
// Values outside 0 to 1 land on the first or last position.
long step_of(double v, int steps) {
  return std::lround(std::clamp(v, 0.0, 1.0) * steps);
}

// A program sets the program parameter and the two parameters it owns.
void apply_program(Shared& s, double v) {
  // The share is taken from the rounded program index, so all values that name the same program
  // set the two owned parameters alike. The program parameter itself keeps v as it was given.
  const double share = static_cast<double>(step_of(v, prog::kCount - 1)) / (prog::kCount - 1);
  s.extra[prog::kProgram] = v;
  s.extra[prog::kFirstSet] = share;
  s.extra[prog::kSecondSet] = 1.0 - share;
}

// Copies at most 127 characters, which leaves room for the terminating zero in the 128-unit
// buffer. Each byte becomes one unit, so this suits ASCII text only.
void put_title(v3_str_128 out, const std::string& t) {
  std::size_t k = 0;
  for (; k < t.size() && k < 127; ++k) out[k] = static_cast<int16_t>(t[k]);
  out[k] = 0;
}

// Fills all but the id, and expects the caller to have zeroed the struct. False leaves it
// untouched, and get_param_info then goes on to the generic description.
bool choice_info(int32_t i, v3_param_info* info) {
  struct Row {
    int id;
    const char* title;
    const char* units;
    int32_t steps;
    bool program;
  };
  // A step count of n means n + 1 values, so 40 steps are 41 choices. Three rows share the title
  // "Preset" and are told apart by their units or by the texts that choice_text gives them.
  static constexpr Row kRows[] = {
      {prog::kProgram, "Program", "", prog::kCount - 1, true},
      {prog::kBank, "Bank", "", 40, false},
      {prog::kPreset, "Preset", "", 40, false},
      {prog::kPresetUnits, "Preset", "slot", 40, false},
      {prog::kPresetNamed, "Preset", "slot", 40, false},
      {prog::kCutoff, "Cutoff", "", 100, false},
      {prog::kPatch, "Patch", "", 200, true},
  };
  for (const Row& r : kRows) {
    if (r.id != i) continue;
    put_title(info->title, r.title);
    put_title(info->units, r.units);
    info->step_count = r.steps;
    info->flags = V3_PARAM_CAN_AUTOMATE;
    if (r.program) info->flags |= V3_PARAM_IS_LIST | V3_PARAM_PROGRAM_CHANGE;
    return true;
  }
  return false;
}

// The text of a choice parameter's value; none for the other parameters.
std::optional<std::string> choice_text(int id, double v) {
  switch (id) {
    case prog::kProgram:
      return program_name(step_of(v, prog::kCount - 1));
    case prog::kBank:
    case prog::kPreset:
    case prog::kPresetUnits:
      // The text counts from 1 while the steps count from 0: a value of 0.5 is step 20 and reads
      // "21".
      return std::to_string(step_of(v, 40) + 1);
    case prog::kPresetNamed:
      // A step past the last program takes the last program's name, because program_name clamps
      // it.
      return program_name(step_of(v, 40));
    case prog::kCutoff: {
      // 20 Hz to 20 kHz on a logarithmic scale.
      const double hz = 20.0 * std::pow(1000.0, static_cast<double>(step_of(v, 100)) / 100);
      char b[32];
      if (hz < 1000)
        std::snprintf(b, sizeof b, "%.0f Hz", hz);
      else
        std::snprintf(b, sizeof b, "%.1f kHz", hz / 1000);
      return std::string(b);
    }
    case prog::kPatch:
      return "Patch " + std::to_string(step_of(v, 200) + 1);
    default:
      return std::nullopt;
  }
}

// Controllers of classes with programs, for a program chosen inside the plug-in.
std::mutex& programs_lock() {
  // Guards the list in with_programs, for adding, removing and walking it.
  static std::mutex m;
  return m;
}
std::vector<CtlState*>& with_programs() {
  // Holds plain pointers without a reference. An entry is therefore valid only because drop_ref
  // removes it before the object is deleted.
  static std::vector<CtlState*> v;
  return v;
}
// Erasing a pointer that is not in the list does nothing, so drop_ref can call this for objects of
// any class.
void forget_programs(CtlState* c) {
  std::lock_guard l(programs_lock());
  std::erase(with_programs(), c);
}

// Chooses a program on a controller and tells its host the values moved.
void choose_program(CtlState& c, double v) {
  // The new values must be in place before the host is told, since it may ask for them through
  // get_norm while restart_component is still running.
  apply_program(c.s, v);
  if (c.handler)
    v3_cpp_obj(c.handler)->restart_component(c.handler, V3_RESTART_PARAM_VALUES_CHANGED);
}

int32_t param_count(const CtlState& c) {
  // A class with a parameter count ignores latency_param; the latency parameter exists only beside
  // a lone gain.
  if (c.desc->params > 0) return std::min(c.desc->params, cvtest::kMaxParams);
  return c.desc->latency_param ? 2 : 1;
}

v3_result get_param_info(const CtlState& c, int32_t i, v3_param_info* info) {
  if (i < 0 || i >= param_count(c) || !info) return kFalse;
  // The branches below set only the fields that differ from zero, so the clearing has to come
  // first.
  std::memset(info, 0, sizeof *info);
  if (c.desc->programs && choice_info(i, info)) {
    info->param_id = static_cast<v3_param_id>(i);
    return kOk;
  }
  if (c.desc->params > 0 && i > 0) {
    // Titles are generated from the index, as in "P7". Index 0 does not come this way and is
    // described as "Gain" further down.
    const std::string title = "P" + std::to_string(i);
    for (std::size_t k = 0; k < title.size(); ++k) info->title[k] = title[k];
    info->param_id = static_cast<v3_param_id>(i);
    const ClassDesc& d = *c.desc;
    info->flags = V3_PARAM_CAN_AUTOMATE;
    // With listed_every at 4, parameters 4 and 8 stay visible while 5, 6 and 7 are hidden.
    if (d.listed_every > 1 && i % d.listed_every != 0) info->flags |= V3_PARAM_IS_HIDDEN;
    // Four steps make five values: 0, 0.25, 0.5, 0.75 and 1.
    if (i == d.stepped_id) info->step_count = 4;
    if (i == d.hidden_id) info->flags |= V3_PARAM_IS_HIDDEN;
    if (i == d.bypass_id) info->flags |= V3_PARAM_IS_BYPASS;
    // Assigns instead of adding, so a read-only parameter loses the automation, hidden and bypass
    // flags set above. This line has to stay last.
    if (i == d.read_only_id) info->flags = V3_PARAM_READ_ONLY;
    return kOk;
  }
  const char16_t* title = i == 0 ? u"Gain" : u"Latency";
  for (int k = 0; title[k]; ++k) info->title[k] = static_cast<int16_t>(title[k]);
  info->param_id = static_cast<v3_param_id>(i);
  // 0.5 normalized is a linear gain of 1, the same start value as Shared::gain.
  info->default_normalised_value = i == 0 ? 0.5 : 0;
  info->flags = V3_PARAM_CAN_AUTOMATE;
  return kOk;
}

// ---- component

struct Component {
  // The four vtable pointers are slots 0 to 3, and the functions behind each are instantiated with
  // that number. Moving them, or putting a member in front, makes me() compute a wrong object
  // address.
  const v3_component_cpp* comp_vt;
  const v3_audio_processor_cpp* proc_vt;
  const v3_connection_point_cpp* conn_vt;
  const v3_edit_controller_cpp* ctl_vt;
  // Starts at 1, the reference that f_create hands to its caller.
  std::atomic<uint32_t> refs{1};
  int index;
  const ClassDesc* desc;
  CtlState ctl;  // used when the component is its own controller
  // The processor's own values. For a class that is its own controller, the gain that is played
  // and saved comes from ctl.s instead.
  Shared s;
  // One bit for each speaker, so the number of set bits is the channel count.
  v3_speaker_arrangement in_arr = 0, out_arr = 0;
  double rate = 48000;
  std::uint64_t processed = 0;  // frames this instance has played
  v3_connection_point** peer = nullptr;
};

struct Controller {
  // Slots 0 and 1 of the controller; the order is bound to the template arguments used for kCtlVt
  // and kCtlConnVt.
  const v3_edit_controller_cpp* ctl_vt;
  const v3_connection_point_cpp* conn_vt;
  std::atomic<uint32_t> refs{1};
  CtlState ctl;
};

v3_speaker_arrangement arrangement_of(std::uint32_t channels) {
  if (channels == 1) return V3_SPEAKER_M;
  if (channels == 2) return V3_SPEAKER_L | V3_SPEAKER_R;
  // Sets the lowest bits, one for each channel: 6 channels give binary 111111. c_bus_info gets the
  // count back with popcount.
  return (1u << channels) - 1;
}

// FUnknown for each slot of each object.
template <class T>
uint32_t add_ref(T* t) {
  return ++t->refs;
}
template <class T>
uint32_t drop_ref(T* t) {
  // The decremented value is kept in a local, because the object may be gone by the time it is
  // returned.
  const uint32_t left = --t->refs;
  if (left == 0) {
    // Comes before the delete, so that cv_choose_program cannot reach a controller that no longer
    // exists.
    forget_programs(&t->ctl);
    if (t->ctl.handler) v3_cpp_obj_unref(t->ctl.handler);
    note(std::is_same_v<T, Component> ? "free:comp" : "free:ctl");
    delete t;
  }
  return left;
}

// Returns the address of a vtable field, which is what a host uses as an interface pointer, or
// null if this class does not offer the interface. It takes no reference: comp_query adds one,
// while f_create passes on the initial one.
void* comp_iface(Component* c, const v3_tuid iid) {
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_base_iid) ||
      v3_tuid_match(iid, v3_component_iid))
    return &c->comp_vt;
  if (v3_tuid_match(iid, v3_audio_processor_iid))
    return c->desc->no_processor ? nullptr : &c->proc_vt;
  if (v3_tuid_match(iid, v3_connection_point_iid))
    return c->desc->controller == Ctl::Separate ? &c->conn_vt : nullptr;
  if (v3_tuid_match(iid, v3_edit_controller_iid))
    return c->desc->controller == Ctl::Same ? &c->ctl_vt : nullptr;
  return nullptr;
}

// One instance exists for each slot, so a host can ask any interface of the object for any other.
// All of them share one reference count, and a refused request leaves null in obj.
template <int Slot>
v3_result V3_API comp_query(void* self, const v3_tuid iid, void** obj) {
  auto* c = me<Component, Slot>(self);
  void* p = comp_iface(c, iid);
  *obj = p;
  if (!p) return V3_NO_INTERFACE;
  add_ref(c);
  return kOk;
}
template <int Slot>
uint32_t V3_API comp_ref(void* self) {
  return add_ref(me<Component, Slot>(self));
}
template <int Slot>
uint32_t V3_API comp_unref(void* self) {
  return drop_ref(me<Component, Slot>(self));
}
template <int Slot>
constexpr v3_funknown comp_unknown() {
  return {&comp_query<Slot>, &comp_ref<Slot>, &comp_unref<Slot>};
}

// The edit controller, on a CtlState found through the slot.
template <class T, int Slot>
CtlState& cs(void* self) {
  return me<T, Slot>(self)->ctl;
}

// The controller's functions, written once for both owners: T is Component with slot 3 or
// Controller with slot 0. Everything goes through the CtlState that cs() finds, except the
// latency, which lives in the Component.
template <class T, int Slot>
struct CtlFns {
  static v3_result V3_API initialize(void*, v3_funknown**) { return kOk; }
  static v3_result V3_API terminate(void*) {
    note("terminate:ctl");
    return kOk;
  }
  static v3_result V3_API set_component_state(void* self, v3_bstream** s) {
    char magic[4];
    float g = 0;
    // The stream is "CVG1", a 4-byte float gain and then the extra values as doubles. Tag and gain
    // are read into locals, so a stream with a wrong tag or a missing gain changes nothing.
    if (!read_all(s, magic, 4) || std::memcmp(magic, "CVG1", 4) != 0 || !read_all(s, &g, 4))
      return kFalse;
    auto& c = cs<T, Slot>(self);
    c.s.gain = g;
    // The result is not checked: a stream that ends after the gain is accepted too.
    read_extra(s, *c.desc, c.s);
    return kOk;
  }
  static v3_result V3_API set_state(void* self, v3_bstream** s) {
    auto& c = cs<T, Slot>(self);
    if (c.desc->controller_refuses_state) return kFalse;
    char magic[4];
    float ui = 0;
    // The controller's own settings carry a different tag, "CVC1", so a component stream passed
    // here by mistake is refused.
    if (!read_all(s, magic, 4) || std::memcmp(magic, "CVC1", 4) != 0 || !read_all(s, &ui, 4))
      return kFalse;
    c.s.ui = ui;
    return kOk;
  }
  static v3_result V3_API get_state(void* self, v3_bstream** s) {
    auto& c = cs<T, Slot>(self);
    if (c.desc->controller == Ctl::Same) return kOk;  // nothing of its own
    write_all(s, "CVC1", 4);
    write_all(s, &c.s.ui, 4);
    return kOk;
  }
  static int32_t V3_API count(void* self) { return param_count(cs<T, Slot>(self)); }
  static v3_result V3_API info(void* self, int32_t i, v3_param_info* out) {
    return get_param_info(cs<T, Slot>(self), i, out);
  }
  static v3_result V3_API to_string(void* self, v3_param_id id, double v, v3_str_128 out) {
    // A class with neither choice texts nor a parameter count reports success with this empty
    // text.
    out[0] = 0;
    const ClassDesc& d = *cs<T, Slot>(self).desc;
    if (d.programs) {
      if (auto t = choice_text(static_cast<int>(id), v)) {
        put_title(out, *t);
        return kOk;
      }
    }
    if (d.params > 0) {
      // Two decimals, so 0.5 reads "0.50".
      char b[32];
      std::snprintf(b, sizeof b, "%.2f", v);
      int k = 0;
      for (; b[k]; ++k) out[k] = b[k];
      out[k] = 0;
    }
    return kOk;
  }
  // Reads a leading number; notes how many units came before the terminating zero.
  static v3_result V3_API from_string(void* self, v3_param_id, int16_t* in, double* v) {
    if (cs<T, Slot>(self).desc->params <= 0 || !in || !v) return kFalse;
    std::string ascii;
    int n = 0;
    while (in[n]) {
      // Units outside ASCII become '?', which stops the number parser there but keeps one
      // character for each unit. "0.5" followed by an accented letter parses as 0.5 with a length
      // of 4.
      ascii += in[n] > 0 && in[n] < 128 ? static_cast<char>(in[n]) : '?';
      ++n;
    }
    // Stored before parsing, so the length is known even when the text holds no number.
    text_units() = n;
    char* end = nullptr;
    const double d = std::strtod(ascii.c_str(), &end);
    if (end == ascii.c_str()) return kFalse;
    *v = d;
    return kOk;
  }
  // Plain and normalized values are the same here, so neither direction converts anything.
  static double V3_API to_plain(void*, v3_param_id, double v) { return v; }
  static double V3_API to_norm(void*, v3_param_id, double v) { return v; }
  static double V3_API get_norm(void* self, v3_param_id id) {
    auto& c = cs<T, Slot>(self);
    // With a parameter count, id 0 and ids beyond the storage both give the gain. Without one,
    // every id other than 0 gives the latency value.
    if (c.desc->params > 0) return id < static_cast<v3_param_id>(cvtest::kMaxParams) && id != 0 ? c.s.extra[id] : c.s.gain;
    return id == 0 ? c.s.gain : c.s.latency_norm;
  }
  static v3_result V3_API set_norm(void* self, v3_param_id id, double v) {
    auto& c = cs<T, Slot>(self);
    if (id == 0) c.s.gain = v;
    if (c.desc->params > 0) {
      if (id > 0 && id < static_cast<v3_param_id>(cvtest::kMaxParams)) c.s.extra[id] = v;
      // Goes on to set the two parameters the program owns and notifies the host, which a plain
      // store would not do.
      if (c.desc->programs && id == static_cast<v3_param_id>(prog::kProgram))
        choose_program(c, v);
      return kOk;
    }
    if (id == 1 && c.desc->latency_param) {
      c.s.latency_norm = v;
      // Only Component has the member s, so this must be a compile-time branch for the Controller
      // instance to build.
      if constexpr (std::is_same_v<T, Component>) {
        auto* comp = me<T, Slot>(self);
        // Full scale is 4800 samples, so 0.1 gives 480. It is stored before the host is notified,
        // because the host answers by asking p_latency.
        comp->s.latency = static_cast<std::uint32_t>(std::lround(v * 4800));
      }
      if (c.handler)
        v3_cpp_obj(c.handler)->restart_component(c.handler, V3_RESTART_LATENCY_CHANGED);
    }
    return kOk;
  }
  static v3_result V3_API set_handler(void* self, v3_component_handler** h) {
    auto& c = cs<T, Slot>(self);
    // The new handler is referenced before the old one is released; setting the same handler again
    // could otherwise drop its last reference. A null handler just clears the field.
    if (h) v3_cpp_obj_ref(h);
    if (c.handler) v3_cpp_obj_unref(c.handler);
    c.handler = h;
    return kOk;
  }
  // Called by the view for a user's change. The value is stored first, so a host that reads it
  // back during the edit sees the new one, and then reported as one complete begin, perform and
  // end gesture.
  static void view_edit(void* self, std::uint32_t id, double v) {
    set_norm(self, id, v);
    auto& c = cs<T, Slot>(self);
    if (!c.handler) return;
    auto* h = v3_cpp_obj(c.handler);
    h->begin_edit(c.handler, id);
    h->perform_edit(c.handler, id, v);
    h->end_edit(c.handler, id);
  }
  static double view_value(void* self, std::uint32_t id) { return get_norm(self, id); }
  static v3_plugin_view** V3_API create_view(void* self, const char* name) {
    if (!cv_make_view || !name || std::strcmp(name, "editor") != 0) return nullptr;
    // The view gets self, which is this slot's pointer, together with functions of the same
    // instantiation. The three belong together, as functions for another slot would look for the
    // object at a wrong address.
    return static_cast<v3_plugin_view**>(
        cv_make_view(*cs<T, Slot>(self).desc, cvtest::ViewHost{self, &view_edit, &view_value}));
  }
  static constexpr v3_edit_controller_cpp table(v3_funknown unknown) {
    return {unknown,
            {&initialize, &terminate},
            {&set_component_state, &set_state, &get_state, &count, &info, &to_string, &from_string,
             &to_plain, &to_norm, &get_norm, &set_norm, &set_handler, &create_view}};
  }
};

// IComponent
Component* cp(void* self) {
  return me<Component, 0>(self);
}

v3_result V3_API c_initialize(void* self, v3_funknown**) {
  return cp(self)->desc->no_initialize ? kFalse : kOk;
}
v3_result V3_API c_terminate(void*) {
  note("terminate:comp");
  return kOk;
}
v3_result V3_API c_controller_id(void* self, v3_tuid id) {
  auto* c = cp(self);
  // The separate controller has the same index under kind 'C'. The factory's class list does not
  // show that id, so the host learns it here and passes it back to f_create.
  if (c->desc->controller == Ctl::Separate) {
    class_id(id, c->index, 'C');
    return kOk;
  }
  if (c->desc->controller == Ctl::Same) {
    class_id(id, c->index, 'T');
    return kOk;
  }
  return kFalse;
}
v3_result V3_API c_io_mode(void*, int32_t) {
  return kOk;
}
// One audio bus in each direction and no event buses; a class with no_input has only the output.
int32_t V3_API c_bus_count(void* self, int32_t type, int32_t dir) {
  if (type != V3_AUDIO) return 0;
  if (dir == V3_INPUT && cp(self)->desc->no_input) return 0;
  return 1;
}
v3_result V3_API c_bus_info(void* self, int32_t type, int32_t dir, int32_t idx, v3_bus_info* info) {
  if (type != V3_AUDIO || idx != 0 || !info) return kFalse;
  auto* c = cp(self);
  std::memset(info, 0, sizeof *info);
  info->media_type = type;
  info->direction = dir;
  // The channel count follows the arrangement last accepted by p_set_arr, or the starting one from
  // f_create.
  info->channel_count = std::popcount(dir == V3_INPUT ? c->in_arr : c->out_arr);
  info->flags = V3_DEFAULT_ACTIVE;
  return kOk;
}
v3_result V3_API c_routing(void*, v3_routing_info*, v3_routing_info*) {
  return kFalse;
}
v3_result V3_API c_activate_bus(void*, int32_t, int32_t, int32_t, v3_bool) {
  return kOk;
}
v3_result V3_API c_set_active(void* self, v3_bool on) {
  auto* c = cp(self);
  // Noted before the hang or the refusal below, so the log shows that the activation was
  // attempted.
  note(on ? "active:1" : "active:0");
  if (on && c->desc->hang_on_activate)
    for (;;) pause();
  if (on && c->desc->activate_refused) return kFalse;
  return kOk;
}
v3_result V3_API c_set_state(void* self, v3_bstream** s) {
  auto* c = cp(self);
  if (c->desc->crash_on_restore) __builtin_trap();
  if (c->desc->refuse_settings) return kFalse;
  char magic[4];
  float g = 0;
  if (!read_all(s, magic, 4) || std::memcmp(magic, "CVG1", 4) != 0 || !read_all(s, &g, 4))
    return kFalse;
  // Both copies are set, because the one that is played and saved depends on whether the component
  // is its own controller.
  c->s.gain = c->ctl.s.gain = g;
  // The controller's copy is replaced only after a complete read of the extra values.
  if (read_extra(s, *c->desc, c->s)) c->ctl.s.extra = c->s.extra;
  return kOk;
}
v3_result V3_API c_get_state(void* self, v3_bstream** s) {
  auto* c = cp(self);
  if (c->desc->empty_state) return kOk;
  // The gain is a double in memory but a 4-byte float in the stream, as both readers expect.
  const float g = static_cast<float>(c->desc->controller == Ctl::Same ? c->ctl.s.gain : c->s.gain);
  write_all(s, "CVG1", 4);
  write_all(s, &g, 4);
  const Shared& sh = c->desc->controller == Ctl::Same ? c->ctl.s : c->s;
  write_extra(s, *c->desc, sh);
  if (c->desc->huge_state) {
    // Parameter 1 sets how much more: up to 20 MiB, written as a plug-in would, in pieces.
    static const std::vector<char> piece(1 << 20, 'h');
    // A value of 0.5 gives 10 MiB, written as ten pieces of 1 MiB. The bytes come after the extra
    // values, where c_set_state does not read.
    auto left = static_cast<std::int64_t>(std::llround(sh.extra[1] * 20.0 * (1 << 20)));
    while (left > 0) {
      const auto n = static_cast<int32_t>(std::min<std::int64_t>(left, 1 << 20));
      int32_t put = 0;
      if (v3_cpp_obj(s)->write(s, const_cast<char*>(piece.data()), n, &put) != kOk) break;
      left -= n;
    }
  }
  return kOk;
}

// IAudioProcessor
Component* pp(void* self) {
  return me<Component, 1>(self);
}

// Judges by the number of speakers, not by which ones they are: mono or stereo, or mono alone for
// mono_only.
bool acceptable(const ClassDesc& desc, v3_speaker_arrangement a) {
  const int n = std::popcount(a);
  if (desc.refuse_arrangements) return false;
  if (desc.mono_only) return n == 1;
  return n == 1 || n == 2;
}
v3_result V3_API p_set_arr(void* self, v3_speaker_arrangement* in, int32_t nin,
                           v3_speaker_arrangement* out, int32_t nout) {
  auto* c = pp(self);
  // Both directions are checked before either is stored, so a refusal leaves the current
  // arrangement as it was. Only the first bus on each side is looked at.
  if (nin < 1 || nout < 1 || !acceptable(*c->desc, in[0]) || !acceptable(*c->desc, out[0]))
    return kFalse;
  c->in_arr = in[0];
  c->out_arr = out[0];
  return kOk;
}
v3_result V3_API p_get_arr(void* self, int32_t dir, int32_t idx, v3_speaker_arrangement* a) {
  if (idx != 0 || !a) return kFalse;
  *a = dir == V3_INPUT ? pp(self)->in_arr : pp(self)->out_arr;
  return kOk;
}
v3_result V3_API p_can_size(void* self, int32_t size) {
  if (size == V3_SAMPLE_32 && pp(self)->desc->no_float) return kFalse;
  // Just 32-bit samples are offered, since p_process reads and writes the 32-bit buffers directly.
  return size == V3_SAMPLE_32 ? kOk : kFalse;
}
uint32_t V3_API p_latency(void* self) {
  return pp(self)->s.latency;
}
v3_result V3_API p_setup(void* self, v3_process_setup* setup) {
  auto* c = pp(self);
  if (c->desc->setup_refused) return kFalse;
  // Used only to scale the deliberate delay of slow_share in p_process.
  c->rate = setup->sample_rate;
  return kOk;
}
v3_result V3_API p_set_processing(void*, v3_bool on) {
  note(on ? "processing:1" : "processing:0");
  return kOk;
}
v3_result V3_API p_process(void* self, v3_process_data* d) {
  auto* c = pp(self);
  const ClassDesc& desc = *c->desc;
  // The current block is counted before the check. With a limit of 1000 and blocks of 512 frames,
  // the second call reaches 1024 and crashes before it plays anything.
  if (desc.crash_after_frames > 0) c->processed += static_cast<std::uint64_t>(d->nframes);
  if (desc.crash_in_process ||
      (desc.crash_after_frames > 0 && c->processed > desc.crash_after_frames)) {
    // A crash as plug-ins crash: a segmentation fault, without a core file.
    ::prctl(PR_SET_DUMPABLE, 0);
    ::raise(SIGSEGV);
  }
  if (desc.hang_in_process)
    for (;;) pause();
  // The share is a part of the block's real time: 0.5 with 480 frames at 48000 Hz spins for 5 ms
  // of the 10 ms available.
  if (desc.slow_share > 0 && c->rate > 0) spin_for(desc.slow_share * d->nframes / c->rate);
  // The newest value of each parameter the host sends this cycle.
  if (d->input_params) {
    auto** ch = d->input_params;
    const int32_t n = v3_cpp_obj(ch)->get_param_count(ch);
    for (int32_t i = 0; i < n; ++i) {
      auto** q = v3_cpp_obj(ch)->get_param_data(ch, i);
      if (!q) continue;
      int32_t at = 0;
      double v = 0;
      const int32_t points = v3_cpp_obj(q)->get_point_count(q);
      // Points in a queue are ordered by time, so the last one is the newest. The value then
      // applies to the whole block, and its offset is not used.
      if (points <= 0 || v3_cpp_obj(q)->get_point(q, points - 1, &at, &v) != kOk) continue;
      const v3_param_id id = v3_cpp_obj(q)->get_param_id(q);
      if (id == 0) c->s.gain = v;
      if (desc.params > 0 && id > 0 && id < static_cast<v3_param_id>(cvtest::kMaxParams))
        c->s.extra[id] = v;
      // The processor moves the two owned parameters itself, since the host sends only the program
      // parameter.
      if (desc.programs && id == static_cast<v3_param_id>(prog::kProgram)) apply_program(c->s, v);
      std::lock_guard l(points_lock());
      // Gives entries such as "0=0.500000 3=1.000000 ;" for a call with two changes. Calls without
      // parameter queues add nothing, not even the ";".
      point_log() += std::to_string(id) + "=" + std::to_string(v) + " ";
    }
    if (n > 0) {
      std::lock_guard l(points_lock());
      point_log() += ";";
    }
  }
  // By now the parameter changes have been taken, so a call without audio buses still updates the
  // values. No sample is written in that case.
  if (d->num_input_buses < 1 || d->num_output_buses < 1) return kOk;
  const auto& in = d->inputs[0];
  const auto& out = d->outputs[0];
  const float g =
      static_cast<float>(2.0 * (desc.controller == Ctl::Same ? c->ctl.s.gain : c->s.gain));
  for (int32_t ch = 0; ch < out.num_channels; ++ch) {
    float* o = out.channel_buffers_32[ch];
    // Outputs beyond the input's channels wrap around, so a mono input feeds both sides of a
    // stereo output. An input bus without channels gives silence.
    const float* i = in.num_channels > 0 ? in.channel_buffers_32[ch % in.num_channels] : nullptr;
    for (int32_t k = 0; k < d->nframes; ++k) o[k] = i ? i[k] * g : 0.0f;
    if (desc.nan_output)
      for (int32_t k = 0; k < d->nframes; k += 2) o[k] = std::numeric_limits<float>::quiet_NaN();
  }
  return kOk;
}
uint32_t V3_API p_tail(void*) {
  return 0;
}

// IConnectionPoint of the component (slot 2) and of the controller (slot 1)
template <class T, int Slot>
struct ConnFns {
  // Both object types keep the peer in their CtlState, which lets one template serve both.
  static v3_connection_point**& peer(void* self) { return me<T, Slot>(self)->ctl.peer; }
  static v3_result V3_API connect(void* self, v3_connection_point** other) {
    if (!other) return V3_INVALID_ARG;
    note(std::is_same_v<T, Component> ? "connect:comp" : "connect:ctl");
    // Referenced before the old peer is released, so connecting the same peer twice does not drop
    // it in between.
    v3_cpp_obj_ref(other);
    if (peer(self)) v3_cpp_obj_unref(peer(self));
    peer(self) = other;
    return kOk;
  }
  static v3_result V3_API disconnect(void* self, v3_connection_point**) {
    note(std::is_same_v<T, Component> ? "disconnect:comp" : "disconnect:ctl");
    if (peer(self)) v3_cpp_obj_unref(peer(self));
    peer(self) = nullptr;
    return kOk;
  }
  static v3_result V3_API notify(void*, v3_message**) { return kOk; }
};

// The tables are filled by position, so the order of the functions must match the interface. The
// slot number given to comp_unknown must be that of the field that will point at the table.
const v3_component_cpp kCompVt{comp_unknown<0>(),
                               {&c_initialize, &c_terminate},
                               {&c_controller_id, &c_io_mode, &c_bus_count, &c_bus_info, &c_routing,
                                &c_activate_bus, &c_set_active, &c_set_state, &c_get_state}};
const v3_audio_processor_cpp kProcVt{comp_unknown<1>(),
                                     {&p_set_arr, &p_get_arr, &p_can_size, &p_latency, &p_setup,
                                      &p_set_processing, &p_process, &p_tail}};
const v3_connection_point_cpp kCompConnVt{
    comp_unknown<2>(),
    {&ConnFns<Component, 2>::connect, &ConnFns<Component, 2>::disconnect,
     &ConnFns<Component, 2>::notify}};
const v3_edit_controller_cpp kCompCtlVt = CtlFns<Component, 3>::table(comp_unknown<3>());

// The separate controller's FUnknown.
void* ctl_iface(Controller* c, const v3_tuid iid) {
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_base_iid) ||
      v3_tuid_match(iid, v3_edit_controller_iid))
    return &c->ctl_vt;
  if (v3_tuid_match(iid, v3_connection_point_iid)) return &c->conn_vt;
  return nullptr;
}
template <int Slot>
v3_result V3_API ctl_query(void* self, const v3_tuid iid, void** obj) {
  // Works like comp_query, but the interfaces offered do not depend on the class.
  auto* c = me<Controller, Slot>(self);
  void* p = ctl_iface(c, iid);
  *obj = p;
  if (!p) return V3_NO_INTERFACE;
  add_ref(c);
  return kOk;
}
template <int Slot>
uint32_t V3_API ctl_ref(void* self) {
  return add_ref(me<Controller, Slot>(self));
}
template <int Slot>
uint32_t V3_API ctl_unref(void* self) {
  return drop_ref(me<Controller, Slot>(self));
}
template <int Slot>
constexpr v3_funknown ctl_unknown() {
  return {&ctl_query<Slot>, &ctl_ref<Slot>, &ctl_unref<Slot>};
}

const v3_edit_controller_cpp kCtlVt = CtlFns<Controller, 0>::table(ctl_unknown<0>());
const v3_connection_point_cpp kCtlConnVt{
    ctl_unknown<1>(),
    {&ConnFns<Controller, 1>::connect, &ConnFns<Controller, 1>::disconnect,
     &ConnFns<Controller, 1>::notify}};

// ---- factory

struct Factory {
  // First member, so a pointer to the factory also serves as its interface pointer and self needs
  // no slot arithmetic.
  const v3_plugin_factory_cpp* vt;
  std::atomic<uint32_t> refs{1};
};

v3_result V3_API f_query(void* self, const v3_tuid iid, void** obj) {
  // One table holds the functions of all three factory versions in sequence, so the same pointer
  // answers for each of them.
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_factory_iid) ||
      v3_tuid_match(iid, v3_plugin_factory_2_iid) || v3_tuid_match(iid, v3_plugin_factory_3_iid)) {
    ++static_cast<Factory*>(self)->refs;
    *obj = self;
    return kOk;
  }
  *obj = nullptr;
  return V3_NO_INTERFACE;
}
uint32_t V3_API f_ref(void* self) {
  return ++static_cast<Factory*>(self)->refs;
}
uint32_t V3_API f_unref(void* self) {
  auto* f = static_cast<Factory*>(self);
  const uint32_t left = --f->refs;
  if (left == 0) delete f;
  return left;
}
v3_result V3_API f_info(void*, v3_factory_info* info) {
  std::memset(info, 0, sizeof *info);
  std::snprintf(info->vendor, sizeof info->vendor, "Corvalune tests");
  return kOk;
}
int32_t V3_API f_count(void*) {
  return cv_class_count;
}
v3_result V3_API f_class(void*, int32_t i, v3_class_info* info) {
  if (i < 0 || i >= cv_class_count) return kFalse;
  std::memset(info, 0, sizeof *info);
  // Only component ids are listed, one for each row of cv_classes, and the index is the one
  // f_create gets back through index_of.
  class_id(info->class_id, i, 'T');
  info->cardinality = 0x7FFFFFFF;
  std::snprintf(info->category, sizeof info->category, "%s", cv_classes[i].category);
  std::snprintf(info->name, sizeof info->name, "%s", cv_classes[i].name);
  return kOk;
}
v3_result V3_API f_class2(void*, int32_t i, v3_class_info_2* info) {
  if (i < 0 || i >= cv_class_count) return kFalse;
  std::memset(info, 0, sizeof *info);
  class_id(info->class_id, i, 'T');
  info->cardinality = 0x7FFFFFFF;
  std::snprintf(info->category, sizeof info->category, "%s", cv_classes[i].category);
  std::snprintf(info->name, sizeof info->name, "%s", cv_classes[i].name);
  std::snprintf(info->sub_categories, sizeof info->sub_categories, "%s",
                cv_classes[i].subcategories);
  return kOk;
}
v3_result V3_API f_class3(void*, int32_t, v3_class_info_3*) {
  // Refused for every index even though f_query grants the third factory version; class details
  // come from f_class2 or f_class.
  return kFalse;
}
v3_result V3_API f_host(void*, v3_funknown**) {
  return kOk;
}

v3_result V3_API f_create(void*, const v3_tuid cid, const v3_tuid iid, void** obj) {
  *obj = nullptr;
  if (int i = index_of(cid, 'T'); i >= 0) {
    const ClassDesc& desc = cv_classes[i];
    if (desc.no_component) return kFalse;
    auto* c = new Component();
    c->comp_vt = &kCompVt;
    c->proc_vt = &kProcVt;
    c->conn_vt = &kCompConnVt;
    c->ctl_vt = &kCompCtlVt;
    c->index = i;
    c->desc = &desc;
    c->ctl.desc = &desc;
    c->s.latency = desc.latency;
    c->in_arr = c->out_arr = arrangement_of(desc.mono_only ? 1 : desc.start_channels);
    // Checked before the object is registered or handed out, so on failure it can be deleted
    // directly. That path leaves no list entry and no "free:comp" event.
    void* p = comp_iface(c, iid);
    if (!p) {
      delete c;
      return V3_NO_INTERFACE;
    }
    // Only a component that is its own controller belongs in the list; otherwise its separate
    // Controller is entered below.
    if (desc.programs && desc.controller == Ctl::Same) {
      std::lock_guard l(programs_lock());
      with_programs().push_back(&c->ctl);
    }
    *obj = p;
    return kOk;
  }
  if (int i = index_of(cid, 'C'); i >= 0) {
    auto* c = new Controller();
    c->ctl_vt = &kCtlVt;
    c->conn_vt = &kCtlConnVt;
    c->ctl.desc = &cv_classes[i];
    void* p = ctl_iface(c, iid);
    if (p && c->ctl.desc->programs) {
      std::lock_guard l(programs_lock());
      with_programs().push_back(&c->ctl);
    }
    if (!p) {
      delete c;
      return V3_NO_INTERFACE;
    }
    *obj = p;
    return kOk;
  }
  return V3_NO_INTERFACE;
}

const v3_plugin_factory_cpp kFactoryVt{{&f_query, &f_ref, &f_unref},
                                       {&f_info, &f_count, &f_class, &f_create},
                                       {&f_class2},
                                       {&f_class3, &f_host}};

void write_extra(v3_bstream** s, const ClassDesc& d, const Shared& sh) {
  const int n = extra_count(d);
  // Starts at index 1, since index 0 belongs to the gain. With 4 parameters this is 3 doubles or
  // 24 bytes, which makes a stream of 32 bytes with tag and gain.
  if (n > 0) write_all(s, &sh.extra[1], static_cast<int32_t>(n * sizeof(double)));
}
bool read_extra(v3_bstream** s, const ClassDesc& d, Shared& sh) {
  const int n = extra_count(d);
  return n > 0 && read_all(s, &sh.extra[1], static_cast<int32_t>(n * sizeof(double)));
}

}  // namespace

// Points into the live log, so the text must be used or copied before the next noted call or
// cv_events_clear.
CV_EXPORT const char* cv_events() { return events().c_str(); }
// A copy the caller frees: the lane may be adding to it.
CV_EXPORT char* cv_points() {
  std::lock_guard l(points_lock());
  return ::strdup(point_log().c_str());
}
// The length of the last text a controller was asked to read.
CV_EXPORT int cv_text_units() { return text_units(); }
CV_EXPORT void cv_points_clear() {
  std::lock_guard l(points_lock());
  point_log().clear();
}
CV_EXPORT void cv_events_clear() { events().clear(); }
// A program chosen inside every live controller that has programs, as from its own program
// list: no edit reaches the host, only restartComponent(kParamValuesChanged). How many took it.
CV_EXPORT int cv_choose_program(int program) {
  std::lock_guard l(programs_lock());
  // Dividing by the highest index gives the value that step_of rounds back to the same program;
  // numbers out of range go to the first or last one.
  const double v =
      static_cast<double>(std::clamp(program, 0, prog::kCount - 1)) / (prog::kCount - 1);
  for (CtlState* c : with_programs()) choose_program(*c, v);
  return static_cast<int>(with_programs().size());
}

CV_EXPORT bool ModuleEntry(void*) {
  return cv_on_entry();
}
CV_EXPORT bool ModuleExit() {
  return true;
}
CV_EXPORT void* GetPluginFactory() {
  // Each call makes a new factory with one reference for the caller, and f_unref deletes it when
  // the count reaches zero.
  auto* f = new Factory();
  f->vt = &kFactoryVt;
  return f;
}
