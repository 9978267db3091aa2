// Command line: the input is the argument list, one argument per NUL-separated piece, parsed
// and checked the way a launch does it up to the point where the program would start. The
// only way to refuse arguments is a usage error (the program prints it and ends with status
// 2); nothing may crash, exit or throw anything else.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/launch.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Help and the cue list are printed on standard output; libFuzzer reports on standard error.
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
  // Preferences come from a folder of our own, never the user's.
  ::setenv("BRIMBLE_DICTATION_DATA", sonavel::fuzz::scratch_folder().c_str(), 1);
  ::unsetenv("OPENAI_BASE_URL");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sonavel;
  std::string_view text = sonavel::fuzz::input_text(data, size);
  std::vector<std::string> args;
  while (!text.empty()) {
    std::size_t end = std::min(text.find('\0'), text.size());
    args.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }

  std::unique_ptr<CommandLineParser> parser = build_parser();
  try {
    // Playing the cues is no part of reading the arguments.
    if (parser->parse(args).options.preview_listen_cues) return 0;
    parser = build_parser();
    OneShotReports reports{[] { return 0; }, [] { return 0; }};
    prepare_launch(*parser, args, reports);
  } catch (const UsageError& error) {
    std::string message = parser->format_usage_error(error.what());
    SONAVEL_FUZZ_CHECK(message.starts_with("usage: ") && message.ends_with("\n"));
  }
  return 0;
}
