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

// The headers the indexer reads. A name is matched ignoring case, and only
// at the start of a header line; its value is what follows the colon, to
// the end of its last continuation line, unfolded.
inline constexpr char kHdrTo[] = "To";
inline constexpr char kHdrFrom[] = "From";
inline constexpr char kHdrDate[] = "Date";
inline constexpr char kHdrSubject[] = "Subject";
inline constexpr char kHdrReceived[] = "Received";
inline constexpr char kHdrMessageId[] = "Message-ID";
inline constexpr char kHdrInReplyTo[] = "In-Reply-To";
inline constexpr char kHdrReferences[] = "References";
inline constexpr char kHdrContentType[] = "Content-Type";

template <std::size_t N>
constexpr std::size_t NameLen(const char (&)[N]) {
  return N - 1;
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
// Reads the Date value from `value` to `end` (scanning also stops at a
// line feed) into the Greenwich date "YYYY-MM-DD" and time
// "HH:MM:SS". False when the value fails the checks.
bool IxDate(const char* value, const char* end, char (&date)[11], char (&time)[9]);

// --- Address fields (ixaddr.cc) ---------------------------------------------
// Splits an address header value (from `value` to `end`, unfolded) into the
// address and the display name of its first mailbox, at most 127
// characters each; without a name, the address stands for it. Both are
// empty when no mailbox holds an address.
void IxAddr(const char* value, const char* end, char (&addr)[128], char (&name)[128]);

// --- Identifiers and threads (ident.cc) -------------------------------------
// Registers the message's identifier (the Message-ID value) and its reply
// link (`parent`, as ParentId gives it; empty for none, and the message
// then starts a thread); null when the value holds no identifier or the
// identifier is a duplicate (then reported).
IdRec* IdReg(std::string_view msgId, std::string_view parent, IxItem* item, IxFold* fold);
// What names a message's parent, from the In-Reply-To and References values
// (empty when absent): the last "<...>" of In-Reply-To, else the last of
// References, else In-Reply-To as it stands (its first word).
std::string_view ParentId(std::string_view inReplyTo, std::string_view references);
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
