#include "swclose/swclose.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kMinPrefix = 3;

// The one buffer for the whole list: the head plus count entries. Null when
// the size does not fit in memory's address range or the allocation fails.
SwBlock* AllocSwBlock(std::size_t count, std::size_t& length) {
  if (count > (SIZE_MAX - sizeof(SwBlock)) / sizeof(SwEntry)) return nullptr;
  length = count * sizeof(SwEntry) + sizeof(SwBlock);
  return static_cast<SwBlock*>(std::malloc(length));
}

bool BeginsWith(const char* title, const char* prefix) {
  return std::strncmp(title, prefix, std::strlen(prefix)) == 0;
}

// `--help` and `--version` only as the one argument, so that beside another
// one they are a usage error like any other second argument.
bool AnswerQuestion(int argc, const char* const* argv) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(
        "Usage:  swclose title_prefix\n"
        "        swclose --help | --version\n"
        "Asks every window whose title begins with title_prefix (at least three\n"
        "characters, case counts) to close.\n"
        "Exit codes: 0 a window was asked, 1 none found, 2 no display, 3 usage.\n"
        "See swclose(1).\n",
        stdout);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    std::fputs("swclose " SWCLOSE_VERSION "\n", stdout);
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int SwClose(int argc, const char* const* argv, WindowList& windows) {
  if (AnswerQuestion(argc, argv)) return 0;
  if (argc != 2 || std::strlen(argv[1]) < kMinPrefix) {
    std::fputs("Window List name string missing\n", stderr);
    return 3;
  }
  const char* prefix = argv[1];

  // Its own exit code, so that a job can tell "no display" from "no window".
  if (!windows.WinInitialize()) {
    const char* display = windows.DisplayName();
    std::fprintf(stderr, "swclose: cannot open display %s\n", display[0] != '\0' ? display : "(unset)");
    return 2;
  }

  // A buffer that cannot be had is a list that cannot be read: no window is
  // asked to close, and the run ends as if none had matched.
  std::size_t length = 0;
  SwBlock* block = AllocSwBlock(windows.WinQuerySwitchList(nullptr, 0), length);
  bool found = false;
  if (block != nullptr) {
    windows.WinQuerySwitchList(block, length);
    std::size_t fits = (length - sizeof(SwBlock)) / sizeof(SwEntry);
    std::size_t stored = block->count < fits ? static_cast<std::size_t>(block->count) : fits;
    SwEntry* entries = SwEntries(block);
    for (std::size_t i = 0; i < stored; ++i) {
      SwEntry& e = entries[i];
      e.szSwtitle[kSwTitleSize - 1] = '\0';
      if (!BeginsWith(e.szSwtitle, prefix)) continue;
      std::fprintf(stderr, "Located %s\n", e.szSwtitle);
      found = true;
      windows.PostClose(e.hwnd);
    }
  }
  windows.WinTerminate();
  std::free(block);

  if (!found) {
    std::fprintf(stderr, "Unable to locate %s\n", prefix);
    return 1;
  }
  return 0;
}
