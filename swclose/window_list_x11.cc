// The Window List on X11. With a window manager that publishes
// _NET_CLIENT_LIST the list is that property (oldest window first); without
// one it is the root window's children that carry a title, bottom of the
// stack first. A title is _NET_WM_NAME, else WM_NAME, its bytes as stored.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>
#include <iterator>

#include "swclose/window_list.h"

namespace {

// Length, in 32-bit units, asked for to read a property whole.
constexpr long kWholeProperty = 0x1FFFFFFF;

// A window may go away between being listed and being looked at; the error
// that brings must not end the program (Xlib's own handler would).
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Cuts bytes to at most max bytes without splitting a UTF-8 character.
std::size_t CutUtf8(const unsigned char* bytes, std::size_t n, std::size_t max) {
  if (n <= max) return n;
  n = max;
  while (n > 0 && (bytes[n] & 0xC0) == 0x80) --n;
  return n;
}

class X11WindowList final : public WindowList {
 public:
  bool WinInitialize() override {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    XSetErrorHandler(IgnoreXError);
    root_ = DefaultRootWindow(display_);
    const char* names[] = {"_NET_CLIENT_LIST", "_NET_SUPPORTED", "_NET_CLOSE_WINDOW", "_NET_WM_NAME",
                           "UTF8_STRING",      "WM_PROTOCOLS",   "WM_DELETE_WINDOW"};
    Atom atoms[std::size(names)];
    XInternAtoms(display_, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
    netClientList_ = atoms[0];
    netSupported_ = atoms[1];
    netCloseWindow_ = atoms[2];
    netWmName_ = atoms[3];
    utf8String_ = atoms[4];
    wmProtocols_ = atoms[5];
    wmDeleteWindow_ = atoms[6];
    return true;
  }

  // DISPLAY's value, "" when unset: what XOpenDisplay(nullptr) tries.
  const char* DisplayName() override {
    const char* name = XDisplayName(nullptr);
    return name != nullptr ? name : "";
  }

  std::size_t WinQuerySwitchList(SwBlock* block, std::size_t length) override {
    // Without a block (or with one too short for its head) this only counts.
    bool fill = block != nullptr && length >= sizeof(SwBlock);
    std::size_t capacity = fill ? (length - sizeof(SwBlock)) / sizeof(SwEntry) : 0;
    if (fill) block->count = 0;
    if (display_ == nullptr) return 0;

    Window* windows = nullptr;
    std::size_t n = 0;
    bool managed = ClientList(windows, n);
    if (!managed) {
      Window rootOut, parent;
      unsigned int children = 0;
      if (XQueryTree(display_, root_, &rootOut, &parent, &windows, &children) == 0) windows = nullptr;
      n = windows != nullptr ? children : 0;
    }

    std::size_t listed = 0;
    char scratch[kSwTitleSize];
    for (std::size_t i = 0; i < n; ++i) {
      if (fill && listed == capacity) break;
      char* title = fill ? SwEntries(block)[listed].szSwtitle : scratch;
      // A managed client counts even untitled; a bare root child only with
      // a title, so that helper windows stay out of the list.
      if (!ReadTitle(windows[i], title) && !managed) continue;
      if (fill) SwEntries(block)[listed].hwnd = windows[i];
      ++listed;
    }
    if (windows != nullptr) XFree(windows);
    if (fill) block->count = listed;
    return listed;
  }

  void PostClose(std::uint64_t hwnd) override {
    if (display_ == nullptr) return;
    Window w = static_cast<Window>(hwnd);
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.format = 32;
    ev.xclient.window = w;
    if (OffersDelete(w)) {
      ev.xclient.message_type = wmProtocols_;
      ev.xclient.data.l[0] = static_cast<long>(wmDeleteWindow_);
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(display_, w, False, NoEventMask, &ev);
    } else if (WmSupportsClose()) {
      ev.xclient.message_type = netCloseWindow_;
      ev.xclient.data.l[0] = CurrentTime;
      ev.xclient.data.l[1] = 2;  // source: a tool acting for the user
      XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    }
    // A window that offers neither is left alone; it was still found.
  }

  void WinTerminate() override {
    if (display_ == nullptr) return;
    XSync(display_, False);  // every close request has reached the server
    XCloseDisplay(display_);
    display_ = nullptr;
  }

 private:
  // The window manager's client list; false when there is none.
  bool ClientList(Window*& windows, std::size_t& n) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, root_, netClientList_, 0, kWholeProperty, False, XA_WINDOW, &type, &format,
                           &items, &after, &data) != Success)
      return false;
    if (type != XA_WINDOW || format != 32) {
      if (data != nullptr) XFree(data);
      return false;
    }
    windows = reinterpret_cast<Window*>(data);  // format 32 comes as an array of long
    n = items;
    return true;
  }

  // Stores the window's title in title (kSwTitleSize bytes); false, with an
  // empty title, when it has none.
  bool ReadTitle(Window w, char* title) {
    title[0] = '\0';
    return ReadName(w, netWmName_, utf8String_, title) || ReadName(w, XA_WM_NAME, AnyPropertyType, title);
  }

  bool ReadName(Window w, Atom property, Atom wanted, char* title) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // A little past the capacity, to see whether a cut falls inside a
    // UTF-8 character.
    long words = static_cast<long>(kSwTitleSize / 4 + 1);
    if (XGetWindowProperty(display_, w, property, 0, words, False, wanted, &type, &format, &items, &after, &data) !=
        Success)
      return false;
    bool ok = data != nullptr && type != None && format == 8 && (wanted == AnyPropertyType || type == wanted);
    if (ok) {
      std::size_t n = items < kSwTitleSize - 1 ? items : kSwTitleSize - 1;
      if (type == utf8String_) n = CutUtf8(data, items, kSwTitleSize - 1);
      std::memcpy(title, data, n);
      title[n] = '\0';
    }
    if (data != nullptr) XFree(data);
    return ok;
  }

  bool OffersDelete(Window w) {
    Atom* protocols = nullptr;
    int n = 0;
    if (XGetWMProtocols(display_, w, &protocols, &n) == 0) return false;
    bool offers = false;
    for (int i = 0; i < n; ++i) offers = offers || protocols[i] == wmDeleteWindow_;
    XFree(protocols);
    return offers;
  }

  bool WmSupportsClose() {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, root_, netSupported_, 0, kWholeProperty, False, XA_ATOM, &type, &format, &items,
                           &after, &data) != Success)
      return false;
    bool supports = false;
    if (type == XA_ATOM && format == 32) {
      const Atom* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < items; ++i) supports = supports || atoms[i] == netCloseWindow_;
    }
    if (data != nullptr) XFree(data);
    return supports;
  }

  Display* display_ = nullptr;
  Window root_ = None;
  Atom netClientList_ = None, netSupported_ = None, netCloseWindow_ = None, netWmName_ = None, utf8String_ = None,
       wmProtocols_ = None, wmDeleteWindow_ = None;
};

}  // namespace

WindowList& SystemWindowList() {
  static X11WindowList list;
  return list;
}
