// A bundle whose entry function refuses.
extern "C" __attribute__((visibility("default"))) bool ModuleEntry(void*) {
  return false;
}
extern "C" __attribute__((visibility("default"))) bool ModuleExit() {
  return true;
}
extern "C" __attribute__((visibility("default"))) void* GetPluginFactory() {
  return nullptr;
}
