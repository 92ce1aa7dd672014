// Files, paths and the current directory.
//
// Paths may use '\' or '/'; '/' goes to the system. Every component is looked
// up by its exact spelling first and, failing that, by a match that ignores
// case (the first such entry in directory order). A file that is created takes
// the spelling of an existing case variant, else the spelling given.
//
// Share modes are exclusive or shared flock(2) locks taken at open and held
// until close, so two openers of one file within one process conflict too,
// as they did on the original system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/platform/errors.h"

namespace sys {

using Handle = int;
inline constexpr Handle kNoHandle = -1;

enum class Access { kRead, kReadWrite };
// kDenyReadWrite: no other opener at all (exclusive lock).
// kDenyWrite, kDenyNone: others may open too, but not exclusively (shared lock).
enum class Share { kDenyReadWrite, kDenyWrite, kDenyNone };
enum class OpenAction {
  kOpenExisting,     // fail when the file does not exist
  kCreateOrReplace,  // create, or empty an existing file: the program's own
                     // files only, so never through a symbolic link, nor a
                     // file that is not a regular file of this user with one
                     // link (ERROR_ACCESS_DENIED)
  kOpenOrCreate,     // open, creating the file when it does not exist
  kOpenPlain,        // as kOpenExisting, but only a regular file that is no
                     // symbolic link (ERROR_ACCESS_DENIED otherwise)
  kOpenListed,       // as kOpenExisting, for a name a directory listing has
                     // just given as a regular file: the file is not looked
                     // at (a directory in its place fails at the first read)
};

// The on-disk path for `path`: separators turned to '/', each existing
// component spelled as on disk. Components that do not exist keep the
// spelling given. Never fails.
std::string ResolvePath(const std::string& path);
// The look-ups that ignore case keep a listing of the directories they
// searched, which this program's own changes keep up to date. Called where
// a directory may have changed otherwise: the start of a folder's pass, after
// another program ran (ExecPgm calls it), after a change of directory.
void ForgetListings();

ApiRet Open(const std::string& path, Access access, Share share, OpenAction action, Handle& handle);
// Creates or empties a private work file for reading and writing, denied to
// other openers: never through a symbolic link, and only a regular file
// owned by this user (else ERROR_ACCESS_DENIED).
ApiRet OpenPrivate(const std::string& path, Handle& handle);
ApiRet Close(Handle handle);
// Reads up to `size` bytes; `done` receives the count actually read.
ApiRet Read(Handle handle, void* buffer, std::size_t size, std::size_t& done);
// One read of up to `size` bytes: what the file gives at once. For a
// regular file that is everything up to `size`, so a short count means the
// file ended (the system reads a regular file short only at its end).
ApiRet ReadOnce(Handle handle, void* buffer, std::size_t size, std::size_t& done);
ApiRet Write(Handle handle, const void* buffer, std::size_t size, std::size_t& done);
ApiRet SeekStart(Handle handle, std::uint64_t offset);
ApiRet SeekEnd(Handle handle);
ApiRet SetSize(Handle handle, std::uint64_t size);
// The file's last modification in Greenwich time, as "YYYY-MM-DD" and
// "HH:MM:SS".
ApiRet ModifiedUtc(Handle handle, char (&date)[11], char (&time)[9]);
ApiRet FileSize(Handle handle, std::uint64_t& size);
// Flushes the file's data to disk.
ApiRet Flush(Handle handle);
// Flushes the directory entry changes of the directory that holds `path`.
ApiRet FlushDirOf(const std::string& path);
// Flushes the data of the file at `path`, written by another program (zip's
// archive): nothing flushes it otherwise.
ApiRet FlushFile(const std::string& path);
// Flushes every directory whose entries this program changed since that
// directory was last flushed: before a journal that covers them goes.
ApiRet FlushChangedDirs();

ApiRet Delete(const std::string& path);
// Renames or moves a file; fails with ERROR_ACCESS_DENIED when the target
// exists. Never replaces a file.
ApiRet Move(const std::string& from, const std::string& to);

// Copies a file, never showing a partial file under the target's name: the
// copy is written under a temporary name in the target's directory, flushed,
// given the source's modification time and then moved into place without
// replacing anything (ERROR_ACCESS_DENIED when the target exists; the
// temporary file is removed on any failure).
ApiRet CopyFile(const std::string& from, const std::string& to);

// An open file, closed when it goes out of scope, so that no return path
// leaves a store file open and locked. Close() gives the result of the close;
// the destructor cannot, so a writer closes explicitly and checks it.
class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : h_(other.h_) { other.h_ = kNoHandle; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      h_ = other.h_;
      other.h_ = kNoHandle;
    }
    return *this;
  }

  // Any file open before is closed first.
  ApiRet Open(const std::string& path, Access access, Share share, OpenAction action) {
    Close();
    return sys::Open(path, access, share, action, h_);
  }
  ApiRet OpenPrivate(const std::string& path) {
    Close();
    return sys::OpenPrivate(path, h_);
  }
  // NO_ERROR when nothing is open.
  ApiRet Close() {
    if (h_ == kNoHandle) return NO_ERROR;
    Handle h = h_;
    h_ = kNoHandle;
    return sys::Close(h);
  }
  bool IsOpen() const { return h_ != kNoHandle; }
  Handle get() const { return h_; }

 private:
  Handle h_ = kNoHandle;
};

// Makes `to` a second name of the file `from` (a hard link); fails with
// ERROR_ACCESS_DENIED when `to` exists. Never replaces a file.
ApiRet Link(const std::string& from, const std::string& to);

// The whole of an open file, from its start; or of the file `path`, opened
// for reading (others may read it too).
ApiRet ReadAll(Handle handle, std::string& text);
ApiRet ReadWholeFile(const std::string& path, std::string& text);

// Removes a working file of this program: only a regular file of this user,
// never through a symbolic link; ERROR_ACCESS_DENIED for anything else.
ApiRet DeletePrivate(const std::string& path);
// Removes a working directory of this program (a directory of this user,
// not a link) with the regular files of this user in it.
ApiRet RemovePrivateDir(const std::string& path);

// Makes a directory (NO_ERROR when it is there already), or removes an
// empty one.
ApiRet MakeDir(const std::string& path);
ApiRet RemoveDir(const std::string& path);

// Takes an exclusive lock on the directory `path` for as long as `handle`
// stays open: ERROR_SHARING_VIOLATION when another process holds it.
ApiRet LockDirectory(const std::string& path, Handle& handle);
// Whether users other than this one may add or remove entries of directory
// `path`: it is another user's, or writable by all without the sticky bit
// (which lets each remove only their own).
bool OthersMayWrite(const std::string& path);
// Whether another process holds the lock LockDirectory takes on `path`;
// asks without keeping any lock.
bool DirectoryLocked(const std::string& path);

bool IsDirectory(const std::string& path);
bool IsFile(const std::string& path);
// Whether `path` (in its spelling on disk) is a symbolic link.
bool IsLink(const std::string& path);
// What stands at the name of one of the program's own files, looked at
// without following a link or opening it: nothing, a regular file of this
// user, or anything else (a link, a FIFO, a device, a directory, another
// user's file), which the program must not use.
enum class Placed { kNothing, kOwnFile, kOther };
Placed WhatIsAt(const std::string& path);
// For each of `names`, every entry of directory `dir` (spelt as on disk, as
// a ResolvePath result or a name from a listing; `\` or `/`) whose name
// matches it ignoring case, first listed
// first (found[k] for names[k]), from the directory's kept listing (see
// ForgetListings).
ApiRet CaseVariants(const std::string& dir, const std::vector<std::string>& names,
                    std::vector<std::vector<std::string>>& found);

// There are no drives: the current drive is always 3 (C:), and no drive can
// be made current.
ApiRet QueryCurrentDisk(std::uint32_t& drive);
ApiRet SetDefaultDisk(std::uint32_t drive);
// The current directory without a leading separator, as the original system
// reported it ("home/user", "" for the root).
ApiRet QueryCurrentDir(std::string& dir);
ApiRet SetCurrentDir(const std::string& path);

}  // namespace sys
