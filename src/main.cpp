/*
 * Passes the arguments after the program name to run_program, whose result becomes the exit
 * status.
 */
#include <string>
#include <vector>

#include "app/platform.h"
#include "app/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return sonavel::run_program(args, sonavel::this_platform());
}
