// A bundle whose entry function sleeps 40 s: its scanner child must be killed at the deadline.
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) bool ModuleEntry(void*) {
  for (unsigned left = 40; left > 0;) left = ::sleep(left);
  return true;
}
extern "C" __attribute__((visibility("default"))) bool ModuleExit() {
  return true;
}
extern "C" __attribute__((visibility("default"))) void* GetPluginFactory() {
  return nullptr;
}
