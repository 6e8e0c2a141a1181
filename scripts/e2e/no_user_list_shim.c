/* A library that e2e_own_path_test preloads into the ownership check: the listing of every
 * user (getpwent, which Python's pwd.getpwall reads) ends at once, empty, as where a
 * directory service turns that listing off. Looking up one user by name or id still works. */
#include <errno.h>
#include <pwd.h>
#include <stddef.h>

struct passwd* getpwent(void) { return NULL; }

int getpwent_r(struct passwd* buf, char* text, size_t size, struct passwd** result) {
  (void)buf;
  (void)text;
  (void)size;
  *result = NULL;
  return ENOENT;
}
