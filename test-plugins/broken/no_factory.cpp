// A bundle whose code has no factory function.
extern "C" __attribute__((visibility("default"))) bool ModuleEntry(void*) {
  return true;
}
extern "C" __attribute__((visibility("default"))) bool ModuleExit() {
  return true;
}
