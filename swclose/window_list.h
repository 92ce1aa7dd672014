// The desktop's Window List as swclose sees it: the top-level windows of the
// display with their titles, and a way to ask one of them to close. The X11
// implementation is window_list_x11.cc; nothing else includes a window
// system's headers.
#pragma once
#include <cstddef>
#include <cstdint>

// Capacity of an entry's title, the ending zero included. A longer title is
// cut to at most kSwTitleSize - 1 bytes (between two characters when it is
// UTF-8) and is matched and reported so.
inline constexpr std::size_t kSwTitleSize = 256;

struct SwEntry {
  std::uint64_t hwnd;            // the window system's id of the window
  char szSwtitle[kSwTitleSize];  // zero-ended, cut at its capacity
};

// The head of the one buffer that holds the list: the number of entries
// stored, followed directly by the entries.
struct SwBlock {
  std::uint64_t count;
};
static_assert(sizeof(SwBlock) % alignof(SwEntry) == 0, "entries follow the head unpadded");

inline SwEntry* SwEntries(SwBlock* block) { return reinterpret_cast<SwEntry*>(block + 1); }

class WindowList {
 public:
  virtual ~WindowList() = default;

  // Connects to the window system; false when it cannot be reached. The
  // other calls still work then, on an empty list.
  virtual bool WinInitialize() = 0;

  // The name of the display WinInitialize connects to, as the user set it,
  // for the message when it cannot; empty when none is set. Never null.
  virtual const char* DisplayName() = 0;

  // With no block: the number of entries the list has now. With a block of
  // length bytes: stores the entries that fit, in Window List order, and
  // their number in block->count; returns that number.
  virtual std::size_t WinQuerySwitchList(SwBlock* block, std::size_t length) = 0;

  // Asks the window to close, without waiting for it.
  virtual void PostClose(std::uint64_t hwnd) = 0;

  // Sends what is still queued and disconnects.
  virtual void WinTerminate() = 0;
};

// The window system this program was built for.
WindowList& SystemWindowList();
