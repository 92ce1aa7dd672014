// The run-wide table of message identifiers, the index that finds them (it
// grows with the run, so that a million identifiers are found as quickly as
// a thousand), and the thread cells that list the starting points of a
// folder's threads. The operations that the other
// indexer modules call are declared in indexer.h; this header adds the
// records and the steps that the tests look into.
#pragma once
#include <cstddef>
#include <cstdint>

#include "support/queue.h"
#include "support/storage.h"
#include "torvex/indexer/indexer.h"

// The table's slots place records (and so give their references); lookups
// go through the index, by a hash of the whole identifier.
inline constexpr std::uint32_t kIdSlots = 8669;  // also the hash of "no identifier"
inline constexpr std::uint32_t kIdMax = 259;     // longer identifiers are cut
inline constexpr std::uint32_t kIdPerBlock = 500;
inline constexpr std::uint32_t kCellsPerBlock = 2000;
inline constexpr std::uint32_t kTextBlock = 6144;

// One identifier. The links are 32-bit references as IdRef gives them (0 for
// none), so that a record stays 48 bytes on a 64-bit build and the whole
// table fits one chunk of the storage manager.
struct IdRec {
  std::uint32_t KeyLen;   // 0: an empty slot
  std::uint32_t FileLen;  // 0: only named by a reply so far
  const char* Key;        // upper case, in IdText
  const char* File;       // the claiming message's file name, in IdText
  std::uint32_t Seq;      // thread number
  std::uint32_t Fold;     // number of the claiming folder in the module's folder list, from 1
  std::uint32_t Parent;
  std::uint32_t Child;    // the most recently registered reply
  std::uint32_t Sibling;  // the next earlier-registered reply to the same parent
  std::uint32_t Chain;    // next record placed by the same slot, the newest first
};
static_assert(sizeof(IdRec) * kIdSlots <= kLargestChunk);

// An element of a folder's Roots and of ThrPool (40 bytes on a 64-bit
// build): queue links, then the record. Its data field points at Rec, so
// QData<IdRec*> reads it like any queue entry.
struct ThrCell : QEnt {
  IdRec* Rec;
};

// The identifier in a header value starting at `value`: upper-cased into
// `text` (cut at kIdMax, 0-terminated), its length in `len`; returns its
// hash, or kIdSlots (and len 0) when the value holds none.
std::uint32_t IdHash(const char* value, const char* end, char (&text)[kIdMax + 1], std::uint32_t& len);

// Copies `len` bytes and a terminating 0 into the text store.
const char* IdStore(const char* text, std::uint32_t len);
