// A bundle whose factory function gives nothing.
extern "C" __attribute__((visibility("default"))) void* GetPluginFactory() {
  return nullptr;
}
