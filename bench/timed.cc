// bench_timed: runs one command as a whole process and reports its cost,
// for the pairing in bench/common.sh.
//   bench_timed OUT CMD [ARG...]
// The command's standard output and error go to OUT, its standard input is
// /dev/null. Prints "SECONDS MAXRSS_KIB EXIT" on one line: the wall time
// from just before the spawn to the return of wait4, the peak resident size
// of that child alone (not of earlier ones, as RUSAGE_CHILDREN would give),
// and its exit code (128 + N when signal N ended it).
// Exit codes: 0 measured, 2 usage error or the command could not start.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

extern char** environ;

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_timed OUT CMD [ARG...]\n");
    return 2;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid;
  const double t0 = Now();
  const int err = posix_spawnp(&pid, argv[2], &fa, nullptr, argv + 2, environ);
  if (err != 0) {
    std::fprintf(stderr, "bench_timed: cannot start %s: %s\n", argv[2], std::strerror(err));
    return 2;
  }
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      std::perror("bench_timed: wait4");
      return 2;
    }
  }
  const double t = Now() - t0;
  const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.6f %ld %d\n", t, ru.ru_maxrss, rc);
  return 0;
}
