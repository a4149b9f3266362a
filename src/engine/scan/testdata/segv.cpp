// A bundle whose entry function dies of SIGSEGV. The process is made not dumpable first, so
// no core is written whatever the machine's core settings are.
#include <signal.h>
#include <sys/prctl.h>

extern "C" __attribute__((visibility("default"))) bool ModuleEntry(void*) {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::raise(SIGSEGV);
  return false;
}
extern "C" __attribute__((visibility("default"))) bool ModuleExit() {
  return true;
}
extern "C" __attribute__((visibility("default"))) void* GetPluginFactory() {
  return nullptr;
}
