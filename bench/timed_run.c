/*
 * Runs one program and reports what it cost, for the end-to-end benchmark.
 *
 *   timed_run PROGRAM ARGS...
 *
 * Runs PROGRAM with its standard output and error sent to /dev/null, waits
 * for it, and prints one line: its wall time in nanoseconds and its peak
 * resident set size in KiB (ru_maxrss of wait4), or "-1 -1" when it could not
 * be run or did not exit with status 0 (then the exit status is the
 * program's, or 1).
 *
 * Kept in C and small on purpose: the child's peak RSS also counts the
 * pages it had between fork and exec, which are this program's.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: timed_run PROGRAM ARGS...\n");
    return 2;
  }
  const long long start = now_ns();
  pid_t pid = fork();
  if (pid < 0) {
    perror("timed_run: fork");
    return 1;
  }
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("timed_run: wait4");
    return 1;
  }
  const long long ns = now_ns() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    printf("-1 -1\n");
    return WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status)
                                                         : 1;
  }
  printf("%lld %ld\n", ns, usage.ru_maxrss);
  return 0;
}
