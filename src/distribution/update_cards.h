#pragma once
// The update cards: an update is available, a required update, and the notices. Shown
// through a card runner on the main thread; where no card can be shown, confirmations
// answer no and notices do nothing.
#include <functional>
#include <optional>
#include <string>

#include "cards/card.h"
#include "distribution/latest_release.h"

namespace sonavel {

// Shows a card modally; nothing when no card can be shown here. Main thread.
using CardRunner = std::function<std::optional<CardResult>(const CardSpec& card_spec)>;

// The wording that names the computer and what "Update" does, which differ by system.
// "{current}" is the running version.
struct UpdateTexts {
  std::string available_body =
      "This Mac is on {current}. Sonavel will download and open the installer. Drag the new app "
      "onto Applications, then reopen it.";
  std::string up_to_date_body = "This Mac is on {current}.";
  // Whether "Installer is open" follows a successful update (a downloaded image was opened).
  bool notice_when_ready = true;
  // The required-update card's button and a sentence after its body ("" for none).
  std::string required_action = "Download Update";
  std::string required_note;
  // Where the browser goes, for "{where}" in the texts above; none: nothing to name.
  std::function<std::string(const LatestRelease&)> where;
};

// Off macOS "Update" opens a page in the browser instead of downloading: the Linux download,
// the release's page or the installation guide (`linux_release_page`), named in the cards.
UpdateTexts browser_update_texts();

CardSpec update_available_card(const LatestRelease& release, const std::string& current,
                               const UpdateTexts& texts);
CardSpec required_update_card(const LatestRelease& release, const std::string& current,
                              const UpdateTexts& texts = {});
CardSpec notice_card(const std::string& title, const std::string& body);

class UpdateCards {
 public:
  UpdateCards(CardRunner run_card, std::string current_version, UpdateTexts texts = {});

  // True for "Update".
  bool confirm_update(const LatestRelease& release) const;
  // True for "Download Update".
  bool confirm_required_update(const LatestRelease& release) const;
  void show_up_to_date() const;
  void show_update_ready() const;
  void show_update_failed(const std::string& message) const;
  // The required-update card; "Download Update" opens the release's address with `open`
  // (which throws UpdateError), and a failure there is explained. The caller then ends the
  // program whatever the user chose.
  void handle_required_update(const LatestRelease& release,
                              const std::function<void(const LatestRelease&)>& open) const;

  const UpdateTexts& texts() const { return texts_; }

 private:
  std::optional<CardResult> run(const CardSpec& card_spec) const;
  void notice(const std::string& title, const std::string& body) const;

  CardRunner run_card_;
  std::string current_;
  UpdateTexts texts_;
};

}  // namespace sonavel
