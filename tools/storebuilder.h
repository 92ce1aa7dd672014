// Writes mail stores in QUILLO's on-disk form, for end-to-end tests and
// benchmarks.
//
// Layout written:
//   ROOT/QUILLO.EXE                      (WriteClientExe: a small dummy)
//   ROOT/<dir>.ACT/ACCT.INI or ACCT.CFG  (the ACCTNAME entry names the account)
//   ROOT/<dir>.ACT/<dir>.FLD/FOLDER.INI  (display name, 0xDE, view settings)
//   ROOT/<dir>.ACT/<dir>.FLD/FOLDER.BAG  (one CR LF line per message)
//   ROOT/<dir>.ACT/<dir>.FLD/M0000001.MSG ... (the messages)
// Folders nest: a sub-folder is a .FLD directory inside its parent's.
//
// Message files are named "M", a seven-digit number counted across the whole
// store from 1, and ".MSG" (12 characters): unique in the store, so moving
// or copying a message never meets a file of the same name by accident. The
// name holds a dot and the file is a plain writable file, so the indexer's
// search of a folder for "*.*" with normal files finds it.
//
// Every header line and body line ends with CR LF, the header block ends at
// the first empty line, and header values follow their colon after exactly
// one blank: the indexer takes a value at a fixed distance from the name.
// The index line written for a message is the one the indexer would make
// from its headers, except for the status digit, which the client keeps.
//
// Index lines are buffered per folder and appended to FOLDER.BAG by Flush(),
// which the destructor also calls; call Flush() before reading the store
// while the builder is still alive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storebuilder {

// Which settings file an account directory holds.
enum class SettingsKind { kIni, kCfg };

// A date and time as a Date header states them: local clock time and the
// writer's offset east of Greenwich in minutes (-300 for "-0500").
struct DateTime {
  int year = 2002, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int zoneMinutes = 0;
};

// "Tue, 1 Jan 2002 01:30:00 +0200".
std::string DateHeader(const DateTime& d);
// The same moment in Greenwich time (zoneMinutes 0).
DateTime ToGreenwich(const DateTime& d);

struct Message {
  std::string fromName, fromAddr;  // no address: no From header
  std::string toName, toAddr;      // no address: no To header
  std::string subject;             // empty: no Subject header
  DateTime date;
  // Unset: made from the file name, date and sender's domain. Empty: the
  // message has no Message-ID header. Given without angle brackets.
  std::optional<std::string> messageId;
  std::string inReplyTo;                // without brackets; empty: none
  std::vector<std::string> references;  // without brackets
  bool multipart = false;               // a text part and an attachment
  // Bytes after the empty line that ends the headers. The body begins with
  // `text` (bare LFs become CR LF) and is filled up with plain lines, or for
  // a multipart message with an encoded attachment; a multipart body is at
  // least its MIME skeleton.
  std::size_t bodySize = 600;
  std::string text;
  char status = '1';  // '0' unread, '1' read, '2' replied, '3' sent
  // A Received header as a mail server adds it to incoming mail. Its "for"
  // clause names envelopeTo (or toAddr when that is empty); the index line's
  // recipient address is that envelope address, as the indexer takes it.
  bool received = true;
  std::string envelopeTo;
  std::string fileName;      // empty: the store's next "M0000001.MSG" name
  std::string extraHeaders;  // whole header lines, each ending in CR LF
};

// An account or folder directory.
struct Node {
  std::filesystem::path path;  // on disk
  std::string dir;             // relative to the base, joined with '\'
  std::string name;            // display name
};

struct Account : Node {};

class StoreBuilder;

struct Folder : Node {
 private:
  friend class StoreBuilder;
  std::string pending_;  // index bytes not yet appended to FOLDER.BAG
};

class StoreBuilder {
 public:
  // Creates `root` (and its parents) when missing.
  explicit StoreBuilder(std::filesystem::path root);
  ~StoreBuilder();
  StoreBuilder(const StoreBuilder&) = delete;
  StoreBuilder& operator=(const StoreBuilder&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Creates ROOT/dirName with ACCT.INI or ACCT.CFG whose ACCTNAME value is
  // `displayName`. `valuePrefix` is written where the value starts, before
  // the name: blanks and bytes above 0x7F there are skipped by the reader.
  Account& AddAccount(std::string_view dirName, std::string_view displayName,
                      SettingsKind kind = SettingsKind::kIni, std::string_view valuePrefix = {});

  // Creates parent/dirName with FOLDER.INI and an empty FOLDER.BAG.
  Folder& AddFolder(Node& parent, std::string_view dirName, std::string_view displayName);

  // Writes the message file and queues its index line; returns the file name.
  // Throws std::invalid_argument for a header field holding CR, LF or 0xDE,
  // or a file name that is empty, has a path separator or exceeds 19 bytes.
  std::string AddMessage(Folder& folder, const Message& m);

  // Queues raw bytes for FOLDER.BAG, in order with the message lines; nothing
  // is added or checked (corrupt indexes for tests).
  void AddBagBytes(Folder& folder, std::string_view bytes);

  // Writes (or replaces) the file `name` in a directory with these bytes.
  void WriteFile(const Node& where, std::string_view name, std::string_view bytes);
  // The same in the base directory.
  void WriteFile(std::string_view name, std::string_view bytes);

  // QUILLO.EXE in the base directory.
  void WriteClientExe();

  // Appends every queued index byte to the folders' FOLDER.BAG files.
  void Flush();

  // The message file's bytes.
  static std::string MessageText(const Message& m, std::string_view fileName);
  // The index line, CR LF included, for a message file of `fileSize` bytes.
  static std::string BagLine(const Message& m, std::string_view fileName, std::uint64_t fileSize);

 private:
  std::filesystem::path root_;
  std::deque<Account> accounts_;
  std::deque<Folder> folders_;
  std::uint32_t nextFile_ = 1;
  std::size_t pendingBytes_ = 0;
};

// A store of `accounts` accounts with `foldersPerAccount` folders each (the
// first ones Inbox, Sent Mail, Trash and Old Mail, some later ones nested)
// and `messagesPerFolder` messages in every folder, with QUILLO.EXE. The same
// arguments give the same bytes. Returns the number of messages written.
std::uint64_t Generate(const std::filesystem::path& root, int accounts, int foldersPerAccount,
                       int messagesPerFolder, std::uint64_t seed);

// The bundled sample store (see sample/README.md). Returns the number of
// messages written.
int WriteSample(const std::filesystem::path& root);

}  // namespace storebuilder
