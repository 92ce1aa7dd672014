// Cost of ALLOCATE/DEALLOCATE pairs against malloc/free in the same run, on
// the same sequence of mixed request sizes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "support/storage.h"

namespace {

struct Heap {
  const char* name;
  void* (*get)(std::size_t);
  void (*put)(void*, std::size_t);
};

void* OwnGet(std::size_t n) {
  void* p;
  ALLOCATE(p, n);
  return p;
}
void OwnPut(void* p, std::size_t n) { DEALLOCATE(p, n); }
void* SysGet(std::size_t n) { return std::malloc(n); }
void SysPut(void* p, std::size_t) { std::free(p); }

const Heap kOwn = {"ALLOCATE/DEALLOCATE", OwnGet, OwnPut};
const Heap kSys = {"malloc/free", SysGet, SysPut};

// Mostly records of a few dozen bytes, some lines and tables, a few blocks:
// the sizes the program asks for. Without the blocks (`records`), freed
// chunks seldom merge up to the 64 KiB whose pages are given back.
std::vector<std::size_t> Sizes(std::size_t n, bool records) {
  std::mt19937 rng(1);
  std::vector<std::size_t> sizes(n);
  for (std::size_t& s : sizes) {
    const unsigned r = records ? 0 : rng() % 100;
    s = r < 70 ? 8 + rng() % 120 : r < 95 ? 128 + rng() % 1920 : 2048 + rng() % 30720;
  }
  return sizes;
}

volatile unsigned char Sink;

// Batches of `batch` requests, each freed in reverse order of allocation.
double Lifo(const Heap& h, const std::vector<std::size_t>& sizes, std::size_t batch, int rounds) {
  std::vector<void*> p(batch);
  const auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < batch; ++i) {
      p[i] = h.get(sizes[i]);
      static_cast<unsigned char*>(p[i])[0] = static_cast<unsigned char>(i);
    }
    for (std::size_t i = batch; i-- > 0;) {
      Sink = static_cast<unsigned char*>(p[i])[0];
      h.put(p[i], sizes[i]);
    }
  }
  const std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - t0;
  return d.count() / (double(batch) * rounds);
}

// A working set of `live` chunks; each step frees a random one and
// allocates a new one in its place.
double Random(const Heap& h, const std::vector<std::size_t>& sizes, std::size_t live, std::size_t steps) {
  std::vector<void*> p(live);
  std::vector<std::size_t> n(live);
  for (std::size_t i = 0; i < live; ++i) p[i] = h.get(n[i] = sizes[i]);
  std::mt19937 rng(7);
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t s = 0; s < steps; ++s) {
    const std::size_t i = rng() % live;
    h.put(p[i], n[i]);
    n[i] = sizes[s % sizes.size()];
    p[i] = h.get(n[i]);
    static_cast<unsigned char*>(p[i])[0] = static_cast<unsigned char>(s);
  }
  const std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - t0;
  for (std::size_t i = 0; i < live; ++i) h.put(p[i], n[i]);
  return d.count() / double(steps);
}

void Line(const char* what, double own, double sys) {
  std::printf("%-34s %10.1f ns %10.1f ns %8.1f\n", what, own, sys, own / sys);
}

}  // namespace

int main() {
  StorageInit();
  const std::vector<std::size_t> sizes = Sizes(100000, false);
  const std::vector<std::size_t> records = Sizes(100000, true);
  std::printf("%-34s %13s %13s %8s\n", "ns per pair", kOwn.name, kSys.name, "ratio");
  for (bool onlyRecords : {false, true}) {
    for (std::size_t batch : {100u, 1000u, 10000u}) {
      const std::vector<std::size_t>& s = onlyRecords ? records : sizes;
      char what[64];
      std::snprintf(what, sizeof what, "LIFO, %s, batches of %zu", onlyRecords ? "8-127 B" : "mixed", batch);
      Lifo(kOwn, s, batch, 1);  // warm up: pages committed, malloc's arenas grown
      Lifo(kSys, s, batch, 1);
      const int rounds = int(2000000 / batch);
      Line(what, Lifo(kOwn, s, batch, rounds), Lifo(kSys, s, batch, rounds));
    }
  }
  for (std::size_t live : {100u, 1000u, 10000u}) {
    char what[64];
    std::snprintf(what, sizeof what, "random, mixed, %zu live", live);
    const std::size_t steps = live >= 10000 ? 50000 : 500000;
    Line(what, Random(kOwn, sizes, live, steps), Random(kSys, sizes, live, steps));
  }
  return 0;
}
