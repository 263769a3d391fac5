// A small X11 client for the end-to-end suites: finds a top-level window by
// its exact title and reports on it or acts on it as a window manager would.
//
//   x11_window size TITLE    prints "WIDTHxHEIGHT" of the mapped window
//   x11_window close TITLE   asks the window to close (WM_DELETE_WINDOW)
//   x11_window pid TITLE     prints the window's _NET_WM_PID
//   x11_window count TITLE   prints how many mapped windows have the title
//   x11_window focused TITLE exit status 0 when the window holds the input focus
//   x11_window unfocus TITLE gives the input focus to the root window
//   x11_window painted TITLE exit status 0 when anything is drawn in it
//
// Exit status 2 when no mapped window has that title (count prints 0), 3 when
// the answer to a yes/no question is no.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/x11_windows.h"

namespace {

// Whether the focus window is `window` or lies inside it.
bool holds_focus(Display* display, Window window) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  while (focus != 0 && focus != PointerRoot) {
    if (focus == window) return true;
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, focus, &root, &up, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    if (up == root) return false;
    focus = up;
  }
  return false;
}

int print_pid(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  int status = 1;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &items, &after, &data) == Success &&
      data != nullptr && items == 1) {
    std::printf("%lu\n", *reinterpret_cast<unsigned long*>(data));
    status = 0;
  }
  if (data != nullptr) XFree(data);
  return status;
}

int act(Display* display, const std::string& command, const std::string& title) {
  namespace x11 = brindlo::x11;
  if (command == "count") {
    std::vector<Window> all;
    x11::find_all(display, DefaultRootWindow(display), title, all);
    std::printf("%zu\n", all.size());
    return 0;
  }
  const Window window = x11::find(display, title);
  if (window == 0) return 2;
  if (command == "size") {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    std::printf("%dx%d\n", attributes.width, attributes.height);
    return 0;
  }
  if (command == "close") {
    x11::close(display, window);
    return 0;
  }
  if (command == "pid") return print_pid(display, window);
  if (command == "focused") return holds_focus(display, window) ? 0 : 3;
  if (command == "painted") return x11::painted(display, window) ? 0 : 3;
  if (command == "unfocus") {
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    return 0;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x11_window size|close|pid|count|focused|unfocus|painted TITLE\n");
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  brindlo::x11::tolerate_vanished_windows();
  const int status = act(display, argv[1], argv[2]);
  XCloseDisplay(display);
  return status;
}
