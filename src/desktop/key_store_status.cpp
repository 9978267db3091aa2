/*
 * Turns a key store's answer into words for the log, a card or the `--check` output. All three
 * functions find the state's row in one table and differ in the column they take and in how they
 * add the reason.
 */
#include "desktop/key_store_status.h"

#include <iterator>

namespace sonavel {

namespace {

// Each state's words; the log and `--check` texts get " (reason)" when there is one.
struct StateTexts {
  // The value texts_for searches by; one row per state.
  KeyStoreState state;
  // Start of the log line; a reason follows in brackets.
  const char* log;
  // Complete sentences, except for `failed`, whose text has no final period because
  // key_store_card_text finishes it.
  const char* card;
  // Short form for `--check`; a reason follows in brackets.
  const char* check;
};

// A new KeyStoreState needs a row here, or it gets the words of the last row. Keep `unsupported`
// last, since texts_for falls back to that position.
constexpr StateTexts kTexts[] = {
    {KeyStoreState::stored, "Secret Service: API key found (value hidden)",
     "Your OpenAI API key is saved in your keyring.",
     "available (Secret Service, a key is stored)"},
    {KeyStoreState::absent, "Secret Service: no API key stored",
     "No OpenAI API key is saved in your keyring yet.",
     "available (Secret Service, no key stored)"},
    {KeyStoreState::locked,
     "Secret Service: the keyring is locked; the API key can be neither read nor saved until "
     "it is unlocked",
     "Your keyring is locked, so Sonavel can’t read or save the API key. Unlock it (for example "
     "in Passwords and Keys), then try again.",
     "locked (Secret Service keyring is locked; unlock it to read or save the key)"},
    {KeyStoreState::timed_out, "Secret Service: gave up waiting",
     "Your keyring didn’t answer in time. Try again in a moment; if it keeps happening, restart "
     "your session or set OPENAI_API_KEY before starting Sonavel.",
     "timed out"},
    {KeyStoreState::no_secret_service, "Secret Service: not provided on the session bus",
     "No keyring is running, so Sonavel can’t save the API key. Start GNOME Keyring or KWallet, "
     "or set OPENAI_API_KEY before starting Sonavel.",
     "no Secret Service"},
    {KeyStoreState::no_session_bus, "Secret Service: no D-Bus session bus",
     "Sonavel can’t reach your keyring because there is no desktop session bus. Start Sonavel "
     "from your desktop session, or set OPENAI_API_KEY before starting it.",
     "no session bus"},
    {KeyStoreState::failed, "Secret Service: error", "Your keyring reported an error",
     "unavailable"},
    {KeyStoreState::unsupported, "no key store on this system",
     "This system has no keyring Sonavel can use. Set OPENAI_API_KEY before starting Sonavel.",
     "none on this system"},
};

const StateTexts& texts_for(KeyStoreState state) {
  for (const StateTexts& texts : kTexts)
    if (texts.state == state) return texts;
  // Reached for a state without a row; a returned reference must refer to something, and the last
  // row says there is no key store.
  return kTexts[std::size(kTexts) - 1];
}

// "timed out" with the reason "no reply" becomes "timed out (no reply)"; without a reason the text
// stays as it is, with no empty brackets.
std::string with_reason(const char* text, const std::string& reason) {
  return reason.empty() ? std::string(text) : std::string(text) + " (" + reason + ")";
}

}  // namespace

std::string key_store_log_line(const KeyStoreStatus& status) {
  return with_reason(texts_for(status.state).log, status.reason);
}

std::string key_store_card_text(const KeyStoreStatus& status) {
  // For `failed` with the reason "no reply" the card ends "reported an error: no reply"; without
  // one it ends "reported an error." Other states leave their reason out.
  std::string text = texts_for(status.state).card;
  // Only an unforeseen error needs the store's own words to be understood.
  if (status.state == KeyStoreState::failed)
    text += status.reason.empty() ? std::string(".") : ": " + status.reason;
  return text;
}

std::string key_store_check_text(const KeyStoreStatus& status) {
  return with_reason(texts_for(status.state).check, status.reason);
}

}  // namespace sonavel
