/*
 * Builds the update cards as CardSpec values and turns the user's choice into a yes or no. The
 * wording comes from an UpdateTexts whose placeholders are filled when a card is built, so the
 * same class serves both the download and the browser flow. Cards are shown through `run`, which
 * folds a missing runner, an unshown card and a throwing runner into an empty result;
 * confirmations read that as no. The button ids written into a card are the strings the
 * confirmations compare against, so the two must change together.
 */
#include "distribution/update_cards.h"

#include <exception>

#include "common/errors.h"
#include "common/log.h"
#include "common/strings.h"
#include "distribution/updates.h"

namespace sonavel {

UpdateTexts browser_update_texts() {
  UpdateTexts texts;
  texts.available_body = "This computer is on {current}. Update opens {where} in your browser.";
  texts.up_to_date_body = "This computer is on {current}.";
  // No installer is downloaded here, so UpdateMenu must not follow a successful opening with the
  // "Installer is open" notice.
  texts.notice_when_ready = false;
  texts.required_action = "Open in Browser";
  // The leading space matters: this sentence is appended directly to the one that ends in
  // "Sonavel."
  texts.required_note = " Open in Browser shows {where}.";
  texts.where = [](const LatestRelease& release) {
    return linux_release_page(release).description;
  };
  return texts;
}

namespace {

// Replaces plain text, {current} first: "on {current}" with 1.4.0 becomes "on 1.4.0". Without a
// `where` function, {where} stays in the text as it stands, so texts that use it must set it.
std::string fill(std::string text, const LatestRelease& release, const std::string& current,
                 const UpdateTexts& texts) {
  text = replace_all(text, "{current}", current);
  if (texts.where) text = replace_all(text, "{where}", texts.where(release));
  return text;
}

}  // namespace

CardSpec update_available_card(const LatestRelease& release, const std::string& current,
                               const UpdateTexts& texts) {
  CardSpec card_spec{"Sonavel " + release.version + " is available",
                     fill(texts.available_body, release, current, texts),
                     {{"later", "Later", "secondary"}, {"update", "Update", "primary"}}};
  card_spec.dismiss_id = "later";
  card_spec.importance = 1;
  return card_spec;
}

CardSpec required_update_card(const LatestRelease& release, const std::string& current,
                              const UpdateTexts& texts) {
  CardSpec card_spec{
      "Sonavel must be updated",
      "Version " + current + " is no longer supported. Install " + release.version +
          " to continue using Sonavel." + fill(texts.required_note, release, current, texts),
      {{"quit", "Quit", "secondary"}, {"download", texts.required_action, "primary"}}};
  card_spec.dismiss_id = "quit";
  card_spec.importance = 2;  // above every other card: the program ends with it
  return card_spec;
}

CardSpec notice_card(const std::string& title, const std::string& body) {
  CardSpec card_spec{title, body, {{"ok", "OK", "primary"}}};
  card_spec.dismiss_id = "ok";
  return card_spec;
}

UpdateCards::UpdateCards(CardRunner run_card, std::string current_version, UpdateTexts texts)
    : run_card_(std::move(run_card)),
      current_(std::move(current_version)),
      texts_(std::move(texts)) {}

std::optional<CardResult> UpdateCards::run(const CardSpec& card_spec) const {
  if (!run_card_) return std::nullopt;
  try {
    return run_card_(card_spec);
  } catch (const std::exception& error) {
    // A card that cannot be built counts as closed.
    log_stage("update card failed: " + friendly_exception(error));
    return std::nullopt;
  }
}

void UpdateCards::notice(const std::string& title, const std::string& body) const {
  run(notice_card(title, body));
}

bool UpdateCards::confirm_update(const LatestRelease& release) const {
  auto result = run(update_available_card(release, current_, texts_));
  return result && result->action == "update";
}

bool UpdateCards::confirm_required_update(const LatestRelease& release) const {
  auto result = run(required_update_card(release, current_, texts_));
  return result && result->action == "download";
}

void UpdateCards::show_up_to_date() const {
  // No release is at hand here, so {current} is the only placeholder this text may use.
  notice("Sonavel is up to date", replace_all(texts_.up_to_date_body, "{current}", current_));
}

void UpdateCards::show_update_ready() const {
  notice("Installer is open", "Drag Sonavel onto Applications, then reopen the app.");
}

void UpdateCards::show_update_failed(const std::string& message) const {
  notice("Could not update", message);
}

void UpdateCards::handle_required_update(
    const LatestRelease& release, const std::function<void(const LatestRelease&)>& open) const {
  // "Quit", a dismissed card and a card that could not be shown all end here; ending the program
  // is left to the caller.
  if (!confirm_required_update(release)) return;
  try {
    open(release);
  } catch (const std::exception& error) {
    log_stage("could not open the update: " + friendly_exception(error));
    notice("Could not open the update",
           "Download the latest Sonavel from " + site_host_name() + ".");
  }
}

}  // namespace sonavel
