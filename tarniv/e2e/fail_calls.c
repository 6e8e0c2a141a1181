/* fail_calls.c - a library the whole-program tests preload (LD_PRELOAD) into a
 * program, so that one of its renames or links fails as a failing disk would
 * make it fail: with EIO, and nothing done.
 *
 *   NV_FAIL_CALLS  which calls count: "rename" (rename, renameat, renameat2; the
 *                  default) or "rename,link" (link and linkat too)
 *   NV_FAIL_AT     the count of the call that fails (1 the first); unset or 0:
 *                  none fails
 *   NV_FAIL_LOG    a file to which each call counted appends its name and a
 *                  newline, so that a test learns how many there are
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long counted_calls;

/* Whether the call name of family (counted when NV_FAIL_CALLS names it) is the
 * one that fails. */
static int fails(const char* family, const char* name) {
  const char* which = getenv("NV_FAIL_CALLS");
  if (which == NULL || which[0] == '\0') which = "rename";
  if (strstr(which, family) == NULL) return 0;
  ++counted_calls;
  const char* log = getenv("NV_FAIL_LOG");
  if (log != NULL && log[0] != '\0') {
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const size_t n = strlen(name);
      if (write(fd, name, n) != (ssize_t)n || write(fd, "\n", 1) != 1) {
        /* The count comes out short, and the test that reads it fails. */
      }
      close(fd);
    }
  }
  const char* at = getenv("NV_FAIL_AT");
  return at != NULL && atol(at) == counted_calls;
}

/* The function the library would have given the program. */
static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

int rename(const char* from, const char* to) {
  if (fails("rename", "rename")) {
    errno = EIO;
    return -1;
  }
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))next("rename");
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (fails("rename", "renameat")) {
    errno = EIO;
    return -1;
  }
  int (*real)(int, const char*, int, const char*) = (int (*)(int, const char*, int, const char*))next("renameat");
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  if (fails("rename", "renameat2")) {
    errno = EIO;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))next("renameat2");
  return real(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  if (fails("link", "link")) {
    errno = EIO;
    return -1;
  }
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))next("link");
  return real(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (fails("link", "linkat")) {
    errno = EIO;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, int) = (int (*)(int, const char*, int, const char*, int))next("linkat");
  return real(from_dir, from, to_dir, to, flags);
}
