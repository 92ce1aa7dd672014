#include <cstdio>

#include "swclose/swclose.h"

int main(int argc, char** argv) {
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  return SwClose(argc, argv, SystemWindowList());
}
