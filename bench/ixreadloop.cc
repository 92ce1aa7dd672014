// indexer_readloop: the floor for re-indexing a folder, for bench/indexer.sh.
//   indexer_readloop DIR [ROUNDS]
// Lists DIR and opens each regular file, reads its first 6144 bytes (what
// the indexer reads of a message) and closes it. Prints the files seen,
// the bytes read and the wall-clock seconds of the fastest of ROUNDS rounds
// (default 3), listing included.
// Exit codes: 0 done, 1 a file could not be read, 2 usage error.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Round {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  double seconds = 0;
  bool ok = true;
};

Round ReadAll(const std::filesystem::path& dir) {
  Round r;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::filesystem::path> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(e.path());
  static char buf[6144];
  for (const auto& p : names) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) {
      r.ok = false;
      continue;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);  // one read straight into buf
    r.bytes += std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    ++r.files;
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  if (argc < 2 || argc > 3 || (argc == 3 && (rounds = std::atoi(argv[2])) < 1)) {
    std::cerr << "usage: indexer_readloop DIR [ROUNDS]\n";
    return 2;
  }
  Round best;
  for (int i = 0; i < rounds; ++i) {
    Round r = ReadAll(argv[1]);
    if (!r.ok) {
      std::cerr << "indexer_readloop: a file of " << argv[1] << " could not be opened\n";
      return 1;
    }
    if (i == 0 || r.seconds < best.seconds) best = r;
  }
  std::printf("%llu %llu %.6f\n", static_cast<unsigned long long>(best.files),
              static_cast<unsigned long long>(best.bytes), best.seconds);
  return 0;
}
