/*
 * Tests how the microphone is chosen: classifying a device by name and transport, picking one from
 * a device table, and resolving the final choice with its reason. Fakes supply the device table
 * and the transports, and record which index was pinned as default input. An explicit device or
 * another platform settles the matter without a query; otherwise the table is read, a non-headset
 * input is preferred and pinned, and the system default remains the fallback.
 */
#include "session/microphone.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sonavel {
namespace {

// Serves a fixed table, or throws as a failing query would. The query count and the list of pinned
// indexes let a test prove that discovery was skipped or that nothing was pinned.
class FakeDevices : public AudioDevices {
 public:
  AudioDeviceTable table;
  bool fail = false;
  std::vector<int> pinned;
  int queries = 0;

  AudioDeviceTable query_devices() override {
    ++queries;
    if (fail) throw std::runtime_error("Error querying device -1");
    return table;
  }
  void pin_default_input(int index) override { pinned.push_back(index); }
};

class FakeTransports : public AudioTransports {
 public:
  TransportMap map;
  TransportMap device_transports() override { return map; }
};

// With `inputs` set to 0 the entry is a device that cannot record.
AudioDeviceInfo input(int index, std::string name, int inputs = 1) {
  return {index, std::move(name), "Core Audio", inputs, 0, 48000};
}

TEST(MicrophoneTest, Classify) {
  using K = InputDeviceKind;
  struct Case {
    const char* name;
    std::optional<AudioTransport> transport;
    InputDeviceKind expected;
  };
  // A headset name wins even over a built-in transport, as with "Headphones". A known transport
  // settles names that say nothing, such as "Studio Display". Matching ignores case, and
  // "Built-in" inside another product's name is not enough.
  const Case cases[] = {
      {"MacBook Pro Microphone", std::nullopt, K::builtin},
      {"Studio Display", AudioTransport::builtin, K::builtin},
      {"Some Mic", AudioTransport::bluetooth, K::headset},
      {"AirPods Pro", std::nullopt, K::headset},
      {"Bluetooth Mac mini thing", std::nullopt, K::headset},  // headset markers win
      {"iPhone Microphone", std::nullopt, K::other},
      {"Zoom Built-in Microphone", std::nullopt, K::other},
      {"USB Audio", AudioTransport::other, K::other},
      {"Headphones", AudioTransport::builtin, K::headset},
      {"INTERNAL MICROPHONE", std::nullopt, K::builtin},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::classify_input_device(c.name, c.transport), c.expected) << c.name;
  }
}

TEST(MicrophoneTest, PickOrder) {
  struct Case {
    std::vector<AudioDeviceInfo> devices;
    std::optional<int> default_input;
    std::optional<int> expected;
  };
  // A built-in input comes first, and among several the default one. Without any, the default is
  // taken unless it is a headset or has no inputs, then the first other input. Headsets alone give
  // no choice.
  const Case cases[] = {
      {{input(0, "AirPods"), input(1, "MacBook Air Microphone")}, 0, 1},
      {{input(0, "USB Mic"), input(1, "MacBook Air Microphone"), input(2, "Internal Microphone")},
       2,
       2},
      {{input(0, "USB Mic"), input(1, "Other Mic")}, 1, 1},
      {{input(0, "USB Mic"), input(1, "Other Mic")}, std::nullopt, 0},
      {{input(0, "AirPods"), input(1, "Bluetooth Headset")}, 0, std::nullopt},
      {{input(0, "MacBook Speakers", 0), input(1, "USB Mic")}, 0, 1},  // no input channels
      {{}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The empty transport map leaves only the names to go by.
    EXPECT_EQ(detail::pick_builtin_input_device(c.devices, c.default_input, {}), c.expected);
  }
}

TEST(MicrophoneTest, ResolveOnMacos) {
  struct Case {
    std::vector<AudioDeviceInfo> devices;
    std::optional<int> default_input;
    TransportMap transports;
    InputDevice expected;
    std::vector<int> pinned;
    const char* reason;
  };
  // Transport keys are device names in lower case, so "Jo's Buds" is found under "jo's buds".
  const Case cases[] = {
      {{input(0, "Jo's Buds"), input(1, "Mic A")},
       0,
       {{"jo's buds", AudioTransport::bluetooth}, {"mic a", AudioTransport::builtin}},
       1,
       {1},
       "using built-in 'Mic A' so the headset stays in stereo"},
      {{input(0, "USB Audio Device")},
       0,
       {{"usb audio device", AudioTransport::other}},
       0,
       {0},
       "using 'USB Audio Device'; avoided a headset microphone"},
      {{input(0, "AirPods"), input(1, "Bluetooth Headset")},
       0,
       {},
       std::monostate{},
       {},
       "using the system default microphone"},
      {{input(0, "MacBook Pro Microphone")},
       -1,  // negative default counts as none
       {},
       0,
       {0},
       "using built-in 'MacBook Pro Microphone' so the headset stays in stereo"},
  };
  for (const Case& c : cases) {
    FakeDevices devices;
    devices.table = {c.devices, c.default_input, std::nullopt};
    FakeTransports transports;
    transports.map = c.transports;
    // monostate means that no device was asked for, so discovery runs.
    MicrophoneChoice choice =
        resolve_input_device(std::monostate{}, {[] { return true; }, &devices, &transports});
    EXPECT_EQ(choice.device, c.expected) << c.reason;
    EXPECT_EQ(choice.reason, c.reason);
    EXPECT_EQ(devices.pinned, c.pinned) << c.reason;
  }
}

TEST(MicrophoneTest, ResolveWithoutDiscovery) {
  FakeDevices devices;
  devices.table = {{input(0, "MacBook Pro Microphone")}, 0, std::nullopt};
  // The null transports mean that discovery must manage with names alone.
  const MicrophoneEnvironment macos{[] { return true; }, &devices, nullptr};
  const MicrophoneEnvironment linux_env{[] { return false; }, &devices, nullptr};

  EXPECT_EQ(resolve_input_device(3, macos).reason, "using 3 from --input-device");
  MicrophoneChoice named = resolve_input_device(std::string("USB Mic"), macos);
  EXPECT_EQ(named.device, InputDevice(std::string("USB Mic")));
  EXPECT_EQ(named.reason, "using 'USB Mic' from --input-device");
  MicrophoneChoice off_macos = resolve_input_device(std::monostate{}, linux_env);
  EXPECT_EQ(off_macos.device, InputDevice());
  EXPECT_EQ(off_macos.reason, "using the system default microphone");
  // Neither an explicit device nor a platform other than macOS may cost a device query.
  EXPECT_EQ(devices.queries, 0);

  // A failing query is not an error for the caller: the system default is used and nothing gets
  // pinned.
  devices.fail = true;
  EXPECT_EQ(resolve_input_device(std::monostate{}, macos).reason,
            "using the system default microphone");
  EXPECT_TRUE(devices.pinned.empty());
}

}  // namespace
}  // namespace sonavel
