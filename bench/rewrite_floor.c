/* The I/O floor of one maintenance-command rewrite of a file: read it
 * whole, write the same bytes in 1 MiB blocks to a new file in the same
 * directory, fsync, rename it over the original, fsync the directory.
 *
 *   rewrite_floor FILE
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void die(const char* what) {
  perror(what);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: rewrite_floor FILE\n");
    return 2;
  }
  const char* path = argv[1];
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) die("open");
  struct stat st;
  if (fstat(in, &st) != 0) die("fstat");
  size_t size = (size_t)st.st_size;
  char* data = malloc(size + 1);
  if (data == NULL) die("malloc");
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(in, data + got, size - got);
    if (n <= 0) die("read");
    got += (size_t)n;
  }
  close(in);

  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.floor-tmp", path);
  int out = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) die("create");
  const size_t block = 1 << 20;
  for (size_t at = 0; at < size;) {
    size_t n = size - at < block ? size - at : block;
    ssize_t put = write(out, data + at, n);
    if (put <= 0) die("write");
    at += (size_t)put;
  }
  if (fsync(out) != 0) die("fsync");
  if (close(out) != 0) die("close");
  if (rename(tmp, path) != 0) die("rename");

  char dir[4096];
  snprintf(dir, sizeof dir, "%s", path);
  char* slash = strrchr(dir, '/');
  if (slash == NULL) {
    strcpy(dir, ".");
  } else if (slash == dir) {
    dir[1] = '\0';
  } else {
    *slash = '\0';
  }
  int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || fsync(d) != 0) die("fsync dir");
  close(d);
  free(data);
  return 0;
}
