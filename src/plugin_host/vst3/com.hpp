#pragma once
// Glue between C++ and the VST3 binary interface: references to plug-in objects that
// release themselves, and the reference counting of the host's own objects.

#include <atomic>
#include <cstdint>
#include <utility>

#include "third_party/travesty/audio_processor.h"
#include "third_party/travesty/component.h"
#include "third_party/travesty/edit_controller.h"
#include "third_party/travesty/factory.h"
#include "third_party/travesty/host.h"
#include "third_party/travesty/message.h"

namespace plugin_host::vst3 {

// Result codes as this host uses them.
inline constexpr v3_result kResultOk = V3_OK;
inline constexpr v3_result kResultFalse = V3_FALSE;
inline constexpr v3_result kInvalidArgument = V3_INVALID_ARG;
inline constexpr v3_result kOutOfMemory = 6;
inline constexpr v3_result kNoInterface = V3_NO_INTERFACE;

// One counted reference to an object of interface I, released when dropped.
template <class I>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already owns.
  static Ref adopt(I** p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static Ref share(I** p) {
    if (p) v3_cpp_obj_ref(p);
    return adopt(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) v3_cpp_obj_unref(p);
  }
  I** get() const { return p_; }
  I** release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }
  // The interface's own functions, called as `ref->fn(ref.get(), ...)`.
  auto* operator->() const { return v3_cpp_obj(p_); }

  // Another interface of the same object, or none.
  template <class J>
  Ref<J> query(const v3_tuid iid) const {
    if (!p_) return {};
    J** out = nullptr;
    if (v3_cpp_obj_query_interface(p_, iid, &out) != V3_OK || !out) return {};
    return Ref<J>::adopt(out);
  }

 private:
  I** p_ = nullptr;
};

// The reference counting and interface query every host object shares. T's first member is
// the pointer to its function table, so the object's address is what plug-ins hold.
template <class T>
struct Counted {
  static uint32_t V3_API ref(void* self) {
    return static_cast<T*>(self)->refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  static uint32_t V3_API unref(void* self) {
    auto* t = static_cast<T*>(self);
    const uint32_t left = t->refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete t;
    return left;
  }
  static v3_result V3_API query(void* self, const v3_tuid iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, T::kIid)) {
      ref(self);
      *obj = self;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
};

// The host object as the interface pointer plug-ins receive.
template <class I, class T>
I** as_iface(T* t) {
  return reinterpret_cast<I**>(t);
}

}  // namespace plugin_host::vst3
