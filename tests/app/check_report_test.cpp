/*
 * Runs the check report and the device listing against scripted probes and a fake audio library,
 * then compares the printed text and the exit status. The fixture supplies an environment in which
 * all probes succeed; a test overrides the probes it is about and passes the result to check(),
 * which collects the report in a string. A failing probe must turn its own line into an error and
 * the status into 1 while the rest of the report is still printed.
 */
#include "app/check_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "common/errors.h"
#include "common/openai_api.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

class FakeDevices : public AudioDevices {
 public:
  AudioDeviceTable table;
  std::optional<std::string> error;
  AudioDeviceTable query_devices() override {
    // A set error wins over the table, so a test can simulate a failing library without clearing
    // the devices.
    if (error) throw std::runtime_error(*error);
    return table;
  }
  void pin_default_input(int) override {}
};

class CheckReportTest : public ::testing::Test {
 protected:
  // The device probe captures the fixture, so the environment must not outlive the test. The macOS
  // flag is copied into its two probes.
  CheckEnvironment environment(bool macos = false) {
    CheckEnvironment env;
    env.is_macos = [macos] { return macos; };
    env.macos_version = [macos]() -> std::optional<std::string> {
      if (macos) return "15.1";
      return std::nullopt;
    };
    // A probe that returns text has it printed as the version; PortAudio's empty answer is printed
    // as "installed".
    env.dependencies = {{"X11 XInput2", [] { return std::string("2.4"); }},
                        {"PortAudio", [] { return std::string(); }}};
    env.tk_version = [] { return std::string("8.6.13"); };
    env.overlay_kind = [] { return std::string("Tk"); };
    env.devices = [this] { return &devices; };
    env.transports = [] { return nullptr; };
    env.api_key_source = [] { return std::string("configured (environment, value hidden)"); };
    return env;
  }

  int check(const CheckEnvironment& env) {
    // Drops the previous report, so a test that checks twice compares the second one alone.
    out.str("");
    return run_check(env, out);
  }

  FakeDevices devices;
  std::ostringstream out;
};

TEST_F(CheckReportTest, AllWell) {
  // The two numbers after the device list are the default input and the default output: input 1
  // selects "USB Mic", not the first device.
  devices.table = {
      {{0, "pulse", "ALSA", 32, 32, 44100}, {1, "USB Mic", "ALSA", 1, 0, 48000}}, 1, 0};
  CheckEnvironment env = environment();
  env.build_line = "build: test";
  EXPECT_EQ(check(env), 0);
  EXPECT_EQ(out.str(),
            "macOS: not detected\n"
            "build: test\n"
            "X11 XInput2: 2.4\n"
            "PortAudio: installed\n"
            "Tk: available (Tk 8.6.13)\n"
            "overlay: Tk\n"
            "default microphone: USB Mic\n"
            "dictation microphone: using the system default microphone\n"
            "OPENAI_API_KEY: configured (environment, value hidden)\n");
}

TEST_F(CheckReportTest, AnUnusableApiBaseIsReportedAsAtStartUp) {
  devices.table = {{{1, "USB Mic", "ALSA", 1, 0, 48000}}, 1, 0};
  testing::ScopedEnv base("OPENAI_BASE_URL", "http://api.example/v1");
  // The expected text comes from openai_base_problem() itself, so the report has to use the same
  // wording as that function. The problem also sets the status to 1 although all the probes
  // succeed.
  EXPECT_EQ(check(environment()), 1);
  const std::string expected = "OPENAI_BASE_URL: ERROR \u2014 " +
                               openai_base_problem("http://api.example/v1").value() + "\n";
  EXPECT_TRUE(out.str().ends_with(expected)) << out.str();
}

TEST_F(CheckReportTest, PlatformAndRoutesFollowTheOverlayLine) {
  // There is no default output here, and the status must still be 0: a missing output is no error
  // for dictation.
  devices.table = {{{0, "Mic", "ALSA", 1, 0, 48000}}, 0, std::nullopt};
  CheckEnvironment env = environment();
  env.platform = [] { return std::string("Linux (X11 :0)"); };
  env.routes = [] {
    return std::vector<std::pair<std::string, std::string>>{{"capsule", "Tk window on X11"},
                                                            {"insertion", "X11 clipboard + XTest"}};
  };
  EXPECT_EQ(check(env), 0);
  // One unbroken search string proves that the lines are adjacent as well as ordered, from the
  // overlay line to the microphone line.
  EXPECT_NE(out.str().find("overlay: Tk\nplatform: Linux (X11 :0)\ncapsule: Tk window on X11\n"
                           "insertion: X11 clipboard + XTest\ndefault microphone:"),
            std::string::npos)
      << out.str();
}

TEST_F(CheckReportTest, KeyStoreLineFollowsTheKeyLine) {
  devices.table = {{{0, "Mic", "ALSA", 1, 0, 48000}}, 0, std::nullopt};
  CheckEnvironment env = environment();
  env.key_store = [] { return std::string("locked (Secret Service keyring is locked)"); };
  EXPECT_EQ(check(env), 0);
  EXPECT_TRUE(
      out.str().ends_with("OPENAI_API_KEY: configured (environment, value hidden)\n"
                          "key store: locked (Secret Service keyring is locked)\n"))
      << out.str();
}

TEST_F(CheckReportTest, FailuresAreReportedAndSetTheStatus) {
  struct Case {
    const char* name;
    void (*breaks)(CheckEnvironment&, FakeDevices&);
    const char* line;
  };
  const Case cases[] = {
      {"dependency",
       [](CheckEnvironment& env, FakeDevices&) {
         env.dependencies[1].second = []() -> std::string {
           // The blanks around the message must be trimmed, since the expected line has none.
           throw std::runtime_error(" libportaudio.so.2: cannot open ");
         };
       },
       "PortAudio: ERROR \u2014 libportaudio.so.2: cannot open\n"},
      {"tk",
       [](CheckEnvironment& env, FakeDevices&) {
         env.tk_version = []() -> std::string { throw Error("couldn't connect to display"); };
       },
       "Tk: ERROR \u2014 couldn't connect to display\n"},
      {"devices",
       [](CheckEnvironment&, FakeDevices& devices) { devices.error = "Error querying device -1"; },
       "default microphone: ERROR \u2014 Error querying device -1\nOPENAI_API_KEY:"},
      {"no default input",
       [](CheckEnvironment&, FakeDevices& devices) {
         // Default output 0 does not help: without a default input the microphone line is an
         // error. As in the case before, the expected text runs straight on to the key line, so
         // the dictation microphone line must be left out.
         devices.table = {{{0, "HDMI", "ALSA", 0, 2, 48000}}, std::nullopt, 0};
       },
       "default microphone: ERROR \u2014 no default input device\nOPENAI_API_KEY:"},
  };
  for (const Case& c : cases) {
    // Clears the error an earlier case may have set; the working table below is then the starting
    // point for the next break.
    devices = FakeDevices();
    devices.table = {{{0, "Mic", "ALSA", 1, 0, 48000}}, 0, std::nullopt};
    CheckEnvironment env = environment();
    c.breaks(env, devices);
    EXPECT_EQ(check(env), 1) << c.name;
    EXPECT_NE(out.str().find(c.line), std::string::npos) << c.name << "\n" << out.str();
    // The key line comes after the broken ones, so finding it shows that a failure does not cut
    // the report short.
    EXPECT_NE(out.str().find("OPENAI_API_KEY: configured"), std::string::npos) << c.name;
  }
}

TEST_F(CheckReportTest, MacosAddsTheHotkeyLineAndPicksTheBuiltInMicrophone) {
  // AirPods are both the default input and the default output. The report still names them as the
  // default microphone, but the dictation line must choose the built-in one.
  devices.table = {{{0, "AirPods", "Core Audio", 1, 2, 24000},
                    {1, "MacBook Pro Microphone", "Core Audio", 1, 0, 48000}},
                   0,
                   0};
  CheckEnvironment env = environment(true);
  EXPECT_EQ(check(env), 0);
  EXPECT_EQ(out.str(),
            "macOS: 15.1\n"
            "X11 XInput2: 2.4\n"
            "PortAudio: installed\n"
            "hotkey: Quartz event tap\n"
            "Tk: available (Tk 8.6.13)\n"
            "overlay: Tk\n"
            "default microphone: AirPods\n"
            "dictation microphone: using built-in 'MacBook Pro Microphone' so the headset stays "
            "in stereo\n"
            "OPENAI_API_KEY: configured (environment, value hidden)\n");

  // A probe that throws replaces "Quartz event tap" with its message and makes the status 1.
  env.quartz_event_tap_probe = [] { throw Error("Input Monitoring is not granted"); };
  EXPECT_EQ(check(env), 1);
  EXPECT_NE(out.str().find("hotkey: ERROR \u2014 Input Monitoring is not granted\n"),
            std::string::npos);
}

TEST(ListDevicesTest, TableLayout) {
  FakeDevices devices;
  // Eleven devices bring in a two-digit index, which shows that indexes are right-aligned. Channel
  // counts follow from the index: device 10 has 10 % 3 = 1 input and 10 % 2 = 0 outputs.
  for (int i = 0; i < 11; ++i) {
    devices.table.devices.push_back({i, "dev" + std::to_string(i), "ALSA", i % 3, i % 2, 48000});
  }
  struct Case {
    std::optional<int> input, output;
    const char* first_lines;
  };
  // The mark in the first column is ">" for the default input, "<" for the default output, "*" for
  // a device that is both, and a blank otherwise.
  const Case cases[] = {
      {1, 2,
       "   0 dev0, ALSA (0 in, 0 out)\n>  1 dev1, ALSA (1 in, 1 out)\n<  2 dev2, ALSA (2 in, 0 "
       "out)\n"},
      {0, 0, "*  0 dev0, ALSA (0 in, 0 out)\n   1 dev1, ALSA (1 in, 1 out)\n"},
      {std::nullopt, std::nullopt, "   0 dev0, ALSA (0 in, 0 out)\n   1 dev1,"},
  };
  for (const Case& c : cases) {
    devices.table.default_input = c.input;
    devices.table.default_output = c.output;
    std::ostringstream out, err;
    EXPECT_EQ(list_devices(&devices, "", out, err), 0);
    // A match at position 0 means that the output starts with these lines.
    EXPECT_EQ(out.str().rfind(c.first_lines, 0), 0u) << out.str();
    EXPECT_NE(out.str().find("\n  10 dev10, ALSA (1 in, 0 out)\n"), std::string::npos);
    EXPECT_EQ(err.str(), "");
  }
}

TEST(ListDevicesTest, UnavailableLibrary) {
  std::ostringstream out, err;
  // A null library means it could not be loaded; the reason passed along goes to the error stream
  // and the normal output stays empty.
  EXPECT_EQ(list_devices(nullptr, "libportaudio.so.2: cannot open shared object file", out, err),
            1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "PortAudio is not installed: libportaudio.so.2: cannot open shared object file\n");

  // A library that loads but fails when queried gets the same message, with the exception's text
  // as the reason.
  FakeDevices failing;
  failing.error = "Unanticipated host error";
  std::ostringstream out2, err2;
  EXPECT_EQ(list_devices(&failing, "", out2, err2), 1);
  EXPECT_EQ(err2.str(), "PortAudio is not installed: Unanticipated host error\n");
}

}  // namespace
}  // namespace sonavel
