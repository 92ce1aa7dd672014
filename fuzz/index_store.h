// The store of the index targets: one account, Home, whose source folders
// each take the input as FOLDER.BAG and hold the same four messages, and
// the folders that moved and copied messages go to. Each source folder has
// one action, whose selection every whole line meets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct IndexStore {
  std::string config;                // BASE and the statements
  std::vector<std::string> sources;  // the source folders' directories, from the work directory
  std::vector<std::string> settled;  // files no run may change: settings, FOLDER.INI, QUILLO.EXE
};

// A tree beside the store (outside/, a folder's files in it) that no run may
// change: a path that leads out of the store lands there.

// Once per process: the store in the work directory. With `archive` the
// source folder Archive (ARCHIVE = ALL) is made too.
const IndexStore& MakeIndexStore(bool archive);

// One input: the store put back, the input as every source folder's
// FOLDER.BAG, then a Checkout and a Run. A Run that changed a file of
// `settled` or of the tree outside, or left a source folder without
// FOLDER.BAG, is reported as a crash (unless TORVEX_FUZZ_STORE_CHECK=0).
void RunIndexInput(const IndexStore& store, const std::uint8_t* data, std::size_t size);
// One journal: the store put back, the input as its TORVEX.JNL, then a Run
// with its repair. Checked as RunIndexInput checks.
void RunJournalInput(const IndexStore& store, const std::uint8_t* data, std::size_t size);

// The index lines of the four messages, with CR LF: for seeds.
std::vector<std::string> IndexLines();

}  // namespace fuzz
