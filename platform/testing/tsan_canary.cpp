// The planted faults (tsan_canary_faults.hpp) in a program that loads nothing else, each second
// half run directly or, given a library's path, from that library's callback: an uninstrumented
// stand-in (tsan_stand_in.c) built under the name of a library a suppression names, as our mDNS
// callbacks run from Avahi's client and our X error handlers from Xlib.
#include <dlfcn.h>

#include <cstdio>

#include "tsan_canary_faults.hpp"

namespace {

using Call = void (*)(void (*)(void*), void*);

void trampoline(void* fn) {
  (*static_cast<const std::function<void()>*>(fn))();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view fault = argc > 1 ? argv[1] : "";
  canary::Here here = [](const std::function<void()>& fn) { fn(); };
  if (argc > 2) {
    void* library = ::dlopen(argv[2], RTLD_NOW);
    auto call = library ? reinterpret_cast<Call>(::dlsym(library, "cv_stand_in_call")) : nullptr;
    if (call == nullptr) {
      std::fprintf(stderr, "tsan_canary: no stand-in in %s: %s\n", argv[2], ::dlerror());
      return 2;
    }
    here = [call](const std::function<void()>& fn) {
      call(trampoline, const_cast<std::function<void()>*>(&fn));
    };
  }
  if (!canary::plant(fault, here, std::strlen(argv[0]) % 64 + 64)) {
    std::fprintf(stderr,
                 "usage: tsan_canary delete|memcpy|lock-order|load-store|locked-destroy|unlock|"
                 "signal-malloc [stand-in library]\n");
    return 2;
  }
  return 0;
}
