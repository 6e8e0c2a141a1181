// replay_main.cpp - runs a fuzz target on stored inputs, without libFuzzer.
//
// Usage: TARGET_replay PATH...  Each PATH is an input file or a folder whose
// regular files (in byte order of their names) are inputs; each input is
// handed to LLVMFuzzerTestOneInput once, in a buffer of exactly its size, as
// libFuzzer hands it, after LLVMFuzzerInitialize when the target defines one.
// The readers' standard output goes to /dev/null (libFuzzer's -close_fd_mask=1).
// An input must leave no descriptor open: the descriptors of the process
// are listed before and after each input, and each one an input leaves open
// is a finding, named with the input, the count and what each is open on
// (a reader that ends on purpose must still close its file; the replay goes
// on, judging each input against what was open before it). The process's
// scratch folder (fuzz::scratch_dir) is made before the first input, and a
// sanitizer that ends the process removes it first (its death callback).
// A crash, a value oracle or a sanitizer report ends the process as it ends
// the fuzzer; otherwise the exit status is 0, and 1 when a PATH cannot be
// read, an input left a descriptor open, the descriptors cannot be listed,
// or the paths hold no input at all (a target whose seeds are missing tests
// nothing: that is a failure, not a skip).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// Present when a sanitizer runtime is linked into the program.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));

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

// The open descriptors of this process, each with what it is open on;
// false (with a message) when they cannot be listed.
bool open_descriptors(std::map<int, std::string>& out) {
  out.clear();
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) {
    std::fprintf(stderr, "replay: cannot list the open descriptors (/proc/self/fd): %s\n", std::strerror(errno));
    return false;
  }
  const int own = dirfd(d);  // the listing's own descriptor is not counted
  while (const dirent* e = readdir(d)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    char link[4096];
    const ssize_t n = readlinkat(own, e->d_name, link, sizeof link - 1);
    out[static_cast<int>(fd)] = n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string("?");
  }
  closedir(d);
  return true;
}

// The descriptors open after an input that were not before it, named; the
// number of them.
std::size_t report_left_open(const std::string& path, const std::map<int, std::string>& before,
                             const std::map<int, std::string>& after) {
  std::vector<std::string> left;
  for (const auto& [fd, what] : after) {
    const auto was = before.find(fd);
    if (was == before.end() || was->second != what) left.push_back(std::to_string(fd) + " (" + what + ")");
  }
  if (left.empty()) return 0;
  std::fprintf(stderr, "replay: %s left %zu descriptor%s open (%zu open before it, %zu after):", path.c_str(),
               left.size(), left.size() == 1 ? "" : "s", before.size(), after.size());
  for (const std::string& l : left) std::fprintf(stderr, " %s", l.c_str());
  std::fputc('\n', stderr);
  return left.size();
}

// The scratch folder's removal as the death callback of every sanitizer
// runtime: the one linked into the program, and each loaded library that has
// one (g++ loads AddressSanitizer and UndefinedBehaviorSanitizer as two
// libraries, each calling only its own callback when its report ends the process).
void remove_scratch_at_sanitizer_death() {
  using Setter = void (*)(void (*)(void));
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(fuzz::scratch_remove_now);
  std::vector<std::string> libraries;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) -> int {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
          static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
        return 0;
      },
      &libraries);
  for (const std::string& name : libraries) {
    void* lib = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (lib == nullptr) continue;
    if (void* set = dlsym(lib, "__sanitizer_set_death_callback"))
      reinterpret_cast<Setter>(set)(fuzz::scratch_remove_now);
    dlclose(lib);
  }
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
  // The scratch folder of the process, made before the first input: the
  // descriptors it keeps for the process's life are no input's.
  fuzz::scratch_dir();
  remove_scratch_at_sanitizer_death();
  std::size_t done = 0, leaking = 0;
  std::vector<std::uint8_t> bytes;
  std::map<int, std::string> before, after;
  for (const std::string& path : inputs) {
    if (!read_input(path, bytes)) {
      ok = false;
      continue;
    }
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
    // A buffer of exactly the input's size, so that a read past its end is a sanitizer report.
    const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    if (!open_descriptors(before)) return 1;
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
    if (!open_descriptors(after)) return 1;
    if (report_left_open(path, before, after) > 0) ++leaking;
    ++done;
  }
  std::fprintf(stderr, "replay: %zu inputs replayed\n", done);
  if (leaking > 0) {
    std::fprintf(stderr, "replay: %zu of %zu inputs left descriptors open\n", leaking, done);
    ok = false;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no input in the paths given: the target's seeds are missing\n");
    ok = false;
  }
  return ok ? 0 : 1;
}
