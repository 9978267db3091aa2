#include "app/main.h"

#include <cstdio>

namespace sonavel {

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fputs("brimble-dictate: not built yet\n", stderr);
  return 1;
}

}  // namespace sonavel
