// Linked into the suites that start PortAudio. The sound plugins ALSA loads for it are unloaded
// again before LeakSanitizer reports what they kept, and only a full stack walk gets past their
// code to the loader frames tests/support/lsan.supp names. Read only under AddressSanitizer.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
