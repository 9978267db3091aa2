#pragma once
// Thread naming: Linux keeps the first 15 bytes of a name.
#include <string_view>

namespace sonavel {

void set_current_thread_name(std::string_view name);

}  // namespace sonavel
