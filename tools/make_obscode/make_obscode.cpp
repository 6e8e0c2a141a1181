// make_obscode - writes the observatory-code file "obscode.mpc".
//
//   make_obscode OUT LIST
//   make_obscode --help
//
// LIST is the minor-planet community's observatory-code list, an HTML page
// whose <pre> block holds one line per code: code in columns 1-3, east
// longitude in 4-13, rho cos phi' in 14-21, rho sin phi' in 22-30, name from
// 31); every code line is copied in that layout, HTML entities decoded. Lines
// whose coordinate fields are not numbers (or blank, for space-based codes)
// are refused with their line number, and so is a list whose code lines are
// not followed by the "</pre>" that ends the block (a list cut short).
//
// The output is written to a temporary file beside it (a fresh, unguessable
// name) and renamed, so a failed run never leaves a partial file; OUT must
// not be LIST under any name. Standalone: it needs only the standard library
// and the system's file calls, so the data scripts can compile it on the
// spot. Exit status 0; 1 with a message on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "obscode_list.hpp"

namespace {

constexpr const char* kUsage = "usage: make_obscode OUT LIST\n";

// The temporary output, removed when the run fails.
std::string g_temp;

[[noreturn]] void fail(const std::string& text) {
  if (!g_temp.empty()) std::remove(g_temp.c_str());
  std::fprintf(stderr, "make_obscode: %s\n", text.c_str());
  std::exit(1);
}

std::string reason(int err) { return std::strerror(err != 0 ? err : EIO); }

// Whether two names denote one file (hard and symbolic links included).
bool same_file(const char* a, const char* b) {
  struct stat sa {}, sb {};
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writes the lines to a new file beside out and renames it onto out once
// it is flushed and closed.
void write_output(std::string out, const std::vector<std::string>& lines) {
  // A symbolic link keeps pointing at the file, which is replaced.
  struct stat lsb {}, sb {};
  if (::lstat(out.c_str(), &lsb) == 0 && S_ISLNK(lsb.st_mode) && ::stat(out.c_str(), &sb) == 0) {
    if (char* real = ::realpath(out.c_str(), nullptr)) {
      out = real;
      std::free(real);
    }
  }
  const std::size_t slash = out.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
  const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
  std::string tmp = dir + "/." + base + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) fail("cannot create a temporary file in '" + dir + "': " + reason(errno));
  g_temp = tmp;
  // The permissions of the file replaced, else those of a plain creation.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, ::stat(out.c_str(), &sb) == 0 ? sb.st_mode & 07777 : 0666 & ~mask);
  std::FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) fail("cannot write " + tmp + ": " + reason(errno));
  for (const auto& l : lines) std::fprintf(f, "%s\n", l.c_str());
  errno = 0;
  const bool bad = std::ferror(f) != 0 || std::fflush(f) != 0;
  const int err = errno;
  if (std::fclose(f) != 0 || bad) fail("cannot write " + out + ": " + reason(bad ? err : errno));
  if (std::rename(tmp.c_str(), out.c_str()) != 0)
    fail("cannot rename " + tmp + " to " + out + ": " + reason(errno));
  g_temp.clear();
}

std::vector<std::string> from_list(const char* path) {
  std::ifstream in(path);
  if (!in) fail(std::string("cannot open ") + path);
  std::vector<std::string> out;
  std::string error;
  if (!obscode_list::read_code_list(in, path, out, error)) fail(error);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail("write error on standard output: " + reason(errno));
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "make_obscode: unknown option '%s'\n%s", argv[i], kUsage);
      return 1;
    }
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  if (same_file(argv[1], argv[2]))
    fail(std::string("output '") + argv[1] + "' is the same file as input '" + argv[2] + "'");
  std::vector<std::string> lines = from_list(argv[2]);
  std::string out = argv[1];
  write_output(out, lines);
  std::fprintf(stderr, "%s: %zu codes (%s)\n", out.c_str(), lines.size(), argv[2]);
  return 0;
}
