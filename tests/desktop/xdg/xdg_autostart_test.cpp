/*
 * Checks the XDG autostart entry by its effect: besides reading it back through XdgAutostart, the
 * tests have desktop-file-validate judge the file and dex say what a session would start. The
 * fixture gives each test its own config folder, system folder and program file, so the user's
 * real autostart entries are not touched. Further tests cover which entries count as ours, how
 * program paths are escaped in Exec, and failed writes.
 */
#include "desktop/xdg/xdg_autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/subprocess.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

class XdgAutostartTest : public ::testing::Test {
 protected:
  // The program sits in a folder whose name needs quoting in Exec.
  XdgAutostartTest() {
    program_ = dir_ / "My Apps" / "brimble-dictate";
    write_file(program_, "#!/bin/sh\n");
    ::chmod(program_.c_str(), 0755);
  }
  // Calls share the same folders, so an entry written through one object is seen by the next.
  XdgAutostart autostart() {
    return XdgAutostart({dir_ / "config", {dir_ / "system"}, program_, false});
  }
  // What dex would start in a session with these folders ("" when nothing).
  std::string dex_would_start() {
    // The folders are set through env for dex alone, leaving this process as it is. The -a option
    // selects autostart entries and -d prints the commands without running them.
    auto result = run_process({"env", "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                               "XDG_CONFIG_DIRS=" + (dir_ / "system").string(), "dex", "-a", "-d"});
    return result.standard_output;
  }
  TempDir dir_;
  fs::path program_;
};

TEST_F(XdgAutostartTest, EnableWritesAnEntryThatValidatesAndStartsThisProgram) {
  XdgAutostart login = autostart();
  EXPECT_FALSE(login.open_at_login_enabled());
  ASSERT_TRUE(login.set_open_at_login(true));
  EXPECT_TRUE(login.open_at_login_enabled());
  EXPECT_EQ(login.entry_path(), dir_ / "config/autostart/com.quorvin.sonavel.desktop");
  auto valid = run_process({"desktop-file-validate", login.entry_path().string()});
  EXPECT_EQ(valid.exit_status, 0) << valid.standard_output << valid.standard_error;
  // The path comes back without quotes, which shows that the space in "My Apps" survived the
  // quoting in Exec.
  EXPECT_EQ(dex_would_start(), "Executing command: " + program_.string() + "\n");

  ASSERT_TRUE(login.set_open_at_login(false));
  // With no system entry of the same name, turning the switch off removes the file.
  EXPECT_FALSE(fs::exists(login.entry_path()));
  EXPECT_FALSE(login.open_at_login_enabled());
  EXPECT_EQ(dex_would_start(), "");
}

TEST_F(XdgAutostartTest, DisablingShadowsASystemEntryInsteadOfDeletingOurs) {
  write_file(dir_ / "system/autostart/com.quorvin.sonavel.desktop",
             "[Desktop Entry]\nType=Application\nName=Sonavel\nExec=" + program_.string() + "\n");
  XdgAutostart login = autostart();
  ASSERT_TRUE(login.set_open_at_login(true));
  ASSERT_TRUE(login.set_open_at_login(false));
  // A user entry takes precedence over a system one with the same file name. Deleting ours would
  // let the system entry start the program again, so a file has to stay that turns it off.
  EXPECT_TRUE(fs::exists(login.entry_path()));
  EXPECT_FALSE(login.open_at_login_enabled());
  EXPECT_EQ(run_process({"desktop-file-validate", login.entry_path().string()}).exit_status, 0);
  EXPECT_EQ(dex_would_start(), "");
}

TEST_F(XdgAutostartTest, OnlyAnUnhiddenEntryForThisBinaryCountsAsOn) {
  struct Case {
    const char* name;
    std::string text;
    bool enabled;
  };
  const std::string head = "[Desktop Entry]\nType=Application\nName=Sonavel\n";
  // The last row is the plain entry that counts; each other row breaks one condition.
  const Case cases[] = {
      {"another binary", head + "Exec=/usr/bin/brimble-dictate\n", false},
      {"relative Exec", head + "Exec=brimble-dictate\n", false},
      {"hidden", head + "Exec=" + desktop_exec_value(program_) + "\nHidden=true\n", false},
      {"no Exec", head, false},
      {"Exec in another group", "[Other]\nExec=" + desktop_exec_value(program_) + "\n", false},
      {"ours", head + "Exec=" + desktop_exec_value(program_) + "\n", true},
  };
  XdgAutostart login = autostart();
  for (const Case& c : cases) {
    // The same object is kept while the file changes beneath it, so the answer must be read from
    // the file on each call.
    write_file(login.entry_path(), c.text);
    EXPECT_EQ(login.open_at_login_enabled(), c.enabled) << c.name;
  }
}

TEST_F(XdgAutostartTest, ExecValuesRoundTripAndRefuseControlCharacters) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Quoting puts a backslash before a quote, dollar, backtick or backslash, and the desktop file's
  // string escaping then doubles each backslash. A quote thus ends up with two in front of it, and
  // one backslash becomes four. A percent sign is doubled because a single one starts a field
  // code, but it needs no quotes.
  const Case cases[] = {
      {"/usr/bin/brimble-dictate", "/usr/bin/brimble-dictate"},
      {"/opt/My Apps/brimble", "\"/opt/My Apps/brimble\""},
      {"/opt/a\"b$c`d\\e/x", "\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/x\""},
      {"/opt/100%/x", "/opt/100%%/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop_exec_value(c.path), c.exec) << c.path;
    EXPECT_EQ(desktop_exec_program(desktop_exec_value(c.path)), c.path) << c.path;
  }
  // A path with a newline yields an empty value, and enabling such a program must report failure.
  EXPECT_EQ(desktop_exec_value("/opt/a\nb"), "");
  XdgAutostart login({dir_ / "config", {}, "/opt/a\nb", false});
  EXPECT_FALSE(login.set_open_at_login(true));
}

TEST_F(XdgAutostartTest, EnableFailsWhenTheEntryCannotBeWritten) {
  // A regular file in the folder's place blocks the write even for root, which a permission change
  // would not.
  write_file(dir_ / "config/autostart", "a file where the folder should be");
  XdgAutostart login = autostart();
  EXPECT_FALSE(login.set_open_at_login(true));
  EXPECT_FALSE(login.open_at_login_enabled());
}

}  // namespace
}  // namespace sonavel
