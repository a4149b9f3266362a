// Code for a test bundle: one function the test looks up.
extern "C" __attribute__((visibility("default"))) int cv_bundle_fixture() {
  return 42;
}
