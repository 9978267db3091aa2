#include "app/check_report.h"

#include "common/log.h"

namespace sonavel {

// Placeholders until the microphone and key reports are built.
int run_check() {
  write_stderr("brimble-dictate: --check is not available in this build yet\n");
  return 1;
}

int list_devices() {
  write_stderr("brimble-dictate: --list-devices is not available in this build yet\n");
  return 1;
}

}  // namespace sonavel
