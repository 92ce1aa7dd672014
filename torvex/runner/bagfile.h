// The folder index file FOLDER.BAG: lines of eleven fields, each followed by
// the byte 0xDE, ended by CR LF. Positions are pointers into a loaded index
// (the bag buffer) or into a copy of a line; a bag buffer always ends with a
// line feed (the runner gives a last line without one its CR LF), so every
// scan for a field or a line end stops inside the buffer.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "torvex/runner/bagrec.h"
#include "torvex/store/bagline.h"

struct Action;
struct Folder;

// Moves `pos` (at the start of a line) to the first byte of field n (n >= 1);
// "Corrupt folder.bag." when the line ends first, naming the index and the
// line's number in it when the line lies in the index in view.
void SkipFld(std::uint32_t n, const char*& pos);
// The index being read, from construction to destruction: the one whose
// lines a fatal "Corrupt folder.bag." names.
class IndexInView {
 public:
  IndexInView(const std::string& path, const char* text, std::uint32_t size);
  ~IndexInView();
  IndexInView(const IndexInView&) = delete;
  IndexInView& operator=(const IndexInView&) = delete;
};
// The same, false (and `pos` at the line end) when the line ends first.
bool FindFld(std::uint32_t n, const char*& pos);

// The fields of one line (ended by the line feed at `lf`, or of unknown end
// when `lf` is null), found by one walk over it the first time any is asked
// for, however many conditions ask: the value a line's comparators are
// handed. The line must not change while it lives.
class LineFields {
 public:
  LineFields(const char* line, const char* lf) : line_(line), end_(lf) {}
  // A line held as text: ended by its first line feed, if it has one.
  explicit LineFields(std::string_view line)
      : line_(line.data()), end_(static_cast<const char*>(std::memchr(line.data(), '\n', line.size()))) {}
  const char* line() const { return line_; }
  // The first byte of field n (n >= 1); false (and `pos` at the line end)
  // when the line ends first.
  bool Find(std::uint32_t n, const char*& pos) const;
  // The same, "Corrupt folder.bag." (as SkipFld) when the line ends first.
  const char* Skip(std::uint32_t n) const;

 private:
  void Walk() const;
  static constexpr std::uint32_t kKept = 16;
  const char* line_;
  // The line feed; once walked with fewer than kKept separators found, where
  // the line ends (a CR or the LF).
  mutable const char* end_;
  mutable bool walked_ = false;
  mutable std::uint32_t count_ = 0;        // separators found, at most kKept
  mutable const char* start_[kKept + 1];  // start_[k] follows the k-th separator
};

// Steps `in` over one line, its line feed included, lowering `remaining`;
// with an output position also copies the line there, raising `outLen`.
void CopyLine(std::uint32_t& outLen, std::uint32_t& remaining, char*& out, const char*& in);

// The message file named by field 10 of the line (MsgFileOfField): empty
// when the field is no plain file name of this folder. "Corrupt
// folder.bag." when the line has no field 10.
std::string_view MsgFileOf(const char* line);
// The same for a line that may be short of fields: empty then too.
std::string_view MsgFileIn(const char* line);

// Whether a message whose FileInUse state is `state` may be acted on;
// otherwise logs why not (`unavailable` and the path, unless it is a link
// or no regular file, which are named as such) and answers false.
bool MessageUsable(std::uint32_t state, const std::string& path, const char* unavailable);

// A message file name in upper case, as names are compared (case ignored).
std::string UpperName(std::string_view name);

// Bytes of the line at `line` up to and with its line feed (the line lies in
// a bag buffer or a copy, which always hold one).
std::uint32_t LineLength(const char* line);

// Keeps a copy of `line` for the end of the run: a BagRec of `purpose` at
// the back of the Incoming queue of `into`.
void QueueLine(BagPurpose purpose, Folder* into, const char* line);

// Replaces dir's FOLDER.BAG (or makes it, when there is none) with the first
// `length` bytes of `content`, through a temporary file made durable before
// the old index is touched; the swap is journalled first. Returns only on
// success.
void NewBag(std::uint32_t length, const char* content, const char* dir);

// Adds the lines of every BagRec queued for the folder to the end of its
// FOLDER.BAG (through NewBag), then empties the queue. Returns only on
// success.
void AppendPend(Folder* folder);
