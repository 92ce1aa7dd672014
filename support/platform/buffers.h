// A buffer for whole files that is kept from one file to the next.
#pragma once
#include <cstddef>

namespace sys {

// Grown as needed and never shrunk; its pages are made present when it is
// mapped, so that reading a file into it takes no page faults, and a second
// file of the same size costs no system call at all.
class ReusedBuffer {
 public:
  ReusedBuffer() = default;
  ~ReusedBuffer();
  ReusedBuffer(const ReusedBuffer&) = delete;
  ReusedBuffer& operator=(const ReusedBuffer&) = delete;

  // At least `size` bytes, their content undefined (whatever the last file
  // left); null when the system refuses the memory.
  char* Get(std::size_t size);

 private:
  char* block_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace sys
