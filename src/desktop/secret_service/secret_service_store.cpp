/*
 * Keeps the API key in the desktop's keyring through libsecret, turning GLib's asynchronous
 * requests into blocking calls with a time limit. A public call builds an Operation, opens a
 * Session within it and runs its requests one after another through Operation::wait, all against
 * the same deadline. Sessions and results must be released before their Operation, whose
 * destructor clears up what they leave on its main context. Errors become a KeyStoreStatus in
 * classify; lookup, probe and unlock return it, while store and clear log it and throw. A locked
 * keyring is reported as locked, and unlock is the call that asks the desktop to open it.
 */
#include "desktop/secret_service/secret_service_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/product.h"

namespace sonavel {

namespace {

template <typename T>
struct GObjectUnref {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
// Takes over one reference and adds none. A borrowed object needs g_object_ref first, as search
// does for the locked items it keeps.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

// Drops the list and one reference per item, so an item that must outlive the list needs a
// reference of its own.
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Built once and kept for the life of the process. The schema holds only a pointer into `name`, so
// that string must be static too and come first.
const SecretSchema* api_key_schema() {
  static const std::string name = std::string(BUNDLE_ID) + ".ApiKey";
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = name.c_str();
    // Found by service and account alone, as the item's attributes say, whoever wrote it.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    // The remaining entries stay zeroed by the initialiser, and the first one without a name ends
    // the list.
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The C call needs terminated strings, which a string_view does not promise. The table keeps its
// own copies, so the locals may go on return; the final nullptr ends the argument list.
AttributesPtr item_attributes(std::string_view service, std::string_view account) {
  std::string service_text(service);
  std::string account_text(account);
  return AttributesPtr(secret_attributes_build(api_key_schema(), "service", service_text.c_str(),
                                               "account", account_text.c_str(), nullptr));
}

// Whole seconds read as seconds, the rest as milliseconds: 5000 gives "5 s", 1500 gives "1500 ms".
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// GIO would otherwise autolaunch a bus of its own through dbus-launch: a child carrying our
// environment and a daemon that outlives us.
std::optional<std::string> missing_session_bus() {
  // An empty variable counts as unset, here and for the runtime folder below.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return std::nullopt;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    struct stat info {};
    std::string socket = std::string(runtime) + "/bus";
    // The path must be a socket; a plain file or folder of that name does not count as a bus.
    if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return std::nullopt;
  }
  return "DBUS_SESSION_BUS_ADDRESS is not set and there is no $XDG_RUNTIME_DIR/bus";
}

// One operation's private main context (this thread's default while it runs, so every
// callback comes back here), its cancellable, and the deadline that cancels it.
class Operation {
 public:
  // The limit runs from here and covers all waits of the operation together, not each one. With a
  // limit of 5 s, a bus connection that took 3 s leaves 2 s for everything after it.
  explicit Operation(std::chrono::milliseconds limit)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()), limit_(limit) {
    // GIO delivers a callback to the context that was the thread's default when the call started,
    // so this must come before the first request. The destructor has to run on the same thread to
    // take it off again.
    g_main_context_push_thread_default(context_);
    deadline_ = add_timer(limit, &Operation::expire);
  }
  ~Operation() {
    // Both timers go before the context is run below, or a late one could still fire during
    // teardown. Destroying one that has already fired does nothing; the unref gives back the
    // reference add_timer returned. The grace timer exists only once the deadline has passed.
    for (GSource* timer : {deadline_, grace_}) {
      if (!timer) continue;
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    // GIO queues the release of a finished proxy's signal subscriptions on this context;
    // dropped undispatched with it, what they hold would leak.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }
  // The timers hold this object's address, so it must stay where it was built.
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  bool timed_out() const { return timed_out_; }
  // Also the answer when wait returned null, since it gives up only after the deadline has passed.
  KeyStoreStatus timed_out_status() const {
    return {KeyStoreState::timed_out, "no answer within " + limit_text(limit_)};
  }

  // Starts one asynchronous call through `start(cancellable, callback, data)` and runs the
  // context until its callback came. Null when it never came, even after the cancel.
  template <typename Start>
  GObjectPtr<GAsyncResult> wait(Start start) {
    // On the heap because the callback may come after this function has returned. Whichever side
    // is last frees it: normally this one, or deliver once the slot is marked abandoned.
    auto* slot = new Slot;
    start(cancellable_, &Operation::deliver, slot);
    while (!slot->result && !gave_up_) g_main_context_iteration(context_, TRUE);
    GAsyncResult* result = slot->result;
    if (!result) {
      // A callback that still comes frees the slot itself.
      slot->abandoned = true;
      return nullptr;
    }
    delete slot;
    // Hands over the reference deliver took, so the caller's smart pointer releases it. A result
    // only means that the call ended; the matching finish function tells whether it succeeded.
    return GObjectPtr<GAsyncResult>(result);
  }

 private:
  struct Slot {
    GAsyncResult* result = nullptr;
    bool abandoned = false;
  };

  // Attached to the private context, so it fires only while wait or the destructor runs that
  // context. The caller owns the returned reference.
  GSource* add_timer(std::chrono::milliseconds delay, GSourceFunc callback) {
    GSource* timer = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(timer, callback, this, nullptr);
    g_source_attach(timer, context_);
    return timer;
  }

  // Runs inside wait's own loop on the same thread, so the slot needs no lock.
  static void deliver(GObject*, GAsyncResult* result, gpointer data) {
    auto* slot = static_cast<Slot*>(data);
    if (slot->abandoned) {
      delete slot;
      return;
    }
    // GIO keeps the result alive only for the length of the callback; the extra reference carries
    // it to the finish call.
    slot->result = G_ASYNC_RESULT(g_object_ref(result));
  }

  static gboolean expire(gpointer data) {
    auto* self = static_cast<Operation*>(data);
    // A cancelled call ends with an ordinary "cancelled" error. This flag lets classify report it
    // as a timeout instead.
    self->timed_out_ = true;
    g_cancellable_cancel(self->cancellable_);
    // GIO answers a cancel at once; the grace only guards against a call that does not.
    self->grace_ = self->add_timer(std::chrono::milliseconds(1000), &Operation::give_up);
    return G_SOURCE_REMOVE;
  }

  // Ends the loop in wait without a callback, so an operation stuck in a request lasts about its
  // limit plus one second.
  static gboolean give_up(gpointer data) {
    static_cast<Operation*>(data)->gave_up_ = true;
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  std::chrono::milliseconds limit_;
  GSource* deadline_ = nullptr;
  GSource* grace_ = nullptr;
  bool timed_out_ = false;
  // Stays set for the rest of the operation: a later wait still starts its call but returns null
  // without running the context.
  bool gave_up_ = false;
};

// What a failed step means for the user. `bus_step`: the error came from reaching the bus.
KeyStoreStatus classify(const Operation& operation, const GError* error, bool bus_step) {
  // Checked first, because after the deadline the error at hand is only the echo of our own
  // cancel.
  if (operation.timed_out()) return operation.timed_out_status();
  if (!error) return {KeyStoreState::failed, "no answer"};
  // Stripping rewrites the message, and the caller still owns the original, so the work is done on
  // a copy.
  ErrorPtr copy(g_error_copy(error));
  std::optional<std::string> remote;
  // Must be read before the strip, which removes the "GDBus.Error:<name>: " prefix that carries
  // the name of an error GLib does not know.
  if (char* name = g_dbus_error_get_remote_error(copy.get())) {
    remote = name;
    g_free(name);
  }
  g_dbus_error_strip_remote_error(copy.get());
  std::string reason = copy->message ? copy->message : "";
  // While the bus is being reached the error code no longer matters: apart from our own timeout,
  // every error means there is no usable session bus.
  if (bus_step) return {KeyStoreState::no_session_bus, reason};
  // The bus works, but nobody on it provides the service.
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return {KeyStoreState::no_secret_service, reason};
  }
  // The lock can show up as libsecret's own error or as the service's D-Bus error name, so both
  // are tested.
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      remote == "org.freedesktop.Secret.Error.IsLocked") {
    return {KeyStoreState::locked, ""};
  }
  // The bus or the connection gave up by itself before our deadline did.
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return {KeyStoreState::timed_out, reason};
  }
  return {KeyStoreState::failed, reason};
}

// The bus connection and an open Secret Service for one operation.
struct Session {
  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<SecretService> service;
};

// What was found for the item's attributes.
struct Found {
  std::optional<KeyStoreStatus> failure;
  std::string secret;  // the newest readable non-blank item's
  bool any_readable = false;
  bool any_locked = false;
  std::vector<GObjectPtr<SecretItem>> locked;  // the items in locked keyrings
};

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(SecretServiceOptions options) : options_(std::move(options)) {}

  std::string name() const override { return "Secret Service"; }

  // A failure comes back in the status and is not thrown. A usable key wins over a locked item,
  // and a locked item wins over "absent": with one blank readable item and one locked item the
  // answer is "locked", since the real key may be in there.
  Lookup lookup(std::string_view service, std::string_view account) override {
    Operation operation(options_.limit);
    Found found = search(operation, service, account, true);
    Lookup answer;
    if (found.failure) {
      answer.status = *found.failure;
    } else if (found.any_readable && !found.secret.empty()) {
      answer.status = {KeyStoreState::stored, ""};
      answer.secret = std::move(found.secret);
    } else if (found.any_locked) {
      answer.status = {KeyStoreState::locked, ""};
    } else {
      answer.status = {KeyStoreState::absent, ""};
    }
    // Only the status is passed to the log line, never the secret.
    log(key_store_log_line(answer.status));
    return answer;
  }

  // Gives the state without the key and writes no log line; unlock relies on it for its final
  // answer. The session is opened here and not by search, because the keyring is asked about over
  // the same one.
  KeyStoreStatus probe(std::string_view service, std::string_view account) override {
    Operation operation(options_.limit);
    Session session;
    if (auto failure = open(operation, session)) return *failure;
    Found found = search(operation, session, service, account, true);
    if (found.failure) return *found.failure;
    if (found.any_readable && !found.secret.empty()) return {KeyStoreState::stored, ""};
    if (found.any_locked) return {KeyStoreState::locked, ""};
    // No key: whether one could be saved.
    auto collection = default_collection(operation, session);
    if (!collection.first && collection.second) return *collection.second;
    if (collection.first && secret_collection_get_locked(collection.first.get()))
      return {KeyStoreState::locked, ""};
    // Also reached when there is no default keyring yet, which is not counted as a failure.
    return {KeyStoreState::absent, ""};
  }

  void store(std::string_view service, std::string_view account, std::string_view label,
             std::string_view secret) override {
    Operation operation(options_.limit);
    Session session;
    if (auto failure = open(operation, session)) fail(*failure);
    // A locked keyring would ask for its password in a dialog we cannot wait for.
    auto collection = default_collection(operation, session);
    // A missing keyring without an error passes both checks, and the write below then decides.
    if (!collection.first && collection.second) fail(*collection.second);
    if (collection.first && secret_collection_get_locked(collection.first.get()))
      fail({KeyStoreState::locked, ""});
    AttributesPtr attributes = item_attributes(service, account);
    // The length is given explicitly because the view need not end in a zero byte.
    SecretValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    std::string label_text(label);
    SecretService* raw = session.service.get();
    GObjectPtr<GAsyncResult> result =
        operation.wait([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          // The lambda's references hold because wait runs it at once, while these locals are
          // alive.
          secret_service_store(raw, api_key_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                               label_text.c_str(), value.get(), cancellable, callback, data);
        });
    if (!result) fail(operation.timed_out_status());
    GError* error = nullptr;
    if (!secret_service_store_finish(raw, result.get(), &error)) {
      ErrorPtr owned(error);
      fail(classify(operation, error, false));
    }
    log("Secret Service: API key saved (value hidden)");
  }

  // Returns false when there was nothing to remove and throws on every failure, so false never
  // hides an error.
  bool clear(std::string_view service, std::string_view account) override {
    Operation operation(options_.limit);
    Session session;
    if (auto failure = open(operation, session)) fail(*failure);
    // Secrets are not loaded: only whether items exist and are locked matters here.
    Found found = search(operation, session, service, account, false);
    if (found.failure) fail(*found.failure);
    // A locked item cannot be removed without unlocking its keyring.
    if (found.any_locked) fail({KeyStoreState::locked, ""});
    if (!found.any_readable) {
      log(key_store_log_line({KeyStoreState::absent, ""}));
      return false;
    }
    // Removal goes by the attributes and not by the items found, so the search above serves only
    // as a check.
    AttributesPtr attributes = item_attributes(service, account);
    SecretService* raw = session.service.get();
    GObjectPtr<GAsyncResult> result =
        operation.wait([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          secret_service_clear(raw, api_key_schema(), attributes.get(), cancellable, callback,
                               data);
        });
    if (!result) fail(operation.timed_out_status());
    // GLib wants an error pointer to start as null. It is also what tells a failure from "nothing
    // removed" here, as both return FALSE.
    GError* error = nullptr;
    gboolean removed = secret_service_clear_finish(raw, result.get(), &error);
    if (error) {
      ErrorPtr owned(error);
      fail(classify(operation, error, false));
    }
    // Can still be false after a successful search, if the item disappeared in between.
    log(removed ? "Secret Service: API key removed"
                : key_store_log_line({KeyStoreState::absent, ""}));
    return removed;
  }

  KeyStoreStatus unlock(std::string_view service, std::string_view account) override {
    {
      // Has a limit of its own, since the time includes a person typing a password. The block ends
      // this operation and its session before probe starts a new one with the ordinary limit.
      Operation operation(options_.unlock_limit);
      Session session;
      if (auto failure = open(operation, session)) {
        log(key_store_log_line(*failure));
        return *failure;
      }
      // The keyrings holding the item, or the one a new item would go to.
      std::vector<GObjectPtr<GObject>> locked;
      // A failed search leaves only the keyring to ask.
      for (GObjectPtr<SecretItem>& item :
           search(operation, session, service, account, false).locked)
        locked.emplace_back(G_OBJECT(item.release()));
      auto collection = default_collection(operation, session);
      if (!collection.first && collection.second) {
        log(key_store_log_line(*collection.second));
        return *collection.second;
      }
      if (collection.first && secret_collection_get_locked(collection.first.get()))
        locked.emplace_back(G_OBJECT(collection.first.release()));
      // With nothing locked there is no prompt, and the call goes straight on to the probe.
      if (!locked.empty()) {
        GList* objects = nullptr;
        // An append to an empty list creates its head, so the result must be assigned back. The
        // list only borrows the objects; `locked` holds the references until the call is over.
        for (auto& object : locked) objects = g_list_append(objects, object.get());
        SecretService* raw = session.service.get();
        // The store runs the desktop's password prompt and answers once the user has.
        GObjectPtr<GAsyncResult> result = operation.wait(
            [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
              secret_service_unlock(raw, objects, cancellable, callback, data);
            });
        // Frees the list nodes alone. Releasing the objects as well would drop references that
        // `locked` still owns.
        g_list_free(objects);
        GError* error = nullptr;
        if (result) {
          GList* unlocked = nullptr;
          // The number of unlocked objects is not used: a dismissed prompt is no error, and the
          // probe afterwards finds out what is really open.
          secret_service_unlock_finish(raw, result.get(), &unlocked, &error);
          g_list_free_full(unlocked, g_object_unref);
        }
        if (error || !result) {
          // May hold null when there was no answer at all, in which case nothing is freed.
          ErrorPtr owned(error);
          KeyStoreStatus failure =
              result ? classify(operation, error, false) : operation.timed_out_status();
          log("Secret Service: the keyring was not unlocked (" + key_store_log_line(failure) + ")");
          return failure;
        }
      }
    }
    KeyStoreStatus after = probe(service, account);
    log(after.state == KeyStoreState::locked
            ? "Secret Service: the keyring stayed locked (the unlock prompt was dismissed)"
            : "Secret Service: the keyring is unlocked");
    return after;
  }

 private:
  void log(const std::string& line) const {
    if (options_.log) options_.log(line);
  }

  // Logs before throwing, so store and clear leave a line in the log for each failure they raise.
  [[noreturn]] void fail(const KeyStoreStatus& status) const {
    log(key_store_log_line(status));
    throw KeyStoreError(status);
  }

  // Reaches the session bus and opens the Secret Service; the failure, if any.
  static std::optional<KeyStoreStatus> open(Operation& operation, Session& session) {
    // Has to come before g_bus_get, which is the call that would launch a bus.
    if (auto missing = missing_session_bus())
      return KeyStoreStatus{KeyStoreState::no_session_bus, *missing};
    GObjectPtr<GAsyncResult> result =
        operation.wait([](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          g_bus_get(G_BUS_TYPE_SESSION, cancellable, callback, data);
        });
    if (!result) return operation.timed_out_status();
    GError* error = nullptr;
    session.bus.reset(g_bus_get_finish(result.get(), &error));
    if (!session.bus) {
      ErrorPtr owned(error);
      return classify(operation, error, true);
    }
    // The shared connection would otherwise end the whole program when the bus goes away.
    g_dbus_connection_set_exit_on_close(session.bus.get(), FALSE);
    // The connection is shared by the whole process and may have been lost since an earlier call;
    // this gives a clear reason now and not an obscure error from the next request.
    if (g_dbus_connection_is_closed(session.bus.get()))
      return KeyStoreStatus{KeyStoreState::no_session_bus, "the session bus connection is closed"};

    // A service of our own rather than libsecret's shared one: that one stays bound to the
    // main context of whichever thread first made it.
    result =
        operation.wait([](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          // Opening the session now, and not at the first transfer of a secret, makes a service
          // that cannot do so fail at this step.
          secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                              cancellable, callback, data);
        });
    if (!result) return operation.timed_out_status();
    // `error` can be used again because it is still null: a failed bus step has already returned.
    session.service.reset(secret_service_open_finish(result.get(), &error));
    if (!session.service) {
      ErrorPtr owned(error);
      return classify(operation, error, false);
    }
    return std::nullopt;
  }

  // For callers that need nothing else from the session: it is closed on return, while the Found
  // keeps its own references to locked items.
  Found search(Operation& operation, std::string_view service, std::string_view account,
               bool load_secrets) {
    Session session;
    if (auto failure = open(operation, session)) return Found{failure, "", false, false, {}};
    return search(operation, session, service, account, load_secrets);
  }

  // Every matching item, locked ones included: a locked keyring answers a plain lookup with
  // "nothing", which must not read as "no key".
  static Found search(Operation& operation, Session& session, std::string_view service,
                      std::string_view account, bool load_secrets) {
    AttributesPtr attributes = item_attributes(service, account);
    SecretService* raw = session.service.get();
    // Without the "all" flag libsecret stops at one match. Unlocking is not requested, so a search
    // brings up no prompt.
    int flags = SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    GObjectPtr<GAsyncResult> result =
        operation.wait([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          secret_service_search(raw, api_key_schema(), attributes.get(),
                                static_cast<SecretSearchFlags>(flags), cancellable, callback, data);
        });
    Found found;
    if (!result) {
      found.failure = operation.timed_out_status();
      return found;
    }
    GError* error = nullptr;
    ItemListPtr items(secret_service_search_finish(raw, result.get(), &error));
    if (error) {
      ErrorPtr owned(error);
      found.failure = classify(operation, error, false);
      return found;
    }
    // Example: items changed at 100, 200 and 150 replace the secret at 100 and 200, and the third
    // is passed over. On equal times the later one in the list wins.
    guint64 newest = 0;
    for (GList* node = items.get(); node; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      // A locked item has no secret to read, so it is only recorded. The list is freed on return,
      // hence the extra reference.
      if (secret_item_get_locked(item)) {
        found.any_locked = true;
        found.locked.emplace_back(SECRET_ITEM(g_object_ref(item)));
        continue;
      }
      found.any_readable = true;
      if (!load_secrets) continue;
      SecretValuePtr value(secret_item_get_secret(item));
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      // The length comes from the value, so the text is not cut at a zero byte; without data it is
      // empty and is skipped as blank.
      std::string text(bytes ? bytes : "", bytes ? length : 0);
      // A replaced key in another keyring may still be there: the newest one wins.
      guint64 modified = secret_item_get_modified(item);
      // Skipped before `newest` changes, so a blank item never displaces an older real key. The
      // test trims nothing: a key with spaces around it is kept as stored.
      if (text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      if (found.secret.empty() || modified >= newest) {
        found.secret = std::move(text);
        newest = modified;
      }
    }
    return found;
  }

  // The keyring a new item goes into; {nullptr, nullopt} when there is none yet.
  static std::pair<GObjectPtr<SecretCollection>, std::optional<KeyStoreStatus>> default_collection(
      Operation& operation, Session& session) {
    SecretService* raw = session.service.get();
    GObjectPtr<GAsyncResult> result =
        operation.wait([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          // Only the keyring itself is wanted, so its items are not loaded.
          secret_collection_for_alias(raw, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                      cancellable, callback, data);
        });
    if (!result) return {nullptr, operation.timed_out_status()};
    GError* error = nullptr;
    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_finish(result.get(), &error));
    if (error) {
      ErrorPtr owned(error);
      return {nullptr, classify(operation, error, false)};
    }
    // A null collection without an error leaves here as well, so callers must test the status
    // before treating null as a failure.
    return {std::move(collection), std::nullopt};
  }

  // The only state kept between calls; operation and session are built anew each time.
  SecretServiceOptions options_;
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_service_store(SecretServiceOptions options) {
  return std::make_shared<SecretServiceStore>(std::move(options));
}

}  // namespace sonavel
