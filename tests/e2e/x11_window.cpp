// A small X11 client for the end-to-end suites: finds a top-level window by
// its exact title, reports its size, and closes it the way a window manager
// does when the user clicks the close button (WM_DELETE_WINDOW).
//
//   x11_window size TITLE    prints "WIDTHxHEIGHT" of the mapped window
//   x11_window close TITLE   asks the window to close
//   x11_window pid TITLE     prints the window's _NET_WM_PID
//   x11_window count TITLE   prints how many mapped windows have the title
//   x11_window focused TITLE exit status 0 when the window holds the input focus
//   x11_window unfocus TITLE gives the input focus to the root window
//
// Exit status 2 when no mapped window has that title (for count: none, 0).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string title_of(Display* display, Window window) {
  XTextProperty property{};
  std::string title;
  if (XGetWMName(display, window, &property) != 0 && property.value != nullptr) {
    title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
    XFree(property.value);
  }
  return title;
}

void find_all(Display* display, Window parent, const std::string& title, std::vector<Window>& found) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
        title_of(display, children[i]) == title) {
      found.push_back(children[i]);
    } else {
      find_all(display, children[i], title, found);
    }
  }
  if (children != nullptr) XFree(children);
}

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

Window find(Display* display, Window parent, const std::string& title) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
        title_of(display, children[i]) == title) {
      found = children[i];
    } else {
      found = find(display, children[i], title);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x11_window size|close TITLE\n");
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const std::string command = argv[1];
  const Window window = find(display, DefaultRootWindow(display), argv[2]);
  int status = 0;
  if (command == "count") {
    std::vector<Window> all;
    find_all(display, DefaultRootWindow(display), argv[2], all);
    std::printf("%zu\n", all.size());
  } else if (window == 0) {
    status = 2;
  } else if (command == "size") {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    std::printf("%dx%d\n", attributes.width, attributes.height);
  } else if (command == "pid") {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success &&
        data != nullptr && items == 1) {
      std::printf("%lu\n", *reinterpret_cast<unsigned long*>(data));
    } else {
      status = 1;
    }
    if (data != nullptr) XFree(data);
  } else if (command == "focused") {
    status = holds_focus(display, window) ? 0 : 3;
  } else if (command == "unfocus") {
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
  } else if (command == "close") {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
  } else {
    status = 1;
  }
  XCloseDisplay(display);
  return status;
}
