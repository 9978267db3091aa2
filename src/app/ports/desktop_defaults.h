#pragma once
// What the desktop ports do where the platform offers nothing of its own (every system
// but macOS for now): no menu bar extra, Accessibility not trusted, no cards or panels, no
// login items, no required-update presentation. Each is replaced once its real adapter
// exists.
#include <memory>

#include "app/ports/desktop.h"
#include "app/ports/text_pipeline.h"

namespace sonavel {

class AbsentPermissions : public SystemPermissions {
 public:
  bool is_accessibility_trusted() override { return false; }
  bool request_accessibility(bool) override { return false; }
  std::string globe_key_usage_note() override { return {}; }
};

// No card toolkit: alerts and panels are not shown, a new key cannot be entered here.
class AbsentCards : public RuntimeCards {
 public:
  void show_microphone_alert() override {}
  void show_accessibility_alert() override {}
  void show_input_monitoring_alert() override {}
  void show_ready_guide() override {}
  void show_permission_center() override {}
  void show_insertion_recovery(const std::string&) override {}
  bool can_show_insertion_recovery() const override { return false; }
  std::optional<std::string> prompt_for_validated_api_key() override { return std::nullopt; }
  bool show_key_store_error() override { return false; }
  void set_ready_guide_suppressed(bool) override {}
};

// Not an application bundle: never the installed application, no login item to switch.
class AbsentLoginItems : public LoginItems {
 public:
  bool is_installed_application() override { return false; }
  std::optional<std::string> bundle_path() override { return std::nullopt; }
  bool adopt_modern_login_item() override { return false; }
  bool set_open_at_login(bool) override { return false; }
};

class AbsentUpdateGate : public UpdateGate {
 public:
  void start(bool, std::function<void(const RequiredRelease&)>) override {}
  void stop() override {}
  void cache_required(const RequiredRelease&) override {}
  void present_required(const RequiredRelease&) override {}
};

// No paster: every insertion fails, so the text takes the recovery path.
class AbsentPaster : public TextPaster {
 public:
  std::optional<bool> paste_with_confirmation(const std::string&, const DestinationContext&,
                                              std::function<void(bool)>) override {
    return false;
  }
};

}  // namespace sonavel
