/*
 * Copies the arguments after the program name into strings and hands them to run_main with the
 * controller's entry and the two one-shot reports.
 */
#include "app/main.h"

#include <string>
#include <vector>

#include "app/check_report.h"
#include "app/controller_entry.h"
#include "app/launch.h"

namespace sonavel {

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return run_main(args, run_controller,
                  {[] { return run_check(); }, [] { return list_devices(); }});
}

}  // namespace sonavel
