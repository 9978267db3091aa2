/*
 * Checks how a part is picked from an ordered list of windowing systems and which sessions count
 * as present. Fake systems are scripted to leave the part out, open it or refuse it, and they note
 * their name in a shared list when asked. The cases can therefore compare who was asked, and in
 * what order, along with the part, system and route chosen.
 */
#include "app/adapter_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_destination_platform.h"

namespace sonavel {
namespace {

// How one system answers for the destination part: left out, opens, or refuses with a reason.
struct Answer {
  enum { left_out, opens, refuses } kind;
  std::string words;  // the route when it opens, the reason when it refuses
};

// The returned system keeps a reference to `asked`, so that list must outlive it; `name` and
// `answer` are copied.
WindowingSystem system_answering(const std::string& name, const Answer& answer,
                                 std::vector<std::string>& asked) {
  WindowingSystem system;
  system.name = name;
  // An empty function stands for a part the system does not have; it must be skipped without a
  // call, so the name never reaches `asked`.
  if (answer.kind == Answer::left_out) return system;
  system.open_destination = [name, answer, &asked]() -> Opened<DestinationPlatform> {
    asked.push_back(name);
    if (answer.kind == Answer::refuses) return {nullptr, {}, answer.words};
    return {std::make_shared<testing::FakeDestinationPlatform>(), answer.words, {}};
  };
  return system;
}

TEST(AdapterTableTest, TheFirstSystemThatOpensAPartServesIt) {
  struct Case {
    const char* name;
    Answer first, second;
    const char* system;  // "" when none serves it
    const char* route;
    std::vector<std::string> asked;
  } cases[] = {
      {"the first opens: the second is not asked",
       {Answer::opens, "first route"},
       {Answer::opens, "second route"},
       "A",
       "first route",
       {"A"}},
      {"the first refuses: the second serves",
       {Answer::refuses, "no socket"},
       {Answer::opens, "second route"},
       "B",
       "second route",
       {"A", "B"}},
      {"the first leaves it out: the second serves",
       {Answer::left_out, ""},
       {Answer::opens, "second route"},
       "B",
       "second route",
       {"B"}},
      {"none opens: every reason is said",
       {Answer::refuses, "no socket"},
       {Answer::refuses, "no display"},
       "",
       "none (A: no socket; B: no display)",
       {"A", "B"}},
      {"nobody has the part", {Answer::left_out, ""}, {Answer::left_out, ""}, "", "none", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    std::vector<WindowingSystem> systems = {system_answering("A", c.first, asked),
                                            system_answering("B", c.second, asked)};
    // Refusal reasons are joined in table order, as in "none (A: no socket; B: no display)", while
    // a system without the part adds nothing, which leaves plain "none".
    Chosen<DestinationPlatform> chosen =
        open_first<DestinationPlatform>(systems, &WindowingSystem::open_destination);
    EXPECT_EQ(chosen.part != nullptr, std::string(c.system) != "") << c.name;
    EXPECT_EQ(chosen.system, c.system) << c.name;
    EXPECT_EQ(chosen.route, c.route) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

TEST(AdapterTableTest, SessionsArePresentOnlyWhenTheirSystemAnswers) {
  // A session function that answers nothing and a missing one are both dropped; X11 answering ":3"
  // becomes "X11 :3".
  WindowingSystem wayland, x11, other;
  wayland.name = "Wayland";
  wayland.session = [] { return std::optional<std::string>(); };
  x11.name = "X11";
  x11.session = [] { return std::optional<std::string>(":3"); };
  other.name = "Other";
  EXPECT_EQ(present_sessions({wayland, x11, other}), std::vector<std::string>{"X11 :3"});
}

}  // namespace
}  // namespace sonavel
