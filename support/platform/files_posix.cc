#include "support/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "support/platform/casemap.h"
#include "support/platform/faults.h"
#include "support/platform/namecache.h"
#include "support/platform/paths.h"

namespace sys {

namespace {

// The size the last Open saw, for the FileSize that a read of the whole
// file asks next: one fstat for both. Forgotten when the file is written,
// cut or closed.
int openedFd = -1;
std::uint64_t openedSize = 0;

void ForgetOpened(int fd) {
  if (fd == openedFd) openedFd = -1;
}

// The run never changes its user: asked once, not at every own file.
uid_t OwnUid() {
  static const uid_t uid = ::geteuid();
  return uid;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The directory that holds the system path `p`.
std::string DirOf(const std::string& p) {
  std::string::size_type slash = p.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

// Directories whose entries were changed and not flushed since.
std::set<std::string> changedDirs;

void Changed(const std::string& p) { changedDirs.insert(DirOf(p)); }

ApiRet FlushDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno, dir);
  ApiRet rc = ::fsync(fd) != 0 ? ErrorFromErrno(errno, dir) : NO_ERROR;
  ::close(fd);
  if (rc == NO_ERROR) {
    changedDirs.erase(dir);
    Trace(Traced::kDirFlushed, -1, dir);
  }
  return rc;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

std::string ToSystemPath(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

ApiRet ErrorFromErrno(int err, const std::string& path) {
  switch (err) {
    case ENOENT: {
      // A missing file in an existing directory is "file not found"; a
      // missing directory on the way is "path not found".
      std::string::size_type slash = path.find_last_of('/');
      if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
      std::string dir = slash == 0 ? "/" : path.substr(0, slash);
      struct stat st;
      return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
      return ERROR_ACCESS_DENIED;
    case EWOULDBLOCK:
    case ETXTBSY:  // a program being executed
      return ERROR_SHARING_VIOLATION;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    default:
      return static_cast<ApiRet>(err);
  }
}

std::string ResolvePath(const std::string& path) {
  // Callers report the errno of the call before it.
  struct KeepErrno {
    int saved = errno;
    ~KeepErrno() { errno = saved; }
  } keep;
  std::string p = ToSystemPath(path);
  if (p.empty()) return p;
  // A held listing of the directory answers with no call: this program's
  // own creates, renames and removals keep it true.
  if (std::string spelled; HeldSpelling(p, spelled)) {
    if (spelled.empty()) return p;
    const std::string::size_type cut = p.find_last_of('/');
    return cut == std::string::npos ? spelled : p.substr(0, cut + 1) + spelled;
  }
  if (Exists(p)) return p;  // the exact spelling: no scan

  // Mostly only the last name is new or spelt otherwise: when its directory
  // exists as spelt, that directory alone is searched.
  std::string::size_type slash = p.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : (slash == 0 ? "/" : p.substr(0, slash));
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  if (!last.empty() && last != "." && last != ".." && (dir.empty() || Exists(dir))) {
    std::string variant;
    return CachedVariant(dir, last, variant) ? Join(dir, variant) : p;
  }

  std::string result = p[0] == '/' ? "/" : "";
  bool scanning = true;  // stops at the first component that does not exist
  std::string::size_type pos = 0;
  while (pos <= p.size()) {
    std::string::size_type end = p.find('/', pos);
    if (end == std::string::npos) end = p.size();
    std::string comp = p.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty()) continue;
    std::string candidate = Join(result, comp);
    if (!scanning || comp == "." || comp == ".." || Exists(candidate)) {
      result = candidate;
      continue;
    }
    std::string variant;
    if (CachedVariant(result, comp, variant)) {
      result = Join(result, variant);
    } else {
      result = candidate;
      scanning = false;
    }
  }
  return result;
}

ApiRet Open(const std::string& path, Access access, Share share, OpenAction action, Handle& handle) {
  handle = kNoHandle;
  if (int e = FaultPoint()) return ErrorFromErrno(e, ToSystemPath(path));
  // Non-blocking: a FIFO or device in a file's place must not stop the run
  // at the open (reads and writes of regular files are not affected).
  int flags = (access == Access::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  std::string p;
  int fd;
  const bool own = action == OpenAction::kCreateOrReplace;
  if (action == OpenAction::kOpenPlain || own) flags |= O_NOFOLLOW;
  if (action != OpenAction::kCreateOrReplace && action != OpenAction::kOpenOrCreate) {
    // The exact spelling first, with no lookup before it: the common case
    // costs one call.
    p = ToSystemPath(path);
    fd = OpenInHeldDir(p, flags);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
      std::string resolved = ResolvePath(path);
      if (resolved != p) {
        p = resolved;
        fd = ::open(p.c_str(), flags);
      }
    }
  } else {
    // A new file takes the spelling of an existing variant.
    p = ResolvePath(path);
    fd = ::open(p.c_str(), flags | O_CREAT, 0666);
    if (fd >= 0) {
      NoteCreated(p);
      Changed(p);
    }
  }
  if (fd < 0)
    return errno == ELOOP && (action == OpenAction::kOpenPlain || own) ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno, p);
  // Only a regular file is read: a directory, FIFO or device in its place is
  // refused (for writing, a directory fails at the open itself). A file the
  // program replaces is its own: another user's, or one linked elsewhere,
  // is never emptied.
  struct stat st;
  const bool stated =
      (access == Access::kRead && action != OpenAction::kOpenListed) || action == OpenAction::kOpenPlain || own;
  if (stated && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (own && (st.st_uid != OwnUid() || st.st_nlink != 1)))) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  int lock = share == Share::kDenyReadWrite ? LOCK_EX : LOCK_SH;
  while (::flock(fd, lock | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return ErrorFromErrno(err, p);
  }
  // Emptied only once the lock is ours, so a file in use is never cut; a
  // new one is empty already.
  if (own && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return ErrorFromErrno(err, p);
  }
  openedFd = -1;
  if (stated) {
    openedFd = fd;
    openedSize = own ? 0 : static_cast<std::uint64_t>(st.st_size);
  }
  handle = fd;
  return NO_ERROR;
}

ApiRet OpenPrivate(const std::string& path, Handle& handle) {
  handle = kNoHandle;
  if (int e = FaultPoint()) return ErrorFromErrno(e, ToSystemPath(path));
  std::string p = ResolvePath(path);
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return errno == ELOOP ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno, p);
  NoteCreated(p);
  Changed(p);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != OwnUid()) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return ErrorFromErrno(err, p);
  }
  if (::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return ErrorFromErrno(err, p);
  }
  handle = fd;
  return NO_ERROR;
}

ApiRet Close(Handle handle) {
  ForgetOpened(handle);
  int injected = FaultPoint();
  if (::close(handle) != 0) return ErrorFromErrno(errno, "");
  return injected != 0 ? ErrorFromErrno(injected, "") : NO_ERROR;
}

ApiRet Read(Handle handle, void* buffer, std::size_t size, std::size_t& done) {
  done = 0;
  if (int e = FaultPoint()) return ErrorFromErrno(e, "");
  char* out = static_cast<char*>(buffer);
  while (done < size) {
    ssize_t n = ::read(handle, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno, "");
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return NO_ERROR;
}

ApiRet ReadOnce(Handle handle, void* buffer, std::size_t size, std::size_t& done) {
  done = 0;
  if (int e = FaultPoint()) return ErrorFromErrno(e, "");
  for (;;) {
    ssize_t n = ::read(handle, buffer, size);
    if (n >= 0) {
      done = static_cast<std::size_t>(n);
      return NO_ERROR;
    }
    if (errno != EINTR) return ErrorFromErrno(errno, "");
  }
}

ApiRet Write(Handle handle, const void* buffer, std::size_t size, std::size_t& done) {
  done = 0;
  ForgetOpened(handle);
  if (int e = FaultPoint()) {
    // A full disk takes part of a write first, as the system does.
    if (e == ENOSPC && size > 1) {
      ssize_t n = ::write(handle, buffer, size / 2);
      if (n > 0) done = static_cast<std::size_t>(n);
    }
    return ErrorFromErrno(e, "");
  }
  const char* in = static_cast<const char*>(buffer);
  while (done < size) {
    ssize_t n = ::write(handle, in + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno, "");
    }
    done += static_cast<std::size_t>(n);
  }
  return NO_ERROR;
}

ApiRet SeekStart(Handle handle, std::uint64_t offset) {
  if (int e = FaultPoint()) return ErrorFromErrno(e, "");
  return ::lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0 ? ErrorFromErrno(errno, "") : NO_ERROR;
}

ApiRet SeekEnd(Handle handle) {
  if (int e = FaultPoint()) return ErrorFromErrno(e, "");
  return ::lseek(handle, 0, SEEK_END) < 0 ? ErrorFromErrno(errno, "") : NO_ERROR;
}

ApiRet SetSize(Handle handle, std::uint64_t size) {
  ForgetOpened(handle);
  if (int e = FaultPoint()) return ErrorFromErrno(e, "");
  return ::ftruncate(handle, static_cast<off_t>(size)) != 0 ? ErrorFromErrno(errno, "") : NO_ERROR;
}

ApiRet FileSize(Handle handle, std::uint64_t& size) {
  if (int e = FaultPoint()) return ErrorFromErrno(e, "");
  if (handle == openedFd) {
    openedFd = -1;
    size = openedSize;
    return NO_ERROR;
  }
  struct stat st;
  if (::fstat(handle, &st) != 0) return ErrorFromErrno(errno, "");
  size = static_cast<std::uint64_t>(st.st_size);
  return NO_ERROR;
}

ApiRet Flush(Handle handle) {
  if (int e = FaultPoint()) return ErrorFromErrno(e, "");
  if (FaultNoSync()) return NO_ERROR;
  if (::fsync(handle) != 0) return ErrorFromErrno(errno, "");
  Trace(Traced::kFlushed, handle);
  return NO_ERROR;
}

ApiRet FlushDirOf(const std::string& path) {
  if (int e = FaultPoint()) return ErrorFromErrno(e, ToSystemPath(path));
  if (FaultNoSync()) return NO_ERROR;
  return FlushDir(DirOf(ResolvePath(path)));
}

ApiRet FlushFile(const std::string& path) {
  if (int e = FaultPoint()) return ErrorFromErrno(e, ToSystemPath(path));
  if (FaultNoSync()) return NO_ERROR;
  std::string p = ResolvePath(path);
  // fsync needs no write access: a read-only open flushes all the same.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ELOOP ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno, p);
  ApiRet rc = ::fsync(fd) != 0 ? ErrorFromErrno(errno, p) : NO_ERROR;
  if (rc == NO_ERROR) Trace(Traced::kFlushed, fd);
  ::close(fd);
  return rc;
}

ApiRet FlushChangedDirs() {
  if (int e = FaultPoint()) return ErrorFromErrno(e, "");
  if (FaultNoSync()) return NO_ERROR;
  ApiRet first = NO_ERROR;
  const std::set<std::string> dirs = std::move(changedDirs);
  changedDirs.clear();
  // A directory removed since needs no flush (its parent is changed too).
  for (const std::string& dir : dirs) {
    struct stat st;
    ApiRet rc = ::stat(dir.c_str(), &st) == 0 ? FlushDir(dir) : NO_ERROR;
    if (first == NO_ERROR) first = rc;
  }
  return first;
}

ApiRet Delete(const std::string& path) {
  if (int e = FaultPoint()) return ErrorFromErrno(e, ToSystemPath(path));
  // The exact spelling first, with no look-up before it. unlink refuses a
  // directory by itself (EISDIR, or EPERM on some systems), and either is
  // "access denied", so the entry is not looked at first.
  std::string p = ToSystemPath(path);
  Trace(Traced::kRemoving, -1, p);
  if (::unlink(p.c_str()) == 0) {
    NoteRemoved(p);
    Changed(p);
    return NO_ERROR;
  }
  int err = errno;  // the look-up below may change errno
  if (err == ENOENT || err == ENOTDIR) {
    std::string resolved = ResolvePath(path);
    if (resolved != p) {
      p = resolved;
      Trace(Traced::kRemoving, -1, p);
      if (::unlink(p.c_str()) == 0) {
        NoteRemoved(p);
        Changed(p);
        return NO_ERROR;
      }
      err = errno;
    }
  }
  return ErrorFromErrno(err, p);
}

ApiRet Move(const std::string& from, const std::string& to) {
  if (int e = FaultPoint()) return ErrorFromErrno(e, ToSystemPath(to));
  std::string src = ResolvePath(from);
  std::string dst = ResolvePath(to);
  // The error belongs to the source when the source is what is missing.
  // errno is taken first: Exists may change it.
  auto failure = [&](int err) { return ErrorFromErrno(err, err == ENOENT && !Exists(src) ? src : dst); };
  auto moved = [&] {
    NoteRemoved(src);
    NoteCreated(dst);
    Changed(src);
    Changed(dst);
    Trace(Traced::kRenamed, -1, src, dst);
    return NO_ERROR;
  };
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return moved();
  if (errno != EINVAL && errno != ENOSYS) return failure(errno);
  // A file system without RENAME_NOREPLACE: link fails when the target exists.
  struct stat st;
  if (::lstat(src.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (::link(src.c_str(), dst.c_str()) != 0) return failure(errno);
  if (::unlink(src.c_str()) != 0) {
    int err = errno;
    ::unlink(dst.c_str());
    return ErrorFromErrno(err, src);
  }
  return moved();
}

ApiRet CopyFile(const std::string& from, const std::string& to) {
  if (int e = FaultPoint()) return ErrorFromErrno(e, ToSystemPath(to));
  std::string src = ResolvePath(from);
  std::string dst = ResolvePath(to);
  if (Exists(dst)) return ERROR_ACCESS_DENIED;
  // A message that is a link is not followed out of the store.
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return errno == ELOOP ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno, src);
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return ERROR_ACCESS_DENIED;
  }
  std::string::size_type slash = dst.find_last_of('/');
  std::string temp = (slash == std::string::npos ? std::string() : dst.substr(0, slash + 1)) + ".torvex-copy-XXXXXX";
  int out = ::mkstemp(temp.data());
  if (out < 0) {
    int err = errno;
    ::close(in);
    return ErrorFromErrno(err, dst);
  }
  NoteCreated(temp);
  Changed(temp);
  ApiRet rc = NO_ERROR;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = ErrorFromErrno(errno, src);
      break;
    }
    if (n == 0) break;
    std::size_t done = 0;
    if ((rc = Write(out, buf, static_cast<std::size_t>(n), done)) != NO_ERROR) break;
  }
  ::close(in);
  if (rc == NO_ERROR) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::fchmod(out, st.st_mode & 07777);
    ::futimens(out, times);
    if (::fsync(out) != 0)
      rc = ErrorFromErrno(errno, temp);
    else
      Trace(Traced::kFlushed, out);
  }
  if (::close(out) != 0 && rc == NO_ERROR) rc = ErrorFromErrno(errno, temp);
  if (rc == NO_ERROR) rc = Move(temp, dst);
  if (rc != NO_ERROR && ::unlink(temp.c_str()) == 0) NoteRemoved(temp);
  return rc;
}

ApiRet Link(const std::string& from, const std::string& to) {
  if (int e = FaultPoint()) return ErrorFromErrno(e, ToSystemPath(to));
  std::string src = ResolvePath(from);
  std::string dst = ResolvePath(to);
  if (::link(src.c_str(), dst.c_str()) != 0) return ErrorFromErrno(errno, dst);
  NoteCreated(dst);
  Changed(dst);
  return NO_ERROR;
}

ApiRet ReadAll(Handle handle, std::string& text) {
  text.clear();
  std::uint64_t size = 0;
  std::size_t done = 0;
  ApiRet rc = SeekStart(handle, 0);
  if (rc == NO_ERROR) rc = FileSize(handle, size);
  if (rc != NO_ERROR) return rc;
  text.resize(size);
  rc = Read(handle, text.data(), text.size(), done);
  // A file that changed size while read is not taken for whole.
  if (rc == NO_ERROR && done != size) rc = ERROR_ACCESS_DENIED;
  if (rc != NO_ERROR) text.clear();
  return rc;
}

ApiRet ReadWholeFile(const std::string& path, std::string& text) {
  text.clear();
  Handle h;
  ApiRet rc = Open(path, Access::kRead, Share::kDenyWrite, OpenAction::kOpenExisting, h);
  if (rc != NO_ERROR) return rc;
  rc = ReadAll(h, text);
  Close(h);
  return rc;
}

ApiRet DeletePrivate(const std::string& path) {
  if (int e = FaultPoint()) return ErrorFromErrno(e, ToSystemPath(path));
  std::string p = ResolvePath(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return ErrorFromErrno(errno, p);
  if (!S_ISREG(st.st_mode) || st.st_uid != OwnUid()) return ERROR_ACCESS_DENIED;
  Trace(Traced::kRemoving, -1, p);
  if (::unlink(p.c_str()) != 0) return ErrorFromErrno(errno, p);
  NoteRemoved(p);
  Changed(p);
  return NO_ERROR;
}

ApiRet RemovePrivateDir(const std::string& path) {
  if (int e = FaultPoint()) return ErrorFromErrno(e, ToSystemPath(path));
  std::string p = ResolvePath(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno, p);
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != OwnUid()) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return ErrorFromErrno(errno, p);
  }
  while (struct dirent* e = ::readdir(d)) {
    struct stat f;
    if (::fstatat(::dirfd(d), e->d_name, &f, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(f.st_mode) &&
        f.st_uid == OwnUid()) {
      Trace(Traced::kRemoving, -1, p + "/" + e->d_name);
      ::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
  ForgetListings();  // its files are gone, whether or not it goes too
  changedDirs.erase(p);
  if (::rmdir(p.c_str()) != 0) return ErrorFromErrno(errno, p);
  Changed(p);
  return NO_ERROR;
}

ApiRet MakeDir(const std::string& path) {
  if (int e = FaultPoint()) return ErrorFromErrno(e, ToSystemPath(path));
  std::string p = ResolvePath(path);
  if (::mkdir(p.c_str(), 0700) == 0) {
    NoteCreated(p);
    Changed(p);
    return NO_ERROR;
  }
  // One there already is used only when it is this user's own: zip writes
  // into it.
  struct stat st;
  if (errno == EEXIST && ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return st.st_uid == OwnUid() ? NO_ERROR : ERROR_ACCESS_DENIED;
  return ErrorFromErrno(errno, p);
}

ApiRet RemoveDir(const std::string& path) {
  if (int e = FaultPoint()) return ErrorFromErrno(e, ToSystemPath(path));
  std::string p = ResolvePath(path);
  if (::rmdir(p.c_str()) != 0) return ErrorFromErrno(errno, p);
  NoteRemoved(p);
  changedDirs.erase(p);
  Changed(p);
  return NO_ERROR;
}

ApiRet LockDirectory(const std::string& path, Handle& handle) {
  handle = kNoHandle;
  if (int e = FaultPoint()) return ErrorFromErrno(e, ToSystemPath(path));
  std::string p = ResolvePath(path);
  // Kept across exec: zip and unzip hold the lock with the run, so that a run
  // killed while one of them works leaves the store locked until it ends.
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return ErrorFromErrno(errno, p);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return ErrorFromErrno(err, p);
  }
  handle = fd;
  return NO_ERROR;
}

bool DirectoryLocked(const std::string& path) {
  int fd = ::open(ResolvePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  while ((rc = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
  }
  const bool held = rc != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // lets go of the shared lock, if it was had
  return held;
}

bool OthersMayWrite(const std::string& path) {
  struct stat st;
  if (::stat(ResolvePath(path).c_str(), &st) != 0) return false;  // the lock reports it
  return st.st_uid != OwnUid() || ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(ResolvePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ApiRet ModifiedUtc(Handle handle, char (&date)[11], char (&time)[9]) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return ErrorFromErrno(errno, "");
  const time_t t = st.st_mtime;
  struct tm tm;
  if (::gmtime_r(&t, &tm) == nullptr) return ERROR_ACCESS_DENIED;
  if (tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) return ERROR_ACCESS_DENIED;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::memcpy(date, buf, sizeof date - 1);
  date[sizeof date - 1] = '\0';
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::memcpy(time, buf, sizeof time - 1);
  time[sizeof time - 1] = '\0';
  return NO_ERROR;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(ResolvePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Placed WhatIsAt(const std::string& path) {
  struct stat st;
  if (::lstat(ResolvePath(path).c_str(), &st) != 0) return errno == ENOENT ? Placed::kNothing : Placed::kOther;
  return S_ISREG(st.st_mode) && st.st_uid == OwnUid() ? Placed::kOwnFile : Placed::kOther;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(ResolvePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ApiRet QueryCurrentDisk(std::uint32_t& drive) {
  drive = 3;
  return NO_ERROR;
}

ApiRet SetDefaultDisk(std::uint32_t) { return ERROR_INVALID_DRIVE; }

ApiRet QueryCurrentDir(std::string& dir) {
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return ErrorFromErrno(errno, "");
  const char* p = buf;
  while (*p == '/') ++p;
  dir = p;
  return NO_ERROR;
}

ApiRet SetCurrentDir(const std::string& path) {
  std::string p = ResolvePath(path);
  if (p.empty()) return ERROR_PATH_NOT_FOUND;
  if (::chdir(p.c_str()) == 0) {
    ForgetListings();  // relative names now mean other directories
    return NO_ERROR;
  }
  ApiRet rc = ErrorFromErrno(errno, p);
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
}

}  // namespace sys
