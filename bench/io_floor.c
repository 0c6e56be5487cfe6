/*
 * The I/O floor of one cache rebuild: the least any program must do to
 * produce the cache of a host.
 *
 *   io_floor LIST OUT_BYTES TARGET
 *
 * Reads every file named in LIST (one absolute path a line: the web-server
 * or per-user configuration files that name the domains, then every key and
 * certificate file the cache holds) with one open, one fstat and one read
 * into a buffer sized from fstat; then writes OUT_BYTES bytes into a new
 * file next to TARGET in 1 MiB writes, fsyncs it, renames it over TARGET and
 * fsyncs the directory. Prints the number of bytes read.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define WRITE_CHUNK (1 << 20)

static void die(const char *what, const char *path) {
  fprintf(stderr, "io_floor: %s %s: %s\n", what, path, strerror(errno));
  exit(1);
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: io_floor LIST OUT_BYTES TARGET\n");
    return 2;
  }
  FILE *list = fopen(argv[1], "r");
  if (list == NULL) die("open", argv[1]);
  const long long out_bytes = atoll(argv[2]);
  const char *target = argv[3];

  char *buf = NULL;
  size_t cap = 0;
  long long total = 0;
  char path[4096];
  while (fgets(path, sizeof path, list) != NULL) {
    path[strcspn(path, "\n")] = '\0';
    if (path[0] == '\0') continue;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("open", path);
    struct stat st;
    if (fstat(fd, &st) != 0) die("fstat", path);
    if ((size_t)st.st_size > cap) {
      cap = (size_t)st.st_size;
      buf = realloc(buf, cap);
      if (buf == NULL) die("realloc", path);
    }
    ssize_t got = read(fd, buf, (size_t)st.st_size);
    if (got < 0) die("read", path);
    total += got;
    close(fd);
  }
  fclose(list);

  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.floor-tmp", target);
  int out = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) die("create", tmp);
  char *chunk = calloc(1, WRITE_CHUNK);
  if (chunk == NULL) die("calloc", tmp);
  for (long long left = out_bytes; left > 0;) {
    size_t n = left < WRITE_CHUNK ? (size_t)left : WRITE_CHUNK;
    if (write(out, chunk, n) != (ssize_t)n) die("write", tmp);
    left -= (long long)n;
  }
  if (fsync(out) != 0) die("fsync", tmp);
  close(out);
  if (rename(tmp, target) != 0) die("rename", tmp);
  char dir_buf[4096];
  snprintf(dir_buf, sizeof dir_buf, "%s", target);
  const char *dir = dirname(dir_buf);
  int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || fsync(dfd) != 0) die("fsync", dir);
  close(dfd);
  free(chunk);
  free(buf);
  printf("%lld\n", total);
  return 0;
}
