// replay_main.cpp - runs a fuzz target on stored inputs, without libFuzzer.
//
// Usage: TARGET_replay PATH...  Each PATH is an input file or a folder whose
// regular files (in byte order of their names) are inputs; each input is
// handed to LLVMFuzzerTestOneInput once, in a buffer of exactly its size, as
// libFuzzer hands it, after LLVMFuzzerInitialize when the target defines one.
// The readers' standard output goes to /dev/null (libFuzzer's -close_fd_mask=1).
// A crash, a value oracle or a sanitizer report ends the process as it ends
// the fuzzer; otherwise the exit status is 0, 1 when a PATH cannot be read,
// and 77 when the paths hold no input at all.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// The inputs of PATH, appended to out; false (with a message) when it cannot be read.
bool collect(const std::string& path, std::vector<std::string>& out) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "replay: cannot read '%s': %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    out.push_back(path);
    return true;
  }
  DIR* d = opendir(path.c_str());
  if (d == nullptr) {
    std::fprintf(stderr, "replay: cannot read the folder '%s': %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat fs{};
    if (fstatat(dirfd(d), e->d_name, &fs, 0) == 0 && S_ISREG(fs.st_mode)) names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) out.push_back(path + "/" + n);
  return true;
}

// The bytes of a file; false (with a message) when it cannot be read.
bool read_input(const std::string& path, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "replay: cannot open '%s': %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "replay: cannot read '%s': %s\n", path.c_str(), std::strerror(errno));
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> inputs;
  bool ok = true;
  for (int i = 1; i < argc; ++i) ok = collect(argv[i], inputs) && ok;
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "replay: cannot send standard output to /dev/null: %s\n", std::strerror(errno));
    return 1;
  }
  close(null_fd);
  std::size_t done = 0;
  std::vector<std::uint8_t> bytes;
  for (const std::string& path : inputs) {
    if (!read_input(path, bytes)) {
      ok = false;
      continue;
    }
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
    // A buffer of exactly the input's size, so that a read past its end is a sanitizer report.
    const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
    ++done;
  }
  std::fprintf(stderr, "replay: %zu inputs replayed\n", done);
  if (!ok) return 1;
  if (done == 0) {
    std::fprintf(stderr, "replay: no input in the paths given\n");
    return 77;
  }
  return 0;
}
