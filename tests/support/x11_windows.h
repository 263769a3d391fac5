#pragma once

// Finding and handling a real top-level window by its exact title, from
// outside the program: for the end-to-end tools and the start-up bench.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

namespace brindlo::x11 {

// Windows come and go while we look: a window that has gone is not an error.
inline void tolerate_vanished_windows() {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

// The UTF-8 title (_NET_WM_NAME) when the window has one: WM_NAME holds a
// title beyond Latin-1 in another encoding.
inline std::string title_of(Display* display, Window window) {
  std::string title;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after,
                         &data) == Success &&
      data != nullptr && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), items);
  }
  if (data != nullptr) XFree(data);
  if (!title.empty()) return title;
  XTextProperty property{};
  if (XGetWMName(display, window, &property) != 0 && property.value != nullptr) {
    title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
    XFree(property.value);
  }
  return title;
}

// The title, or the same with a run's percentage before it ("42 % – ").
inline bool titled(const std::string& actual, const std::string& wanted) {
  static const std::string kAfterPercent = " % \u2013 ";
  return actual == wanted ||
         (actual.size() > wanted.size() + kAfterPercent.size() && actual.ends_with(kAfterPercent + wanted) &&
          actual.find_first_not_of("0123456789") == actual.size() - wanted.size() - kAfterPercent.size());
}

// Every mapped window with the title, outermost first.
inline void find_all(Display* display, Window parent, const std::string& title, std::vector<Window>& found) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
        titled(title_of(display, children[i]), title)) {
      found.push_back(children[i]);
    } else {
      find_all(display, children[i], title, found);
    }
  }
  if (children != nullptr) XFree(children);
}

// The first mapped window with the title, or 0.
inline Window find(Display* display, const std::string& title) {
  std::vector<Window> found;
  find_all(display, DefaultRootWindow(display), title, found);
  return found.empty() ? 0 : found.front();
}

// Asks the window to close as a window manager does for the close button.
inline void close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Whether anything is drawn in the window: more than one colour on screen.
// An empty toolkit window is one flat background.
inline bool painted(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.width <= 0 || attributes.height <= 0) {
    return false;
  }
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool different = false;
  for (int y = 0; y < attributes.height && !different; y += 4) {
    for (int x = 0; x < attributes.width && !different; x += 4) different = XGetPixel(image, x, y) != first;
  }
  XDestroyImage(image);
  return different;
}

}  // namespace brindlo::x11
