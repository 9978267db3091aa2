// The real capsule on Tk under an X server: window attributes, statuses from a worker,
// dragging and the context menu driven with xdotool, and the interrupt signal.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <tk.h>

#include "common/dictation_config.h"
#include "overlay/overlay.h"
#include "overlay/tk/tk_capsule_surface.h"
#include "runtime/tk/tk_main_loop.h"

namespace sonavel {
namespace {

using namespace std::chrono_literals;

class TkCapsuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    loop_ = TkMainLoop::create();
    if (!loop_) GTEST_SKIP() << "Tk cannot start";
    dir_ = std::filesystem::temp_directory_path() /
           ("sonavel-tk-capsule-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    overlay_.reset();
    loop_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  Overlay& make(bool handle_signals = false) {
    OverlayOptions o;
    o.position_file = dir_ / "position.json";
    o.on_close = [this] { ++closes_; };
    o.on_toggle_listen = [this] { ++listen_toggles_; };
    o.handle_signals = handle_signals;
    overlay_ = std::make_unique<Overlay>(std::move(o), *loop_, create_tk_capsule_surface(*loop_));
    return *overlay_;
  }
  int tk_int(const std::string& script) { return std::stoi(loop_->eval(script)); }
  // Runs the loop until `done` or the limit.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      loop_->run_for(20ms);
      if (done()) return true;
    }
    return false;
  }
  // Runs an X client command on a worker while the loop keeps serving events.
  void xdotool(const std::string& args) {
    std::atomic<bool> finished{false};
    int status = -1;
    std::thread worker([&] {
      status = std::system(("xdotool " + args).c_str());
      finished = true;
    });
    run_until([&] { return finished.load(); }, 5000ms);
    worker.join();
    ASSERT_EQ(status, 0) << args;
    loop_->run_for(60ms);
  }
  std::string position_text() {
    std::ifstream in(dir_ / "position.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The bounding shape of Tk's wrapper window as rectangles; our own window must stay unshaped.
  std::vector<XRectangle> wrapper_shape() {
    Tk_Window root = Tk_MainWindow(loop_->interp());
    Display* display = Tk_Display(root);
    Window own = Tk_WindowId(root), root_window = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, own, &root_window, &parent, &children, &count);
    if (children) XFree(children);
    int bounding = 0, clip = 0, x = 0, y = 0, cx = 0, cy = 0;
    unsigned w = 0, h = 0, cw = 0, ch = 0;
    XShapeQueryExtents(display, own, &bounding, &x, &y, &w, &h, &clip, &cx, &cy, &cw, &ch);
    EXPECT_FALSE(bounding) << "our own window is shaped";
    int n = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, parent, ShapeBounding, &n, &ordering);
    std::vector<XRectangle> out(rects, rects + n);
    if (rects) XFree(rects);
    return out;
  }
  static bool inside(const std::vector<XRectangle>& shape, int px, int py) {
    for (const auto& r : shape)
      if (px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height) return true;
    return false;
  }

  std::unique_ptr<TkMainLoop> loop_;
  std::unique_ptr<Overlay> overlay_;
  std::filesystem::path dir_;
  int closes_ = 0;
  int listen_toggles_ = 0;
};

TEST_F(TkCapsuleTest, BorderlessTopmostWindowThatFollowsTheStatus) {
  Overlay& overlay = make();
  loop_->run_for(100ms);
  EXPECT_EQ(loop_->eval("winfo ismapped ."), "1");
  EXPECT_EQ(loop_->eval("wm overrideredirect ."), "1");
  EXPECT_EQ(loop_->eval("wm attributes . -topmost"), "1");
  EXPECT_EQ(loop_->eval("wm title ."), "Sonavel");
  EXPECT_EQ(tk_int("winfo width ."), 36);
  // Centred, 54 points above the bottom of the screen.
  int screen_w = tk_int("winfo screenwidth ."), screen_h = tk_int("winfo screenheight .");
  EXPECT_EQ(tk_int("winfo rootx ."), screen_w / 2 - 18);
  EXPECT_EQ(tk_int("winfo rooty ."), screen_h - 54 - 36);

  struct Case {
    const char* state;
    std::string message;
    int width, height;
  } cases[] = {
      {"connecting", "", 230, 36},
      {"warning", std::string(49, 'a') + " " + std::string(24, 'b'), 408, 44},
      {"listening", "", 36, 36},
  };
  for (const auto& c : cases) {
    std::thread worker([&] { overlay.post_status(displayed_state(c.state), c.message); });
    worker.join();
    EXPECT_TRUE(run_until([&] {
      return tk_int("winfo width .") == c.width && tk_int("winfo height .") == c.height;
    })) << c.state
        << ": " << loop_->eval("wm geometry .");
    EXPECT_EQ(overlay.state(), c.state);
    // The pill shape follows the size: corners cut, middle and ends of the centre line kept.
    loop_->run_for(50ms);
    auto shape = wrapper_shape();
    EXPECT_FALSE(inside(shape, 0, 0)) << c.state;
    EXPECT_FALSE(inside(shape, c.width - 1, c.height - 1)) << c.state;
    EXPECT_TRUE(inside(shape, c.width / 2, 0)) << c.state;
    EXPECT_TRUE(inside(shape, 0, c.height / 2)) << c.state;
    EXPECT_TRUE(inside(shape, c.width - 1, c.height / 2)) << c.state;
  }
  overlay.close();
  EXPECT_FALSE(loop_->root_exists());
  EXPECT_EQ(closes_, 1);
}

// Every pixel inside the window's shape is one the look drew: no black canvas showing
// between the mask and the drawing (visible on light desktops).
TEST_F(TkCapsuleTest, NoBlackPixelInsideTheShape) {
  Overlay& overlay = make();
  for (ListeningLook look : {ListeningLook::classic, ListeningLook::glow, ListeningLook::alien,
                             ListeningLook::anamorphic}) {
    overlay.set_listening_style(look);
    for (StatusState state : {StatusState::ready, StatusState::listening, StatusState::error}) {
      overlay.post_status(state, "Check");
      ASSERT_TRUE(run_until([&] { return overlay.shown_state() == state; }));
      loop_->run_for(150ms);
      Display* display = Tk_Display(Tk_MainWindow(loop_->interp()));
      XSync(display, False);
      const int x = tk_int("winfo rootx ."), y = tk_int("winfo rooty .");
      const int w = tk_int("winfo width ."), h = tk_int("winfo height .");
      const std::vector<XRectangle> shape = wrapper_shape();
      XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(w),
                                static_cast<unsigned>(h), AllPlanes, ZPixmap);
      ASSERT_NE(image, nullptr);
      int black = 0;
      for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px)
          if (inside(shape, px, py) && (XGetPixel(image, px, py) & 0xFFFFFF) == 0) ++black;
      XDestroyImage(image);
      EXPECT_EQ(black, 0) << listening_look_name(look) << " " << status_word(state);
    }
  }
}

// Without a compositing manager the window is cut to the pixels the look covers: the alien
// disc is a little smaller than the pill, so its ends are not part of the window.
TEST_F(TkCapsuleTest, TheShapeFollowsWhatTheLookDrew) {
  Overlay& overlay = make();
  for (ListeningLook look : {ListeningLook::classic, ListeningLook::alien}) {
    SCOPED_TRACE(listening_look_name(look));
    overlay.set_listening_style(look);
    loop_->run_for(100ms);
    auto shape = wrapper_shape();
    bool alien = look == ListeningLook::alien;
    EXPECT_EQ(inside(shape, 0, 18), !alien);
    EXPECT_EQ(inside(shape, 35, 18), !alien);
    EXPECT_TRUE(inside(shape, 1, 18));
    EXPECT_TRUE(inside(shape, 18, 18));
    EXPECT_FALSE(inside(shape, 2, 2));
  }
}

// Where a compositing manager runs (here the test holds its selection) the capsule gets a
// 32-bit window with a glow margin around it; only the pill takes the pointer.
TEST_F(TkCapsuleTest, CompositedDesktopGetsATranslucentWindowWithAGlowMargin) {
  Display* manager = XOpenDisplay(nullptr);
  ASSERT_NE(manager, nullptr);
  Window holder = XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
  std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(manager));
  Atom selection = XInternAtom(manager, name.c_str(), False);
  XSetSelectionOwner(manager, selection, holder, CurrentTime);
  XSync(manager, False);
  ASSERT_EQ(XGetSelectionOwner(manager, selection), holder);

  Overlay& overlay = make();
  loop_->run_for(150ms);
  const std::string top = ".sonavel_capsule";
  ASSERT_EQ(loop_->eval("winfo exists " + top), "1");
  EXPECT_EQ(loop_->eval("winfo depth " + top), "32");
  EXPECT_EQ(loop_->eval("winfo ismapped " + top), "1");
  EXPECT_EQ(loop_->eval("wm overrideredirect " + top), "1");
  EXPECT_EQ(loop_->eval("wm title " + top), "Sonavel");
  EXPECT_EQ(tk_int("winfo width " + top), 36 + 56);
  // The capsule itself sits where it would without the margin.
  int screen_w = tk_int("winfo screenwidth ."), screen_h = tk_int("winfo screenheight .");
  EXPECT_EQ(tk_int("winfo rootx " + top), screen_w / 2 - 18 - 28);
  EXPECT_EQ(tk_int("winfo rooty " + top), screen_h - 54 - 36 - 28);

  Tk_Window main = Tk_MainWindow(loop_->interp());
  Display* display = Tk_Display(main);
  Tk_Window area = Tk_NameToWindow(loop_->interp(), (top + ".capsule").c_str(), main);
  ASSERT_NE(area, nullptr);
  Window own = Tk_WindowId(Tk_NameToWindow(loop_->interp(), top.c_str(), main)), root = 0,
         wrapper = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display, own, &root, &wrapper, &children, &count);
  if (children) XFree(children);
  int n = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, wrapper, ShapeInput, &n, &ordering);
  std::vector<XRectangle> input(rects, rects + n);
  if (rects) XFree(rects);
  EXPECT_TRUE(inside(input, 46, 46));
  EXPECT_TRUE(inside(input, 30, 46));
  EXPECT_FALSE(inside(input, 20, 46));
  EXPECT_FALSE(inside(input, 2, 2));

  // Premultiplied pixels with alpha: the disc opaque, a glow beside it, clear far out.
  XSync(display, False);
  XImage* image = XGetImage(display, Tk_WindowId(area), 0, 0, 92, 92, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  auto alpha = [&](int x, int y) { return (XGetPixel(image, x, y) >> 24) & 0xff; };
  EXPECT_EQ(alpha(46, 46), 255u);
  EXPECT_GT(alpha(26, 46), 0u);
  EXPECT_LT(alpha(26, 46), 255u);
  EXPECT_EQ(alpha(0, 0), 0u);
  XDestroyImage(image);

  // The manager goes away: the window is cut to the drawing, margin and glow left out.
  XSetSelectionOwner(manager, selection, None, CurrentTime);
  XSync(manager, False);
  overlay.ensure_on_top();
  loop_->run_for(100ms);
  XSync(display, False);
  rects = XShapeGetRectangles(display, wrapper, ShapeBounding, &n, &ordering);
  std::vector<XRectangle> bounding(rects, rects + n);
  if (rects) XFree(rects);
  EXPECT_TRUE(inside(bounding, 46, 46));
  EXPECT_FALSE(inside(bounding, 26, 46));
  EXPECT_FALSE(inside(bounding, 2, 2));
  XCloseDisplay(manager);
}

TEST_F(TkCapsuleTest, DragMovesTheCapsuleAndSavesIt) {
  make();
  loop_->run_for(100ms);
  int x = tk_int("winfo rootx .") + 18, y = tk_int("winfo rooty .") + 18;
  xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
  xdotool("mousemove " + std::to_string(x - 4) + " " + std::to_string(y));
  EXPECT_EQ(tk_int("winfo rootx ."), x - 18);  // inside the click tolerance
  xdotool("mousemove " + std::to_string(x - 60) + " " + std::to_string(y - 40) + " mouseup 1");
  EXPECT_TRUE(run_until([&] { return tk_int("winfo rootx .") == x - 78; }));
  EXPECT_EQ(tk_int("winfo rooty ."), y - 58);
  EXPECT_EQ(position_text(), "{\"center_x\": " + std::to_string(x - 60) + ".0, \"center_y\": " +
                                 std::to_string(y - 40) + ".0, \"listening_style\": \"alien\"}");
}

TEST_F(TkCapsuleTest, ContextMenuOpensOnRightClickAndItsItemsWork) {
  set_polish_mode(PolishMode::standard, false);
  make();
  loop_->run_for(100ms);
  int x = tk_int("winfo rootx .") + 18, y = tk_int("winfo rooty .") + 18;
  xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3");
  ASSERT_TRUE(run_until([&] {
    return loop_->eval("winfo exists .capsule_menu") == "1" &&
           loop_->eval("winfo ismapped .capsule_menu") == "1";
  }));
  EXPECT_EQ(loop_->eval(".capsule_menu entrycget 0 -label"), "Listen");
  EXPECT_EQ(loop_->eval(".capsule_menu entrycget 1 -label"), "Look");
  EXPECT_EQ(loop_->eval(".capsule_menu entrycget 2 -label"), "Polish");
  EXPECT_EQ(loop_->eval(".capsule_menu type 3"), "separator");
  EXPECT_EQ(loop_->eval(".capsule_menu entrycget 4 -label"), "Quit Sonavel");

  // Click "Listen" with the pointer.
  int menu_x = tk_int("winfo rootx .capsule_menu") + 20;
  int listen_y = tk_int("winfo rooty .capsule_menu") + tk_int(".capsule_menu yposition 0") + 5;
  xdotool("mousemove " + std::to_string(menu_x) + " " + std::to_string(listen_y) + " click 1");
  EXPECT_TRUE(run_until([&] { return listen_toggles_ == 1; }));

  // The submenus mirror the current choices and change them.
  EXPECT_EQ(loop_->eval("set ::sonavel_capsule_menu(Look)"), "alien");
  EXPECT_EQ(loop_->eval("set ::sonavel_capsule_menu(Polish)"), "standard");
  loop_->eval(".capsule_menu.m0 invoke 2");
  EXPECT_EQ(overlay_->model().listening_style, ListeningLook::anamorphic);
  EXPECT_NE(position_text().find("\"listening_style\": \"anamorphic\""), std::string::npos);
  loop_->eval(".capsule_menu.m1 invoke 2");
  EXPECT_EQ(current_polish_mode(), PolishMode::contextual);
  EXPECT_EQ(loop_->eval("set ::sonavel_capsule_menu(Polish)"), "contextual");
  loop_->eval(".capsule_menu invoke 4");
  EXPECT_EQ(closes_, 1);
  EXPECT_FALSE(loop_->root_exists());
  set_polish_mode(PolishMode::standard, false);
}

// Right-clicks as a user makes them: a held click opens the menu and runs nothing, even in
// the corner where "Quit Sonavel" ends up under the pointer; Escape and a click elsewhere
// close it; an alert while it is open does not raise the capsule over it.
TEST_F(TkCapsuleTest, MenuOpensOnReleaseClosesLikeMenusAndStaysAboveTheCapsule) {
  std::ofstream(dir_ / "position.json") << R"({"center_x": 1262, "center_y": 782})";
  Overlay& overlay = make();
  loop_->run_for(100ms);
  auto menu_mapped = [&] {
    return loop_->eval("expr {[winfo exists .capsule_menu] && [winfo ismapped .capsule_menu]}") ==
           "1";
  };
  const std::string at = std::to_string(tk_int("winfo rootx .") + 18) + " " +
                         std::to_string(tk_int("winfo rooty .") + 18);
  xdotool("mousemove " + at + " mousedown 3 sleep 0.12 mouseup 3");
  EXPECT_TRUE(run_until(menu_mapped));
  loop_->run_for(200ms);
  EXPECT_EQ(closes_, 0);
  EXPECT_TRUE(loop_->root_exists());

  // An alert while the menu is open leaves the menu on top.
  overlay.post_status(StatusState::error, "Broken");
  loop_->run_for(300ms);
  Display* display = Tk_Display(Tk_MainWindow(loop_->interp()));
  auto stack_index = [&](Window window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // Climb to the top-level child of the root, then find its place in the stacking order.
    for (Window w = window;;) {
      XQueryTree(display, w, &root, &parent, &children, &count);
      if (children) XFree(children);
      if (parent == root) {
        window = w;
        break;
      }
      w = parent;
    }
    XQueryTree(display, root, &root, &parent, &children, &count);
    int index = -1;
    for (unsigned i = 0; i < count; ++i)
      if (children[i] == window) index = static_cast<int>(i);
    if (children) XFree(children);
    return index;
  };
  const Window capsule = std::stoul(loop_->eval("winfo id ."), nullptr, 0);
  const Window menu = std::stoul(loop_->eval("winfo id .capsule_menu"), nullptr, 0);
  EXPECT_GT(stack_index(menu), stack_index(capsule));

  xdotool("key Escape");
  EXPECT_TRUE(run_until([&] { return !menu_mapped(); }));

  xdotool("mousemove " + at + " click 3");
  EXPECT_TRUE(run_until(menu_mapped));
  xdotool("mousemove 200 200 click 1");
  EXPECT_TRUE(run_until([&] { return !menu_mapped(); }));
  EXPECT_EQ(closes_, 0);
  EXPECT_EQ(listen_toggles_, 0);
}

TEST_F(TkCapsuleTest, InterruptSignalEndsTheRunQuickly) {
  Overlay& overlay = make(true);
  std::thread signaller([] {
    std::this_thread::sleep_for(200ms);
    ::kill(::getpid(), SIGINT);
  });
  auto start = std::chrono::steady_clock::now();
  overlay.run();
  auto took = std::chrono::steady_clock::now() - start;
  signaller.join();
  EXPECT_TRUE(overlay.closed_by_signal());
  EXPECT_LT(took, 1200ms);
  EXPECT_EQ(closes_, 1);
}

}  // namespace
}  // namespace sonavel
