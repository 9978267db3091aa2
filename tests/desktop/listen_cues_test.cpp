#include "desktop/listen_cues.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sonavel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Every test starts from the start-up settings and sounds from temporary folders only.
class ListenCuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    detail::reset_listen_cue_settings();
    use_sources({});
  }
  void TearDown() override {
    detail::override_listen_cue_sources(std::nullopt);
    detail::reset_listen_cue_settings();
    install_listen_cue_player(nullptr);
    install_system_sound_library(macos_sound_library());
  }
  void use_sources(std::vector<fs::path> system_folders) {
    detail::override_listen_cue_sources(
        detail::ListenCueSources{dir_ / "package", std::move(system_folders)});
  }
  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.path().string()};
};

TEST(NormalizeSoundNameTest, Examples) {
  struct Case {
    const char* input;
    const char* expected;
  };
  for (Case c : {Case{"Mic-Unmute", "mic_unmute"}, Case{"Media Keys!", "media_keys"},
                 Case{"  __Tink__ ", "tink"}, Case{"a--b  c", "a_b_c"}, Case{"Café 2", "caf_2"},
                 Case{"!!!", ""}}) {
    EXPECT_EQ(normalize_sound_name(c.input), c.expected) << c.input;
  }
}

TEST(LooksLikeSoundPathTest, SuffixTildeOrSlash) {
  struct Case {
    const char* value;
    bool path;
  };
  for (Case c :
       {Case{"tap.AIFF", true}, Case{"tap.wav", true}, Case{"~/x", true}, Case{"a/b", true},
        Case{"tink", false}, Case{"tap.ogg", false}, Case{".wav", false}}) {
    EXPECT_EQ(detail::looks_like_sound_path(c.value), c.path) << c.value;
  }
}

TEST_F(ListenCuesTest, ConfigureStoresPathsAsTypedNamesNormalisedAndClampsVolume) {
  configure_listen_cues(true, " ~/Sounds/tap.aiff ", "Mic Unmute", 1.7);
  EXPECT_EQ(listen_cue_sound_name("on"), "~/Sounds/tap.aiff");
  EXPECT_EQ(listen_cue_sound_name("off"), "mic_unmute");
  EXPECT_EQ(listen_cue_volume(), 1.0);
  configure_listen_cues(std::nullopt, std::nullopt, std::nullopt, -0.3);
  EXPECT_EQ(listen_cue_volume(), 0.0);
  EXPECT_EQ(listen_cue_sound_name("sideways"), std::nullopt);
  configure_listen_cues(false);
  EXPECT_EQ(listen_cue_sound_name("on"), std::nullopt);
  EXPECT_EQ(listen_cue_sound_name("off"), std::nullopt);
}

TEST_F(ListenCuesTest, DefaultStopCueIsSilent) {
  EXPECT_EQ(listen_cue_sound_name("on"), "chess_move");
  EXPECT_EQ(listen_cue_sound_name("off"), std::nullopt);
}

TEST_F(ListenCuesTest, SetEnabledPersistsThroughTheInstalledWriter) {
  std::vector<bool> saved;
  install_listen_cue_preference_writer([&](bool value) { saved.push_back(value); });
  set_listen_cues_enabled(false);
  set_listen_cues_enabled(true, false);
  install_listen_cue_preference_writer(nullptr);
  EXPECT_TRUE(listen_cues_enabled());
  EXPECT_EQ(saved, std::vector<bool>{false});
}

TEST_F(ListenCuesTest, KnownNamesAndSoundFiles) {
  write_file(dir_ / "Sounds/present.aiff", "x");
  struct Case {
    const char* value;
    bool known;
  };
  for (Case c : {Case{"Mic-Unmute", true}, Case{"mic unmute", true}, Case{"none", true},
                 Case{"chess_move", true}, Case{"~/Sounds/present.aiff", true},
                 Case{"~/Sounds/tap.aiff", false}, Case{"bogus", false}, Case{"", false},
                 Case{"  ", false}}) {
    EXPECT_EQ(listen_cue_is_known(c.value), c.known) << "'" << c.value << "'";
  }
  EXPECT_EQ(resolve_listen_cue("~/Sounds/present.aiff"), dir_ / "Sounds/present.aiff");
  EXPECT_EQ(resolve_listen_cue(" None "), std::nullopt);
}

TEST_F(ListenCuesTest, SystemCatalogueSoundsFolderWinsAndOwnRecordingWinsOverIt) {
  fs::path library = dir_ / "Library/Sounds", component = dir_ / "Component/Shared";
  write_file(component / "Tink.wav", "x");
  write_file(component / "deep/Morse.caf", "x");
  write_file(component / "readme.txt", "x");
  write_file(library / "Tink.aiff", "x");
  write_file(library / "chess_move.aiff", "x");
  write_file(dir_ / "package/sounds/chess_move.wav", "x");

  auto found = detail::discover_system_sounds({component, library, dir_ / "missing"});
  EXPECT_EQ(found.size(), 3u);
  EXPECT_EQ(found["tink"], library / "Tink.aiff");
  EXPECT_EQ(found["morse"], component / "deep/Morse.caf");

  use_sources({component, library});
  EXPECT_EQ(resolve_listen_cue("Chess-Move"), dir_ / "package/sounds/chess_move.wav");
  EXPECT_EQ(resolve_listen_cue("tink"), library / "Tink.aiff");
  EXPECT_EQ(resolve_listen_cue("chess_capture"), std::nullopt);
  EXPECT_EQ(available_listen_cues().at("chess_move"), dir_ / "package/sounds/chess_move.wav");
}

TEST_F(ListenCuesTest, ListingMarksMissingCuesAndAddsOtherSounds) {
  fs::path library = dir_ / "Library/Sounds";
  write_file(library / "Tink.aiff", "x");
  write_file(library / "Zap Zap.aiff", "x");
  write_file(library / "Alpha.aiff", "x");
  write_file(dir_ / "package/sounds/chess_move.wav", "x");
  use_sources({library});
  std::string listing = format_listen_cue_list();
  const std::string head =
      "Listen cues for --listen-cue-on / --listen-cue-off\n"
      "default: on=chess_move  off=none\n"
      "\n"
      "A local .wav / .aiff / .mp3 path also works.\n"
      "\n"
      "Suggested:\n"
      "  none             no sound\n"
      "  chess_move       recorded wooden chess piece being set down\n"
      " ? chess_capture    same recorded piece place, second take\n";
  EXPECT_EQ(listing.substr(0, head.size()), head);
  EXPECT_NE(listing.find("\n  tink             alert: short glass tick\n"), std::string::npos);
  EXPECT_NE(listing.find("\n ? pop              alert: short pop\n"), std::string::npos);
  const std::string tail =
      "\n ? media_keys       media-key click\n\nAlso on this Mac:\n  alpha\n  zap_zap";
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);
}

TEST_F(ListenCuesTest, FreedesktopFoldersFollowTheXdgVariables) {
  struct Case {
    std::optional<std::string> data_home, data_dirs;
    std::vector<fs::path> folders;
  };
  fs::path home = dir_.path();
  const Case cases[] = {
      {std::nullopt,
       std::nullopt,
       {home / ".local/share/sounds", "/usr/local/share/sounds/freedesktop/stereo",
        "/usr/share/sounds/freedesktop/stereo"}},
      {"/data/home",
       "/opt/share:relative/dir::/usr/share",
       {"/data/home/sounds", "/opt/share/sounds/freedesktop/stereo",
        "/usr/share/sounds/freedesktop/stereo"}},
      {"relative",
       "",
       {home / ".local/share/sounds", "/usr/local/share/sounds/freedesktop/stereo",
        "/usr/share/sounds/freedesktop/stereo"}},
  };
  for (const Case& c : cases) {
    ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    ScopedEnv data_dirs("XDG_DATA_DIRS", c.data_dirs);
    EXPECT_EQ(freedesktop_sound_library().folders, c.folders)
        << c.data_home.value_or("-") << " " << c.data_dirs.value_or("-");
  }
}

TEST_F(ListenCuesTest, FreedesktopThemeSoundsAreListedAndResolved) {
  fs::path user = dir_ / "user/sounds", theme = dir_ / "share/sounds/freedesktop/stereo";
  write_file(theme / "bell.oga", "x");
  write_file(theme / "camera-shutter.oga", "x");
  write_file(user / "bell.flac", "x");
  ScopedEnv data_home("XDG_DATA_HOME", (dir_ / "user").string());
  ScopedEnv data_dirs("XDG_DATA_DIRS", (dir_ / "share").string());
  install_system_sound_library(freedesktop_sound_library());
  detail::override_listen_cue_sources(std::nullopt);
  // The user's own sound wins over the theme's.
  EXPECT_EQ(resolve_listen_cue("Bell"), user / "bell.flac");
  EXPECT_TRUE(listen_cue_is_known(theme.string() + "/bell.oga"));
  std::string listing = format_listen_cue_list();
  const std::string tail =
      "\n ? media_keys       media-key click\n\nAlso on this computer:\n  bell\n  camera_shutter";
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);
}

TEST_F(ListenCuesTest, TwoQuickCuesBothPlayOnTheirOwnThreads) {
  write_file(dir_ / "package/sounds/chess_move.wav", "x");
  write_file(dir_ / "package/sounds/chess_capture.wav", "x");
  std::mutex mutex;
  std::condition_variable played;
  std::vector<std::pair<std::string, double>> calls;
  install_listen_cue_player([&](const fs::path& file, double volume) {
    std::lock_guard lock(mutex);
    calls.emplace_back(file.filename().string(), volume);
    played.notify_all();
  });
  configure_listen_cues(true, "chess_move", "chess_capture", 0.25);
  play_listen_cue("on");
  play_listen_cue("off");
  play_listen_cue("sideways");
  std::unique_lock lock(mutex);
  ASSERT_TRUE(played.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() == 2; }));
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls[0], std::make_pair(std::string("chess_capture.wav"), 0.25));
  EXPECT_EQ(calls[1], std::make_pair(std::string("chess_move.wav"), 0.25));
}

TEST_F(ListenCuesTest, PreviewWithBothCuesSilentSaysDisabled) {
  configure_listen_cues(true, "none", "none");
  ::testing::internal::CaptureStdout();
  preview_listen_cues(0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Listen cues are disabled.\n");
}

}  // namespace
}  // namespace sonavel
