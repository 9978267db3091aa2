/*
 * Puts an icon and its menu in the desktop's tray over D-Bus: exported objects answer the host's
 * reads from a stored copy of the content, and clicks leave through stored callbacks. show exports
 * the objects, takes a bus name, then starts one thread that serves the bus and another that
 * registers the item with the watcher. update replaces the stored content and signals the host to
 * read it again. The threads share content, callbacks and counters under mutex_, which is released
 * before a callback or an outgoing call runs. hide joins both threads before it drops the objects.
 */
#include "tray/sdbus/sdbus_status_item.h"

#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "common/threads.h"

namespace sonavel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// Registration sends only the bus name, so the watcher looks for the item at this path. The menu's
// path is announced by the item's Menu property instead.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

using Properties = std::map<std::string, sdbus::Variant>;
using Pixmap = sdbus::Struct<int32_t, int32_t, std::vector<uint8_t>>;
using Layout = sdbus::Struct<int32_t, Properties, std::vector<sdbus::Variant>>;
using ToolTip = sdbus::Struct<std::string, std::vector<Pixmap>, std::string, std::string>;

// A menu flattened into ids (depth-first from 1, as menu_entry_by_id counts them).
struct MenuNode {
  // Points into the vector given to flatten, so the nodes are valid only while that menu is
  // unchanged; the D-Bus handlers hold mutex_ while they use them.
  const MenuEntry* entry = nullptr;  // null for the root (id 0)
  std::vector<int> children;
};

// Numbers an entry, then its children, then its next sibling. For A, B holding C, and D the ids
// are A 1, B 2, C 3, D 4; the root's children are 1, 2, 4 and B's is 3. This must match
// menu_entry_by_id, since a click comes back as a bare id.
std::map<int, MenuNode> flatten(const std::vector<MenuEntry>& menu) {
  std::map<int, MenuNode> nodes;
  int next = 1;
  std::function<void(const std::vector<MenuEntry>&, int)> walk = [&](const auto& entries,
                                                                     int parent) {
    for (const MenuEntry& entry : entries) {
      int id = next++;
      nodes[parent].children.push_back(id);
      nodes[id].entry = &entry;
      walk(entry.children, id);
    }
  };
  // Makes the root exist even for an empty menu, so GetLayout for id 0 answers with no children
  // instead of an error.
  nodes[0];
  walk(menu, 0);
  return nodes;
}

Properties item_properties(const MenuEntry* entry) {
  Properties props;
  if (!entry) {
    props["children-display"] = sdbus::Variant(std::string("submenu"));
    return props;
  }
  if (entry->kind == MenuEntry::Kind::separator) {
    props["type"] = sdbus::Variant(std::string("separator"));
    return props;
  }
  // An underscore would be read as a mnemonic marker.
  std::string label;
  // Doubling shows the character itself: my_file goes out as my__file.
  for (char c : entry->title) {
    label += c;
    if (c == '_') label += '_';
  }
  props["label"] = sdbus::Variant(label);
  props["enabled"] = sdbus::Variant(entry->enabled);
  props["visible"] = sdbus::Variant(true);
  if (entry->kind == MenuEntry::Kind::submenu)
    props["children-display"] = sdbus::Variant(std::string("submenu"));
  if (entry->kind == MenuEntry::Kind::check || entry->kind == MenuEntry::Kind::radio) {
    props["toggle-type"] =
        sdbus::Variant(std::string(entry->kind == MenuEntry::Kind::check ? "checkmark" : "radio"));
    props["toggle-state"] = sdbus::Variant(int32_t{entry->checked ? 1 : 0});
  }
  return props;
}

class SdbusStatusItem final : public StatusItem {
 public:
  explicit SdbusStatusItem(std::unique_ptr<sdbus::IConnection> connection)
      : connection_(std::move(connection)) {}
  ~SdbusStatusItem() override { hide(); }

  // The order matters. Content and callbacks are stored before the export, since the getters read
  // them; the objects exist before the name is taken, so whoever finds the name finds them too;
  // the bus is served before registration starts, because a host may read the item as soon as it
  // is registered. On a bus error hide takes down whatever was set up.
  bool show(const StatusItemContent& content, StatusItemEvents events) override {
    {
      std::lock_guard lock(mutex_);
      content_ = content;
      events_ = std::move(events);
    }
    try {
      if (!watcher_present()) {
        log_stage("no StatusNotifierWatcher on the session bus; the capsule’s menu is the way in");
        return false;
      }
      // The process id keeps names apart between processes: pid 4211 gives
      // org.kde.StatusNotifierItem-4211-1. It is set before the register thread starts, so that
      // thread reads it without the lock.
      bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
      export_objects();
      connection_->requestName(bus_name_);
      bus_thread_ = std::thread([this] {
        set_current_thread_name("dictation-tray-bus");
        // An exception leaving a thread function would end the whole program, so a bus error is
        // logged and the thread just finishes.
        try {
          connection_->enterEventLoop();
        } catch (const sdbus::Error& error) {
          log_stage("tray item stopped: " + error.getMessage());
        }
      });
      serving_ = true;
      registrar_ = std::thread([this] { register_loop(); });
      request_registration();
      return true;
    } catch (const sdbus::Error& error) {
      log_stage("tray item unavailable: " + error.getMessage());
      hide();
      return false;
    }
  }

  // Signals only after the lock is released: the host answers by asking for the data, and those
  // handlers need mutex_ on the bus thread. When the item is not being served, the content is
  // stored and nothing is sent.
  void update(const StatusItemContent& content) override {
    uint32_t revision = 0;
    {
      std::lock_guard lock(mutex_);
      content_ = content;
      revision = ++revision_;
    }
    if (!serving_) return;
    try {
      // The 0 names the root, so the host fetches the whole tree again. The count starts at 1, so
      // the first update carries revision 2.
      menu_object_->emitSignal("LayoutUpdated")
          .onInterface(kMenuInterface)
          .withArguments(revision, 0);
      item_object_->emitSignal("NewIcon").onInterface(kItemInterface);
      item_object_->emitSignal("NewToolTip").onInterface(kItemInterface);
    } catch (const sdbus::Error&) {
      // The next GetLayout still serves the new menu.
    }
  }

  // Joins both threads, so it must not be called from either, which rules out a direct call from a
  // host callback. The flag is set under the lock so the register thread cannot miss the wake
  // between its check and its wait. Threads that never started are skipped, so show can use this
  // for cleanup and the destructor can repeat it.
  void hide() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      events_ = {};
    }
    wake_.notify_all();
    if (registrar_.joinable()) registrar_.join();
    if (serving_) {
      serving_ = false;
      try {
        connection_->leaveEventLoop();
      } catch (const sdbus::Error&) {
        // Already left: the thread is ending by itself.
      }
    }
    if (bus_thread_.joinable()) bus_thread_.join();
    dbus_proxy_.reset();
    menu_object_.reset();
    item_object_.reset();
  }

 private:
  bool watcher_present() {
    auto proxy = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool present = false;
    proxy->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withTimeout(2s)
        .withArguments(std::string(kWatcherName))
        .storeResultsTo(present);
    return present;
  }

  // The getters and methods run on the bus thread, so those that need content_ or events_ take
  // mutex_. sdbus-c++ exports an object at finishRegistration, so everything is registered before
  // that call.
  void export_objects() {
    item_object_ = sdbus::createObject(*connection_, kItemPath);
    auto& item = *item_object_;
    auto text = [](std::string value) { return [value] { return value; }; };
    item.registerProperty("Category")
        .onInterface(kItemInterface)
        .withGetter(text("ApplicationStatus"));
    item.registerProperty("Id").onInterface(kItemInterface).withGetter(text("sonavel"));
    item.registerProperty("Title").onInterface(kItemInterface).withGetter([this] {
      std::lock_guard lock(mutex_);
      return content_.title;
    });
    item.registerProperty("Status").onInterface(kItemInterface).withGetter(text("Active"));
    item.registerProperty("WindowId").onInterface(kItemInterface).withGetter([] {
      return int32_t{0};
    });
    item.registerProperty("IconName").onInterface(kItemInterface).withGetter(text(""));
    item.registerProperty("IconPixmap").onInterface(kItemInterface).withGetter([this] {
      return pixmaps();
    });
    item.registerProperty("OverlayIconPixmap").onInterface(kItemInterface).withGetter([] {
      return std::vector<Pixmap>{};
    });
    item.registerProperty("AttentionIconPixmap").onInterface(kItemInterface).withGetter([] {
      return std::vector<Pixmap>{};
    });
    item.registerProperty("ToolTip").onInterface(kItemInterface).withGetter([this] {
      std::lock_guard lock(mutex_);
      return ToolTip{std::string(), std::vector<Pixmap>{}, content_.tooltip, std::string()};
    });
    // False asks the host to send Activate on a primary click instead of opening the menu for it.
    item.registerProperty("ItemIsMenu").onInterface(kItemInterface).withGetter([] {
      return false;
    });
    item.registerProperty("Menu").onInterface(kItemInterface).withGetter([] {
      return sdbus::ObjectPath(kMenuPath);
    });
    item.registerMethod("Activate")
        .onInterface(kItemInterface)
        .implementedAs([this](int32_t, int32_t) {
          if (auto activated = event_handlers().activated) activated();
        });
    item.registerMethod("SecondaryActivate")
        .onInterface(kItemInterface)
        .implementedAs([](int32_t, int32_t) {});
    item.registerMethod("ContextMenu")
        .onInterface(kItemInterface)
        .implementedAs([](int32_t, int32_t) {});
    item.registerMethod("Scroll")
        .onInterface(kItemInterface)
        .implementedAs([](int32_t, std::string) {});
    item.registerSignal("NewIcon").onInterface(kItemInterface);
    item.registerSignal("NewTitle").onInterface(kItemInterface);
    item.registerSignal("NewToolTip").onInterface(kItemInterface);
    item.registerSignal("NewStatus").onInterface(kItemInterface).withParameters<std::string>();
    item.finishRegistration();

    menu_object_ = sdbus::createObject(*connection_, kMenuPath);
    auto& menu = *menu_object_;
    menu.registerProperty("Version").onInterface(kMenuInterface).withGetter([] {
      return uint32_t{3};
    });
    menu.registerProperty("TextDirection").onInterface(kMenuInterface).withGetter(text("ltr"));
    menu.registerProperty("Status").onInterface(kMenuInterface).withGetter(text("normal"));
    menu.registerProperty("IconThemePath").onInterface(kMenuInterface).withGetter([] {
      return std::vector<std::string>{};
    });
    menu.registerMethod("GetLayout")
        .onInterface(kMenuInterface)
        .implementedAs([this](int32_t parent, int32_t depth, std::vector<std::string>) {
          // One lock covers the numbering, the layout and the revision, so the revision belongs to
          // the tree sent with it and the entry pointers stay valid.
          std::lock_guard lock(mutex_);
          auto nodes = flatten(content_.menu);
          if (!nodes.contains(parent))
            throw sdbus::Error("com.canonical.dbusmenu.Error", "no such item");
          return std::make_tuple(revision_, layout(nodes, parent, depth));
        });
    menu.registerMethod("GetGroupProperties")
        .onInterface(kMenuInterface)
        .implementedAs([this](std::vector<int32_t> ids, std::vector<std::string>) {
          std::lock_guard lock(mutex_);
          auto nodes = flatten(content_.menu);
          std::vector<sdbus::Struct<int32_t, Properties>> out;
          for (int32_t id : ids)
            if (auto it = nodes.find(id); it != nodes.end())
              out.emplace_back(id, item_properties(it->second.entry));
          return out;
        });
    menu.registerMethod("GetProperty")
        .onInterface(kMenuInterface)
        .implementedAs([this](int32_t id, std::string name) {
          std::lock_guard lock(mutex_);
          auto nodes = flatten(content_.menu);
          auto it = nodes.find(id);
          if (it == nodes.end()) throw sdbus::Error("com.canonical.dbusmenu.Error", "no such item");
          auto props = item_properties(it->second.entry);
          auto prop = props.find(name);
          if (prop == props.end())
            throw sdbus::Error("com.canonical.dbusmenu.Error", "no such property");
          return prop->second;
        });
    // Newer hosts send clicks as EventGroup, older ones as Event.
    menu.registerMethod("Event")
        .onInterface(kMenuInterface)
        .implementedAs([this](int32_t id, std::string type, sdbus::Variant, uint32_t) {
          menu_event(id, type);
        });
    menu.registerMethod("EventGroup")
        .onInterface(kMenuInterface)
        .implementedAs(
            [this](
                std::vector<sdbus::Struct<int32_t, std::string, sdbus::Variant, uint32_t>> events) {
              for (auto& event : events) menu_event(event.get<0>(), event.get<1>());
              return std::vector<int32_t>{};
            });
    // False tells the host that it need not fetch the menu again before opening it; update
    // announces changes as they come.
    menu.registerMethod("AboutToShow").onInterface(kMenuInterface).implementedAs([](int32_t) {
      return false;
    });
    menu.registerMethod("AboutToShowGroup")
        .onInterface(kMenuInterface)
        .implementedAs([](std::vector<int32_t>) {
          return std::make_tuple(std::vector<int32_t>{}, std::vector<int32_t>{});
        });
    menu.registerSignal("ItemsPropertiesUpdated")
        .onInterface(kMenuInterface)
        .withParameters<std::vector<sdbus::Struct<int32_t, Properties>>,
                        std::vector<sdbus::Struct<int32_t, std::vector<std::string>>>>();
    menu.registerSignal("LayoutUpdated")
        .onInterface(kMenuInterface)
        .withParameters<uint32_t, int32_t>();
    menu.registerSignal("ItemActivationRequested")
        .onInterface(kMenuInterface)
        .withParameters<int32_t, uint32_t>();
    menu.finishRegistration();

    // A watcher that starts (or restarts) later gets the item again.
    dbus_proxy_ = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    dbus_proxy_->uponSignal("NameOwnerChanged")
        .onInterface("org.freedesktop.DBus")
        .call([this](const std::string& name, const std::string&, const std::string& owner) {
          // A watcher restart gives two signals: one with an empty new owner when it goes, which
          // is passed over, and one with the new owner's name, which starts a fresh round of
          // attempts.
          if (name == kWatcherName && !owner.empty()) request_registration();
        });
    dbus_proxy_->finishRegistration();
  }

  // Depth 0 gives the item alone, 1 adds its direct children, and -1 the whole subtree, because
  // counting down from -1 never meets 0. The id must be in nodes, or at() throws; GetLayout checks
  // the parent first.
  Layout layout(const std::map<int, MenuNode>& nodes, int id, int depth) const {
    const MenuNode& node = nodes.at(id);
    std::vector<sdbus::Variant> children;
    if (depth != 0)
      for (int child : node.children) children.emplace_back(layout(nodes, child, depth - 1));
    return Layout{int32_t{id}, item_properties(node.entry), std::move(children)};
  }

  std::vector<Pixmap> pixmaps() {
    std::lock_guard lock(mutex_);
    std::vector<Pixmap> out;
    for (const auto& icon : content_.icon) out.emplace_back(icon.width, icon.height, icon.argb);
    return out;
  }

  // Returns a copy so the callback runs without mutex_ held; a callback that called update would
  // otherwise lock it twice. After hide the copy is empty.
  StatusItemEvents event_handlers() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  void menu_event(int32_t id, const std::string& type) {
    if (type != "clicked") return;
    if (auto clicked = event_handlers().menu_clicked) clicked(id);
  }

  // Called by show on the main thread and by the bus thread when a watcher appears. It resets the
  // count instead of adding to it, so requests close together share one round.
  void request_registration() {
    {
      std::lock_guard lock(mutex_);
      attempts_left_ = 50;
    }
    wake_.notify_all();
  }

  // A watcher may own its name before its object exists: the first registration can fail
  // with UnknownObject, so each request is tried every 100 ms for up to 5 s.
  void register_loop() {
    set_current_thread_name("dictation-tray-register");
    std::unique_ptr<sdbus::IProxy> watcher;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      wake_.wait(lock, [this] { return stopping_ || attempts_left_ > 0; });
      if (stopping_) break;
      --attempts_left_;
      // The lock is dropped for the call, because the item may be read before the watcher replies,
      // and the getters need mutex_.
      lock.unlock();
      bool registered = false;
      try {
        // Its own connection: this thread blocks on the call while the item's is served.
        if (!watcher)
          watcher = sdbus::createProxy(sdbus::createSessionBusConnection(), kWatcherName,
                                       "/StatusNotifierWatcher");
        watcher->callMethod("RegisterStatusNotifierItem")
            .onInterface(kWatcherName)
            .withTimeout(2s)
            .withArguments(bus_name_);
        registered = true;
      } catch (const sdbus::Error& error) {
        // Both names are normal while a watcher starts up, so they stay out of the log. Other
        // errors are logged, and they too are retried while attempts remain.
        if (error.getName() != "org.freedesktop.DBus.Error.UnknownObject" &&
            error.getName() != "org.freedesktop.DBus.Error.ServiceUnknown")
          log_stage("tray item not registered: " + error.getMessage());
      }
      lock.lock();
      if (registered) {
        attempts_left_ = 0;
        log_stage("tray item registered with the StatusNotifierWatcher");
      } else if (attempts_left_ > 0) {
        // Waits on the condition instead of sleeping, so hide need not wait out the pause.
        wake_.wait_for(lock, 100ms, [this] { return stopping_; });
      }
    }
  }

  // Declared first so it is destroyed last: the objects and the proxy below refer to it.
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> item_object_;
  std::unique_ptr<sdbus::IObject> menu_object_;
  std::unique_ptr<sdbus::IProxy> dbus_proxy_;
  std::string bus_name_;
  bool serving_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  StatusItemContent content_;
  StatusItemEvents events_;
  uint32_t revision_ = 1;
  int attempts_left_ = 0;
  bool stopping_ = false;
  std::thread registrar_;
  std::thread bus_thread_;
};

}  // namespace

// Opens a connection for this item alone, since its bus thread will block in that connection's
// event loop. TrayMenuBar::attach returns false on a null item.
std::unique_ptr<StatusItem> make_sdbus_status_item() {
  try {
    return std::make_unique<SdbusStatusItem>(sdbus::createSessionBusConnection());
  } catch (const sdbus::Error& error) {
    log_stage("no session bus for the tray item: " + error.getMessage());
    return nullptr;
  }
}

}  // namespace sonavel
