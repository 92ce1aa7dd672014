// A client window for the swclose tests. It sets the titles it is given,
// maps its window, writes "ready" on standard output once the window is up
// (and, with --wait-listed, once the window manager lists it), writes
// "close" for every WM_DELETE_WINDOW request and then exits, unless it was
// told to ignore such requests.
//
//   swclose_testclient [--net-name T] [--wm-name T] [--delete] [--ignore]
//                      [--wait-listed]
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool Listed(Display* d, Atom clientList, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool listed = false;
  if (XGetWindowProperty(d, DefaultRootWindow(d), clientList, 0, 4096, False, XA_WINDOW, &type, &format, &items,
                         &after, &data) == Success &&
      type == XA_WINDOW && format == 32) {
    const Window* ids = reinterpret_cast<const Window*>(data);
    for (unsigned long i = 0; i < items; ++i) listed = listed || ids[i] == w;
  }
  if (data != nullptr) XFree(data);
  return listed;
}

void Say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const char* netName = nullptr;
  const char* wmName = nullptr;
  bool offerDelete = false, ignore = false, waitListed = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--net-name" && i + 1 < argc)
      netName = argv[++i];
    else if (a == "--wm-name" && i + 1 < argc)
      wmName = argv[++i];
    else if (a == "--delete")
      offerDelete = true;
    else if (a == "--ignore")
      ignore = true;
    else if (a == "--wait-listed")
      waitListed = true;
    else {
      std::fprintf(stderr, "swclose_testclient: unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fputs("swclose_testclient: no display\n", stderr);
    return 4;
  }
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom netWmName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom wmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);

  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 120, 40, 0, 0, 0);
  XSelectInput(d, w, StructureNotifyMask);
  if (netName != nullptr)
    XChangeProperty(d, w, netWmName, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(netName),
                    static_cast<int>(std::strlen(netName)));
  if (wmName != nullptr)
    XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(wmName),
                    static_cast<int>(std::strlen(wmName)));
  if (offerDelete) XSetWMProtocols(d, w, &wmDelete, 1);
  XMapWindow(d, w);

  XEvent ev;
  do XNextEvent(d, &ev);
  while (ev.type != MapNotify);

  if (waitListed) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Listed(d, clientList, w)) {
      if (std::chrono::steady_clock::now() > deadline) {
        Say("unlisted");
        return 3;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  Say("ready");

  for (;;) {
    XNextEvent(d, &ev);
    if (ev.type != ClientMessage || ev.xclient.message_type != wmProtocols ||
        static_cast<Atom>(ev.xclient.data.l[0]) != wmDelete)
      continue;
    Say("close");
    if (!ignore) break;
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return 0;
}
