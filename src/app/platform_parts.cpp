/*
 * Wires one platform's adapters into the parts the controller works with. controller_parts opens
 * the insertion, destination, hotkey and setup routes at once and hands over the capsule, sessions
 * and menu bar as factories, built when the controller calls them. The closures share a few
 * objects: the late loop, the desktop cards, the key store and the chosen microphone. Several hold
 * the platform and the late loop by reference, so both must outlive the parts. check_environment
 * and survey_parts use the same adapters to report what would be chosen.
 */
#include "app/platform_parts.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "app/adapter_table.h"
#include "app/data_paths.h"
#include "app/desktop_cards.h"
#include "app/dictation_app_vocabulary.h"
#include "app/instance_lock.h"
#include "app/ports/desktop_defaults.h"
#include "app/preferences.h"
#include "common/log.h"
#include "common/openai_api.h"
#include "common/package_files.h"
#include "common/threads.h"
#include "desktop/api_key.h"
#include "desktop/listen_cues.h"
#include "destination/destination_reader.h"
#include "destination/focused_field_platform.h"
#include "distribution/disk_image_cleanup.h"
#include "distribution/program_updates.h"
#include "hotkey/global_hotkey_listener.h"
#include "insert/cursor_paster.h"
#include "overlay/headless_surface.h"
#include "overlay/overlay.h"
#include "runtime/plain_main_loop.h"
#include "session/microphone.h"
#include "session/realtime_transcriber.h"
#include "session/websocket_client.h"
#include "setup/activation_journey.h"
#include "setup/credential_validator.h"
#include "setup/runtime_cards.h"
#include "text/transcript_polisher.h"
#include "tray/tray_icon.h"
#include "tray/tray_menu.h"

namespace sonavel {
namespace {

void log_route(const std::string& part, const std::string& route) {
  log_stage(part + ": " + route);
}

// The microphone choice over the platform's device list, read when the choice is made.
std::function<MicrophoneChoice(const InputDevice&)> microphone_chooser(const Platform& platform) {
  // The platform is held by reference and must outlive the returned function. Its adapters are
  // asked anew on each call.
  return [&platform](const InputDevice& requested) {
    std::unique_ptr<AudioDevices> devices;
    try {
      // A library that fails to load is logged and leaves the list null, the same as a platform
      // without the adapter, so the choice is still made.
      if (platform.shared.audio_devices) devices = platform.shared.audio_devices();
    } catch (const std::exception& error) {
      log_stage("audio devices: " + friendly_exception(error));
    }
    std::unique_ptr<AudioTransports> transports =
        platform.shared.audio_transports ? platform.shared.audio_transports() : nullptr;
    const bool macos = platform.values.is_macos;
    return resolve_input_device(requested,
                                {[macos] { return macos; }, devices.get(), transports.get()});
  };
}

// Only the focused window's application is asked for its focused field.
std::function<std::optional<std::int64_t>()> focused_process(
    std::shared_ptr<DestinationPlatform> windows) {
  // The front application is looked up when the function is called, not when it is made, so the
  // answer follows the user between windows. Without a window system, a front application or a
  // known process id the result is empty.
  return [windows]() -> std::optional<std::int64_t> {
    if (!windows) return std::nullopt;
    auto front = windows->frontmost_application();
    return front ? front->process_id : std::nullopt;
  };
}

// The focused field first, verified by reading it back; then the clipboard and the synthetic
// keys of the windowing system that opened them. Without those nothing can be inserted, and
// the controller's recovery path keeps the text.
std::shared_ptr<TextPaster> paster(const Platform& platform, MainLoop& loop,
                                   const std::shared_ptr<InsertionRoute>& insertion,
                                   std::shared_ptr<DestinationPlatform> windows) {
  // Tested before the focused field: without a clipboard route even a platform with an
  // accessibility adapter gets the absent paster.
  if (!insertion) return std::make_shared<AbsentPaster>();
  std::shared_ptr<FocusedFieldRoute> field;
  if (const auto& open = platform.shared.focused_fields.open) {
    field = std::make_shared<AccessibilityInsertion>(open(focused_process(windows)));
  }
  // Which key pastes where, learnt from receipts and kept in the data folder.
  std::filesystem::path keys_file;
  try {
    keys_file = application_support_dir() / PASTE_KEYS_FILE_NAME;
  } catch (const std::exception&) {
    // No data folder: the keys are learnt for this run only.
  }
  return std::make_shared<CursorPaster>(
      loop, CursorPasterPorts{insertion->clipboard,
                              insertion->keys,
                              std::move(field),
                              {},
                              std::make_shared<PasteKeyBook>(keys_file)});
}

// The capsule's options from the controller's request; the overlay points `late` at its loop.
OverlayOptions overlay_options(OverlayRequest request, LateMainLoop& late) {
  // The request is taken by value so that its callbacks can be moved out of it. options.late_loop
  // is a plain pointer, so the late loop has to outlive the overlay built from these options.
  OverlayOptions options;
  options.hotkey_label = request.hotkey_label;
  options.listening_style = request.listening_style;
  options.position_file = position_file();
  options.on_close = std::move(request.callbacks.on_close);
  options.on_edit_api_key = std::move(request.callbacks.on_edit_api_key);
  options.on_toggle_listen = std::move(request.callbacks.on_toggle_listen);
  options.on_polish_settings_changed = std::move(request.callbacks.on_polish_settings_changed);
  options.on_open_vocabulary = std::move(request.callbacks.on_open_vocabulary);
  options.on_quit_request = std::move(request.callbacks.on_quit_request);
  options.late_loop = &late;
  return options;
}

// The microphone counts as allowed when an input stream of the chosen device opens. Checked
// on a worker so a stuck sound server cannot hold the card up for more than a moment.
PermissionStatus probe_microphone(std::shared_ptr<AudioInput> input, const InputDevice& device) {
  // Unknown and denied are kept apart: unknown means nothing was tried or no answer came in time,
  // denied that the attempt failed.
  if (!input) return PermissionStatus::unknown;
  // Shared because either side can finish first: after a timeout the caller's future is gone, and
  // the worker still needs a live promise to set. A future from std::async would not do here,
  // since its destructor waits for the task, and with it for the stuck sound server.
  auto outcome = std::make_shared<std::promise<PermissionStatus>>();
  std::future<PermissionStatus> answer = outcome->get_future();
  // Detached: a sound server that never answers must not hold the card, and the worker owns
  // everything it touches.
  std::thread([outcome, input = std::move(input), device] {
    set_current_thread_name("activation-microphone-check");
    // Denied until proven otherwise: an exception from the library and a null stream both leave it
    // so, and the waiting caller is answered without using up the timeout.
    PermissionStatus status = PermissionStatus::denied;
    try {
      std::unique_ptr<AudioInputStream> stream =
          input->open_input_stream(AudioInputParams{device}, [](auto, const auto&) {});
      if (stream) {
        stream->close();
        status = PermissionStatus::granted;
      }
    } catch (const std::exception& error) {
      log_stage("microphone check: " + friendly_exception(error));
    }
    outcome->set_value(status);
  }).detach();
  // A stream that opens after 5 seconds is reported as unknown at 3, and its later granted is read
  // by nobody. Once past this test, get() does not wait.
  if (answer.wait_for(std::chrono::seconds(3)) != std::future_status::ready)
    return PermissionStatus::unknown;
  return answer.get();
}

// What each permission means where the system grants none: the chosen microphone opens,
// insertion's route opened, the key route hears keys (a live hotkey proves it; otherwise it
// is not).
PermissionProbes permission_probes(const Platform& platform, bool can_insert,
                                   std::shared_ptr<InputDevice> microphone) {
  PermissionProbes probes;
  // The device is read through the shared pointer when the probe runs, so the check opens whatever
  // has been chosen by then. The accessibility answer differs: it is fixed by whether the
  // insertion route opened at start-up.
  probes.microphone = [input = platform.shared.audio_input, microphone] {
    return probe_microphone(input ? input() : nullptr, *microphone);
  };
  probes.accessibility = [can_insert] {
    return can_insert ? PermissionStatus::granted : PermissionStatus::denied;
  };
  // A fixed answer, since the key route is not known here; the runtime snapshot in
  // controller_parts raises it to granted when that route can hear keys.
  probes.input_monitoring = [] { return PermissionStatus::denied; };
  return probes;
}

}  // namespace

std::shared_ptr<CredentialValidator> launch_credential_validator(const DictationConfig& launch) {
  // Cleared on a copy, so the launch configuration keeps its values. The address and the session
  // message are both built from the copy, so the key is checked without the configured prompt,
  // keywords or languages.
  DictationConfig config = launch;
  config.prompt.clear();
  config.keywords.clear();
  config.languages.clear();
  return std::make_shared<OpenAIRealtimeCredentialValidator>(build_realtime_url(config),
                                                             build_session_update(config));
}

namespace {

// Insertion that needs no grant: it works when its route opened, so that is what "trusted"
// means, and nothing can be requested.
class InsertionRoutePermissions : public SystemPermissions {
 public:
  explicit InsertionRoutePermissions(bool can_insert) : can_insert_(can_insert) {}
  bool is_accessibility_trusted() override { return can_insert_; }
  bool request_accessibility(bool) override { return can_insert_; }
  std::string globe_key_usage_note() override { return {}; }

 private:
  bool can_insert_;
};

UrlOpener url_opener(const Platform& platform) {
  return [program = platform.values.opener](const std::string& url) {
    return open_with_desktop(program, url);
  };
}

// First-run setup: its state in the data folder, its cards on the setup display, the key
// proven against the configured realtime route and stored in the key store.
FirstRunFactory first_run_factory(Chosen<SetupDisplay> chosen,
                                  std::shared_ptr<ApiKeyStore> key_store, PermissionProbes probes,
                                  std::shared_ptr<CredentialValidator> validator,
                                  UrlOpener open_url, SetupWording wording) {
  // The route text is kept as why_none because it explains the missing part when no system could
  // serve it. Setup is resumed on each call, not when the factory is made, so it starts from the
  // progress stored at that time.
  return [display = chosen.part, why_none = chosen.route, key_store, probes, validator, open_url,
          wording](bool has_key) -> std::unique_ptr<FirstRunSetup> {
    ActivationCoordinator coordinator = ActivationCoordinator::resume(
        ActivationStore(application_support_dir() / ACTIVATION_STATE_NAME), has_key);
    std::string reason = display ? "" : why_none;
    // The order of the tests matters. Completed setup ends the condition at once, so the display
    // is not opened early when no setup cards are due. Otherwise a missing display, or one that
    // will not open, stops first-run setup here with a reason for the log.
    if (!coordinator.completed() && !(display && display->open_early(&reason))) {
      // Without a window system there is nothing to show setup on: the plain key rules apply.
      log_stage("first-run setup needs a display (" + (reason.empty() ? "no Tk" : reason) + ")");
      return nullptr;
    }
    ActivationJourneyPorts ports;
    // Without a display this point is reached only when setup is already complete; the view and
    // post ports then stay unset.
    if (display) {
      ports.make_view = display->view_factory();
      ports.post = display->post();
    }
    ports.write_key = [key_store](const std::string& key) { key_store->store(key); };
    ports.unlock_key_store = [key_store] {
      return key_store->unlock().state != KeyStoreState::locked;
    };
    ports.open_url = open_url;
    ports.wording = wording;
    // Setup done but the key unreadable: its cards, on the display opened only then.
    auto recover_key = [display, key_store, validator, open_url,
                        wording]() -> std::optional<std::string> {
      std::string reason;
      if (!display || !display->open_early(&reason)) {
        log_stage("no card can ask for the API key (" + (reason.empty() ? "no display" : reason) +
                  ")");
        return std::nullopt;
      }
      RuntimeCardPorts cards;
      cards.make_view = display->view_factory();
      cards.post = display->post();
      cards.validator = validator;
      cards.open_url = open_url;
      cards.wording = wording;
      return SetupRuntimeCards(std::move(cards)).recover_missing_api_key(*key_store);
    };
    return std::make_unique<ActivationSetup>(std::move(coordinator), validator, std::move(ports),
                                             probes, std::move(recover_key));
  };
}

// The menu bar extra on the platform's status item; without one (no session bus, no tray
// host), attach() says no and the capsule's menu carries its entries.
MenuBarFactory status_menu_bar(const Platform& platform, LateMainLoop& late,
                               std::shared_ptr<DesktopCards> cards,
                               std::shared_ptr<LoginItems> login_items,
                               std::shared_ptr<ProgramUpdates> updates) {
  return [&platform, &late, cards, login_items,
          updates](MenuBarRequest request) -> std::unique_ptr<MenuBarExtra> {
    TrayMenuBarParts parts;
    parts.main_loop = &late;
    if (platform.shared.status_item) parts.status_item = platform.shared.status_item();
    parts.login_items = login_items;
    parts.icon = ready_orb_icon();
    parts.listening_icon = ready_orb_icon(true);
    parts.open_guide = [open = url_opener(platform)](const std::string& name) {
      open_named_guide(name, open);
    };
    // menu() is asked on each call instead of being stored, so the title and state are those of
    // the moment.
    parts.updates.title = [updates] { return updates->menu().title(); };
    parts.updates.enabled = [updates] { return updates->menu().enabled(); };
    parts.updates.update_known = [updates] { return updates->menu().known_release().has_value(); };
    parts.updates.activate = [updates] { updates->menu().activate(); };
    parts.updates.watch = [updates](std::function<void()> listener) {
      updates->menu().set_on_title_changed(std::move(listener));
    };
    parts.remove_data = [] { return remove_application_support(); };
    parts.confirm_uninstall = [cards, card = platform.values.uninstall_confirmation_card] {
      // Only the action "uninstall" confirms. A platform without the card, a card that gives no
      // result and any other action count as a refusal.
      if (!card) return false;
      std::optional<CardResult> result = cards->run_card(card());
      return result && result->action == "uninstall";
    };
    parts.after_uninstall = [cards, card = platform.values.uninstall_result_card](
                                const UninstallResult& result) {
      if (!result.succeeded())
        log_stage("uninstall: not removed: " + std::to_string(result.errors.size()) + " item(s)");
      if (card) cards->run_card(card(result));
    };
    return std::make_unique<TrayMenuBar>(std::move(request), std::move(parts));
  };
}

// The capsule on the first windowing system whose toolkit opens; without any, statuses and
// timers still run and the capsule is just not drawn.
OverlayFactory overlay_factory(const Platform& platform, LateMainLoop& late,
                               std::shared_ptr<DesktopCards> cards,
                               std::shared_ptr<SetupDisplay> setup_display) {
  return [&platform, &late, cards,
          setup_display](OverlayRequest request) -> std::unique_ptr<CapsuleOverlay> {
    // The capsule is opened once per run on the main thread, so the same limits apply to calling
    // this factory.
    Chosen<CapsuleWindow> capsule =
        open_first<CapsuleWindow>(platform.windowing, &WindowingSystem::open_capsule);
    if (capsule.part && capsule.part->loop) {
      log_route("capsule", capsule.route);
      // The cards get the capsule's dialogs before the overlay is built, so they can use its
      // toolkit from then on. The setup display is pointed at the same cards when the capsule has
      // dialogs.
      cards->attach(capsule.part->dialogs);
      if (setup_display && capsule.part->dialogs)
        setup_display->attach(capsule.part->dialogs->cards());
      auto surface = capsule.part->make_surface ? capsule.part->make_surface() : nullptr;
      return std::make_unique<Overlay>(overlay_options(std::move(request), late),
                                       std::move(capsule.part->loop), std::move(surface));
    }
    log_stage("capsule: " + capsule.route + "; running without the capsule window");
    // The surface is built on the loop object itself. Moving the unique_ptr below passes on
    // ownership but leaves the object at its address, so a reference to it stays valid.
    auto plain = std::make_unique<PlainMainLoop>();
    auto surface = create_headless_capsule_surface(*plain);
    OverlayOptions options = overlay_options(std::move(request), late);
    options.shows_window = false;
    return std::make_unique<Overlay>(std::move(options), std::move(plain), std::move(surface));
  };
}

HotkeyFactory hotkey_factory(std::shared_ptr<KeyRoute> route) {
  return [route](HotkeyRequest request) -> std::unique_ptr<HotkeyListener> {
    KeyboardListenerFactory listen = route ? route->listen : KeyboardListenerFactory();
    auto type_return = [route] {
      // Three cases share one log line: no route, a route that cannot type, and a route that tried
      // and returned false. Testing them in this order keeps a null route or an empty function
      // from being called.
      if (!route || !route->type_return || !route->type_return())
        log_stage("could not type Return");
    };
    auto listener = std::make_unique<GlobalHotkeyListener>(
        request.hotkey, std::move(request.on_start), std::move(request.on_stop), type_return,
        request.request_permissions, std::move(listen));
    listener->set_on_hotkey_shared(std::move(request.on_hotkey_shared));
    return listener;
  };
}

}  // namespace

KeyStoreAccess key_store_access(const Platform& platform, bool quiet) {
  KeyStoreAccess access;
  const bool macos = platform.values.is_macos;
  access.is_macos = [macos] { return macos; };
  access.framework = platform.shared.keychain;
  access.label = platform.shared.key_store_label;
  // check_environment asks with quiet set, so describing the key store for the check does not
  // write to the log.
  if (platform.shared.secret_store) access.secret_store = platform.shared.secret_store(quiet);
  return access;
}

DictationAppParts controller_parts(const Platform& platform, LateMainLoop& late,
                                   const DictationConfig& config, std::string_view hotkey_label) {
  DictationAppParts parts;
  parts.main_loop = &late;
  // The audio adapter is copied into the factory and asked again for each session; without one the
  // ports keep their default.
  parts.make_session = [input = platform.shared.audio_input](
                           SessionRequest request) -> std::unique_ptr<TranscriptionSession> {
    RealtimeTranscriberPorts ports;
    if (input) ports.audio_input = input();
    return std::make_unique<RealtimeTranscriber>(std::move(request), std::move(ports));
  };

  // Opened before the cards and permissions because both rest on it: the cards take its clipboard,
  // and can_insert stands for accessibility trust where the system grants none. The route is
  // logged even when nothing opened.
  Chosen<InsertionRoute> insertion =
      open_first<InsertionRoute>(platform.windowing, &WindowingSystem::open_insertion, late);
  log_route("insertion", insertion.route);
  const bool can_insert = insertion.part != nullptr;
  Chosen<DestinationPlatform> windows =
      open_first<DestinationPlatform>(platform.windowing, &WindowingSystem::open_destination);
  log_route("destination", windows.route);
  Chosen<KeyRoute> keys = open_first<KeyRoute>(platform.windowing, &WindowingSystem::open_hotkey);
  log_route("hotkey", keys.route);
  Chosen<SetupDisplay> setup_display =
      open_first<SetupDisplay>(platform.windowing, &WindowingSystem::open_setup_display, late);

  // Created ahead of the overlay, vocabulary and update parts, whose closures hold it. Its
  // remaining pieces arrive later: the hand paste and runtime cards further down, and the dialogs
  // when the overlay is made.
  auto cards = std::make_shared<DesktopCards>(
      late, insertion.part ? insertion.part->clipboard : std::shared_ptr<Pasteboard>());
  parts.make_overlay = overlay_factory(platform, late, cards, setup_display.part);
  parts.make_hotkey_listener = hotkey_factory(keys.part);
  parts.make_polisher = [](PolisherRequest request) -> std::unique_ptr<TextPolisher> {
    return std::make_unique<TranscriptPolisher>(TranscriptPolisherSettings{
        request.api_key, request.model, request.timeout, request.instructions, request.mode,
        request.clean_language, request.reasoning_effort, /*url=*/""});
  };
  // The toolkit is requested when the window is opened and not here, since the capsule's dialogs
  // reach the cards only when the overlay factory runs.
  parts.vocabulary =
      make_file_vocabulary(vocabulary_file(), [cards] { return cards->vocabulary_toolkit(); });
  // Without a window system every read gives an empty context. The text around the cursor
  // comes from the focused field where the window system shows none (X11).
  std::shared_ptr<DestinationPlatform> destination = windows.part;
  // Both are needed: the accessibility adapter asks the window system which process is in front.
  // Without windows the destination stays null and goes to the reader as it is.
  if (const auto& open = platform.shared.focused_fields.open; open && windows.part) {
    std::shared_ptr<FocusedFieldAccess> fields = open(focused_process(windows.part));
    destination = std::make_shared<FocusedFieldPlatform>(
        windows.part, [fields] { return fields ? fields->focused_element() : std::nullopt; });
  }
  parts.destination = std::make_shared<DestinationContextReader>(destination);
  parts.paster = paster(platform, late, insertion.part, windows.part);
  cards->set_hand_paste(parts.paster);

  parts.desktop.permissions = platform.shared.permissions
                                  ? platform.shared.permissions
                                  : std::make_shared<InsertionRoutePermissions>(can_insert);
  parts.desktop.cards = cards;
  const bool packaged = is_packaged_build();
  std::shared_ptr<LoginItems> login_items =
      platform.shared.login_items ? platform.shared.login_items(packaged) : nullptr;
  parts.desktop.login_items = login_items;
  ProgramUpdatesSettings update_settings{
      UpdateSettings{nullptr, application_support_dir()},
      [cards](const CardSpec& card_spec) { return cards->run_card(card_spec); }};
  update_settings.presentation = platform.values.updates;
  update_settings.opener = platform.values.opener;
  auto updates = std::make_shared<ProgramUpdates>(late, std::move(update_settings));
  parts.desktop.updates = updates;
  parts.desktop.make_menu_bar = status_menu_bar(platform, late, cards, login_items, updates);
  auto key_store = std::make_shared<SystemKeyStore>(key_store_access(platform));
  parts.desktop.key_store = key_store;
  parts.desktop.play_cue = [](const std::string& kind) { play_listen_cue(kind); };
  // Assigned only when present, so that an empty function does not replace what the parts start
  // with.
  if (platform.shared.wake_events) parts.desktop.make_wake_events = platform.shared.wake_events;
  parts.desktop.observe_app_activation = platform.shared.observe_app_activation;
  if (platform.values.installer_cleanup) {
    parts.desktop.offer_installer_cleanup = [](const std::optional<std::string>& bundle) {
      offer_disk_image_cleanup(bundle, system_disk_image_cleanup_ports(application_support_dir()));
    };
  }
  // A shared cell between choosing and checking: choose_microphone writes the device it settled
  // on, and the microphone probe reads it later. Until a choice is made it holds a
  // default-constructed InputDevice, and a probe run that early uses that.
  auto microphone = std::make_shared<InputDevice>();
  parts.desktop.choose_microphone = [choose = microphone_chooser(platform),
                                     microphone](const InputDevice& requested) {
    MicrophoneChoice choice = choose(requested);
    *microphone = choice.device;  // what setup's microphone check opens
    return std::make_pair(choice.device, choice.reason);
  };
  PermissionProbes probes = permission_probes(platform, can_insert, microphone);
  const SetupWording wording = name_the_hotkey(platform.values.setup_wording, hotkey_label);
  parts.resume_first_run =
      first_run_factory(setup_display, key_store, probes, launch_credential_validator(config),
                        url_opener(platform), wording);

  // These cards take their views from the setup display, so without one none are installed.
  if (setup_display.part) {
    RuntimeCardPorts runtime;
    runtime.make_view = setup_display.part->view_factory();
    runtime.post = setup_display.part->post();
    runtime.validator = launch_credential_validator(config);
    runtime.open_url = url_opener(platform);
    runtime.wording = wording;
    // Outside setup the hotkey's state is not at hand: a key route that hears keys counts.
    runtime.read_snapshot = [probes, keys = keys.part] {
      // The probes answer denied for input monitoring, so the snapshot starts there and a route
      // that hears keys lifts it to granted. The null and empty tests come first because a
      // platform may have no key route.
      PermissionSnapshot snapshot = read_permission_snapshot(probes, false);
      if (keys && keys->can_listen && keys->can_listen())
        snapshot.input_monitoring = PermissionStatus::granted;
      return snapshot;
    };
    // Scripted runs (no prompting) get no guide card either.
    runtime.ready_guide_is_suppressed = [] {
      return prompting_disabled_by_environment() || ready_guide_is_suppressed();
    };
    runtime.set_ready_guide_suppressed = [](bool suppressed) {
      sonavel::set_ready_guide_suppressed(suppressed);
    };
    cards->set_runtime_cards(std::make_shared<SetupRuntimeCards>(std::move(runtime)));
  }
  parts.desktop.texts = platform.values.texts;
  parts.data_dir = application_support_dir();
  parts.release_instance_lock = [] { release_instance_lock(); };
  parts.packaged = packaged;
  return parts;
}

std::vector<PartChoice> survey_parts(const Platform& platform) {
  const auto& systems = platform.windowing;
  std::vector<PartChoice> lines;
  auto add = [&lines](const std::string& part, const auto& chosen) {
    lines.push_back({part, chosen.system, chosen.route});
  };
  // Each part is really opened to learn its route, and this function lets go of it once its line
  // is added.
  add("capsule", open_first<CapsuleWindow>(systems, &WindowingSystem::open_capsule));
  add("hotkey", open_first<KeyRoute>(systems, &WindowingSystem::open_hotkey));
  {
    // open_insertion needs a loop, and a survey has no late loop to give it. Declared before the
    // insertion route, this one is destroyed after it, so the loop is still there while the route
    // is released. The report line keeps copies of the strings and no part.
    PlainMainLoop loop;
    Chosen<InsertionRoute> insertion =
        open_first<InsertionRoute>(systems, &WindowingSystem::open_insertion, loop);
    const FocusedFieldAdapter& fields = platform.shared.focused_fields;
    if (insertion.part && fields.reachability) {
      auto [reachable, words] = fields.reachability();
      // With name "A", words "w" and route "R", a reachable interface gives "A (w), then R", the
      // order in which paster sets them up; an unreachable one gives "R (w)".
      insertion.route = reachable ? fields.name + " (" + words + "), then " + insertion.route
                                  : insertion.route + " (" + words + ")";
    }
    add("insertion", insertion);
  }
  add("destination", open_first<DestinationPlatform>(systems, &WindowingSystem::open_destination));
  return lines;
}

std::string platform_summary(const Platform& platform) {
  std::string sessions;
  // Sessions "a" and "b" on a platform named "Linux" give "Linux (a, b)"; with none the text is
  // "Linux (no window system)".
  for (const std::string& session : present_sessions(platform.windowing))
    sessions += (sessions.empty() ? "" : ", ") + session;
  return platform.values.name + " (" + (sessions.empty() ? "no window system" : sessions) + ")";
}

CheckEnvironment check_environment(const Platform& platform) {
  CheckEnvironment env;
  const bool macos = platform.values.is_macos;
  env.is_macos = [macos] { return macos; };
  env.macos_version = platform.shared.macos_version
                          ? platform.shared.macos_version
                          : []() -> std::optional<std::string> { return std::nullopt; };
  env.build_line = check_build_line();
  env.dependencies = platform.shared.dependencies;
  env.dependencies.emplace_back("Boost.Beast", beast_version);
  env.quartz_event_tap_probe = platform.shared.quartz_event_tap_probe;
  env.tk_version = platform.shared.tk_version ? platform.shared.tk_version : []() -> std::string {
    throw Error("Tk is not part of this build");
  };
  env.overlay_kind = [kind = platform.values.overlay_kind] { return kind; };
  env.platform = [&platform] { return platform_summary(platform); };
  // Deferred until the routes are asked for, because the survey opens parts on the windowing
  // systems; a second call opens them again.
  env.routes = [&platform] {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const PartChoice& choice : survey_parts(platform))
      lines.emplace_back(choice.part, choice.route);
    return lines;
  };
  // Created now and owned by the closure: the raw pointer it returns is good while env.devices or
  // a copy of it lives, and is null without an adapter. The transports follow the same pattern.
  auto devices = std::shared_ptr<AudioDevices>(
      platform.shared.audio_devices ? platform.shared.audio_devices() : nullptr);
  env.devices = [devices] { return devices.get(); };
  auto transports = std::shared_ptr<AudioTransports>(
      platform.shared.audio_transports ? platform.shared.audio_transports() : nullptr);
  env.transports = [transports] { return transports.get(); };
  env.api_key_source = [&platform] {
    return describe_api_key_source(key_store_access(platform, true));
  };
  env.key_store = [&platform] {
    return key_store_check_text(describe_key_store(key_store_access(platform, true)));
  };
  return env;
}

}  // namespace sonavel
