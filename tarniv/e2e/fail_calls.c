/* fail_calls.c - a library the whole-program tests preload (LD_PRELOAD) into a
 * program, so that some of its renames, links or unlinks fail as a failing disk
 * (or a refusing kernel) would make them fail: with an error, and nothing done.
 *
 *   NV_FAIL_CALLS  which calls count: a comma-separated list of "rename"
 *                  (rename, renameat, renameat2; the default), "link" (link,
 *                  linkat) and "unlink" (unlink, unlinkat)
 *   NV_FAIL_AT     the counts of the calls that fail (1 the first), separated by
 *                  commas, each with its error after a colon ("3:EPERM"; EIO,
 *                  ENOSPC, EACCES, EPERM, EMLINK, EINVAL) or without (EIO);
 *                  unset or 0: none fails
 *   NV_FAIL_LOG    a file to which each call counted appends its name and a
 *                  newline, so that a test learns how many there are
 *
 * Besides, as a kernel or a file system may refuse them every time:
 *   NV_REFUSE_LINKS_TO  every link whose new name ends in "/" and this name, or
 *                       is this name, fails with EPERM (as protected hard links
 *                       refuse a second name to another user's file the user
 *                       may not read)
 *   NV_NO_EXCHANGE      when set, every renameat2 asked to exchange two names
 *                       fails with EINVAL (as on a file system that has none)
 *   NV_NO_RENAME_FLAGS  when set, every renameat2 given any flag fails with
 *                       EINVAL (as on a file system that knows none of them)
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

/* Whether the comma-separated list names the word whole. */
static int listed(const char* list, const char* word) {
  const size_t n = strlen(word);
  for (const char* p = list; *p != '\0';) {
    const char* end = strchr(p, ',');
    const size_t len = end != NULL ? (size_t)(end - p) : strlen(p);
    if (len == n && strncmp(p, word, n) == 0) return 1;
    if (end == NULL) break;
    p = end + 1;
  }
  return 0;
}

/* The error named (one of those above), EIO for any other name. */
static int error_named(const char* name, size_t len) {
  static const struct {
    const char* name;
    int err;
  } kErrors[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES},
                 {"EPERM", EPERM}, {"EMLINK", EMLINK}, {"EINVAL", EINVAL}};
  for (size_t i = 0; i < sizeof kErrors / sizeof kErrors[0]; ++i)
    if (strlen(kErrors[i].name) == len && strncmp(kErrors[i].name, name, len) == 0) return kErrors[i].err;
  return EIO;
}

/* The error the call name of family (counted when NV_FAIL_CALLS names it) fails
 * with, 0 when it does not fail. */
static int fails(const char* family, const char* name) {
  const char* which = getenv("NV_FAIL_CALLS");
  if (which == NULL || which[0] == '\0') which = "rename";
  if (!listed(which, family)) return 0;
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
  for (const char* p = at; p != NULL && *p != '\0';) {
    char* after = NULL;
    const long n = strtol(p, &after, 10);
    const char* end = strchr(p, ',');
    if (n == counted_calls && n > 0) {
      if (*after != ':') return EIO;
      const size_t len = end != NULL ? (size_t)(end - after - 1) : strlen(after + 1);
      return error_named(after + 1, len);
    }
    if (end == NULL) break;
    p = end + 1;
  }
  return 0;
}

/* Whether path's last part is the name NV_REFUSE_LINKS_TO gives. */
static int refused_link(const char* path) {
  const char* name = getenv("NV_REFUSE_LINKS_TO");
  if (name == NULL || name[0] == '\0') return 0;
  const char* slash = strrchr(path, '/');
  return strcmp(slash != NULL ? slash + 1 : path, name) == 0;
}

/* The function the library would have given the program. */
static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

int rename(const char* from, const char* to) {
  const int err = fails("rename", "rename");
  if (err != 0) {
    errno = err;
    return -1;
  }
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))next("rename");
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  const int err = fails("rename", "renameat");
  if (err != 0) {
    errno = err;
    return -1;
  }
  int (*real)(int, const char*, int, const char*) = (int (*)(int, const char*, int, const char*))next("renameat");
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  const int err = fails("rename", "renameat2");
  if (err != 0) {
    errno = err;
    return -1;
  }
  const char* no_exchange = getenv("NV_NO_EXCHANGE");
  const char* no_flags = getenv("NV_NO_RENAME_FLAGS");
  if (((flags & RENAME_EXCHANGE) != 0 && no_exchange != NULL && no_exchange[0] != '\0') ||
      (flags != 0 && no_flags != NULL && no_flags[0] != '\0')) {
    errno = EINVAL;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))next("renameat2");
  return real(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  const int err = fails("link", "link");
  if (err != 0) {
    errno = err;
    return -1;
  }
  if (refused_link(to)) {
    errno = EPERM;
    return -1;
  }
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))next("link");
  return real(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  const int err = fails("link", "linkat");
  if (err != 0) {
    errno = err;
    return -1;
  }
  if (refused_link(to)) {
    errno = EPERM;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, int) = (int (*)(int, const char*, int, const char*, int))next("linkat");
  return real(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
  const int err = fails("unlink", "unlink");
  if (err != 0) {
    errno = err;
    return -1;
  }
  int (*real)(const char*) = (int (*)(const char*))next("unlink");
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  const int err = fails("unlink", "unlinkat");
  if (err != 0) {
    errno = err;
    return -1;
  }
  int (*real)(int, const char*, int) = (int (*)(int, const char*, int))next("unlinkat");
  return real(dir, path, flags);
}
