// For tests: another process holding a file open for its exclusive use
// (an exclusive flock, as the share modes take it) until destroyed, as the
// client or another program would.
#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class OtherHolder {
 public:
  explicit OtherHolder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(release_) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      int fd = ::open(path.c_str(), O_RDONLY);
      char c = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      ssize_t r = ::read(release_[0], &c, 1);  // returns when the parent lets go
      (void)r;
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char c = 0;
    locked_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~OtherHolder() { Release(); }
  OtherHolder(const OtherHolder&) = delete;
  OtherHolder& operator=(const OtherHolder&) = delete;

  // True while the other process holds the lock.
  bool locked() const { return locked_; }
  // Lets go: the other process ends.
  void Release() {
    if (release_[1] >= 0) ::close(release_[1]);
    release_[1] = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    locked_ = false;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool locked_ = false;
};
