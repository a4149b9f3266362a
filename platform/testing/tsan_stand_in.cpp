// A library not built with ThreadSanitizer that calls back into our code, built under the names
// of the system libraries a suppression names (platform/testing/CMakeLists.txt): its frame is in
// the stack of everything our callback does, as Avahi's client's is in our mDNS callbacks'.
namespace {
volatile int calls = 0;
}

extern "C" void cv_stand_in_call(void (*fn)(void*), void* arg) {
  fn(arg);
  // After the call, so that it is never a tail call: the callback's caller is this frame.
  calls = calls + 1;
}
