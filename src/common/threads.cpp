#include "common/threads.h"

#include <pthread.h>

#include <string>

namespace sonavel {

void set_current_thread_name(std::string_view name) {
  std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace sonavel
