// The message indexer: rebuilds a folder's index from the headers of its
// message files, reports duplicate message identifiers across the run and
// numbers subject threads. The records shared by its modules.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/queue.h"

struct IdRec;

// One per folder in which IxDir found a file; kept to the end of the run,
// since identifier records refer to it.
struct IxFold {
  std::uint8_t Opt;   // the folder's index option (IxOpt)
  QHead Roots;        // ThrCells: the starting points of the folder's threads
  char Path[264];     // the folder directory (at most 259), a backslash
};

// One per message file.
struct IxItem {
  std::uint32_t Size;  // file size from the directory list; 0: IxMsg takes it at the open
  char File[260];      // file name from the directory list
  char BagLine[512];   // the index line being built, without its line end
};

inline constexpr std::size_t kHdrSize = 6144;

// The headers the indexer reads, spelt as they are matched. A value is read
// from a fixed distance after the name: its colon and one blank (ValueAt),
// or for the subject right after the colon (AfterColon).
inline constexpr char kHdrTo[] = "To";
inline constexpr char kHdrFrom[] = "From";
inline constexpr char kHdrDate[] = "Date";
inline constexpr char kHdrSubject[] = "Subject";
inline constexpr char kHdrReceived[] = "Received";
inline constexpr char kHdrMessageId[] = "Message-ID";  // "ID" in either case
inline constexpr char kHdrInReplyTo[] = "In-Reply-To";
inline constexpr char kHdrContentType[] = "Content-Type";

template <std::size_t N>
constexpr std::size_t NameLen(const char (&)[N]) {
  return N - 1;
}
template <std::size_t N>
constexpr std::size_t ValueAt(const char (&name)[N]) {
  return NameLen(name) + 2;
}
template <std::size_t N>
constexpr std::size_t AfterColon(const char (&name)[N]) {
  return NameLen(name) + 1;
}

struct IxWork {
  IxItem* Item;
  IxFold* Fold;
  std::uint32_t HdrLen;  // bytes of Hdr read from the file
  char Hdr[kHdrSize];    // the first bytes of the message file
};

// Termcodes of IxMsg.
inline constexpr std::uint32_t kIndexed = 0;
inline constexpr std::uint32_t kOpenFailed = 1;
inline constexpr std::uint32_t kReadFailed = 2;
inline constexpr std::uint32_t kNoSender = 3;     // neither From nor Received
inline constexpr std::uint32_t kNoHeaderEnd = 4;
inline constexpr std::uint32_t kNoDate = 5;       // no readable date, nor a file time
// The reason of a termcode in words, for the log.
const char* TermReason(std::uint32_t termcode);

// Module start-up: the identifier table, the pools, the text store and the
// queue of IxFold records.
void IndexerInit();
// Every IxFold of the run (data size sizeof(IxFold)): make one with
// NewQEnt<IxFold>(e, IxFolds) and Mqadd it.
extern QHead IxFolds;

// --- Re-index (ixdir.cc) ----------------------------------------------------
// Re-indexes the folder directory `dir` with index option `opt`. With
// `preview`, the new index is written to that private file only (outside
// the store, for a Checkout) and the store is left as it is; the file stays
// for the caller unless the folder held no file at all.
void IxDir(std::uint8_t opt, std::string_view dir, const std::string* preview = nullptr);
void IxThread(IxFold* fold, const std::string& path);

// --- Header scanner (ixmsg.cc) ----------------------------------------------
// One message file into one index line in work->Item->BagLine.
std::uint32_t IxMsg(IxWork* work);

// --- Date header (ixdate.cc) ------------------------------------------------
// Reads the Date value starting at `value` (scanning stops at a line feed
// and never passes `end`) into the Greenwich date "YYYY-MM-DD" and time
// "HH:MM:SS". False when the value fails the checks.
bool IxDate(const char* value, const char* end, char (&date)[11], char (&time)[9]);

// --- Address fields (ixaddr.cc) ---------------------------------------------
// Splits an address header value (starting at `value`, never passing `end`)
// into an address and a display name, at most 127 characters each.
void IxAddr(const char* value, const char* end, char (&addr)[128], char (&name)[128]);

// --- Identifiers and threads (ident.cc) -------------------------------------
// Registers the message's identifier (the Message-ID header's name starts
// at `msgId`) and its reply link (`inReplyTo`, the In-Reply-To header's
// name, or null); null when the value holds no identifier or the identifier
// is a duplicate (then reported). `end` bounds every scan.
IdRec* IdReg(const char* msgId, const char* inReplyTo, const char* end, IxItem* item, IxFold* fold);
// Numbers the threads of the folder's Roots into the records' Seq.
void ThrNumber(IxFold* fold);
// Returns the folder's ThrCells to their pool.
void ThrRelease(IxFold* fold);
// The 32-bit reference of a record (0 for none), as written into a thread
// prefix, and back: null when the reference designates no record.
std::uint32_t IdRef(const IdRec* rec);
IdRec* IdDeref(std::uint32_t ref);
// The thread sequence number of a record.
std::uint32_t IdSeq(const IdRec* rec);
