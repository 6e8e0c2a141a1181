// scratch_probe_fuzz - a target for the tests of the scratch folder only,
// never fuzzed: it fills the scratch folder (a file, a folder holding a file,
// and a link "link" to ../../keep, outside it), then ends as its input says:
//   end       returns (the replay then ends normally)
//   many X    first adds some 1500 files in nested folders, more than
//             one read of a folder's listing holds, then goes on as X says
//   moved X   renames the scratch folder to "moved" in the current folder
//             and makes a new folder under its old name, holding a file
//             "new", then goes on as X says (not end: the replay would take
//             the descriptor of the folder, now on another path, for one the
//             input left open)
//   exit      calls exit(3) outside run_guarded
//   oracle    a value out of its range (fuzz::oracle_fail: abort)
//   status    a reader's exit with a status it may not end with (abort)
//   segv      raises SIGSEGV, as a crash does
//   heap      writes past the end of a heap block (a report of
//             AddressSanitizer; only in a build with it)
//   overflow  overflows a signed integer (a report of
//             UndefinedBehaviorSanitizer; only in a build with it)
//   wait      writes "probe: waiting" on standard error and waits for a signal
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = fuzz::scratch_dir();
  fuzz::write_file(dir + "/file", "text");
  ::mkdir((dir + "/folder").c_str(), 0700);
  fuzz::write_file(dir + "/folder/file", "text");
  if (::symlink("../../keep", (dir + "/link").c_str()) != 0) std::perror("probe: symlink");
  std::string_view what(reinterpret_cast<const char*>(data), size);
  while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.remove_suffix(1);
  if (what.rfind("many ", 0) == 0) {
    what.remove_prefix(5);
    // Names long enough that a listing of 4096 bytes holds some 80 of them.
    const std::string name = "a-file-with-a-longer-name-";
    for (int i = 0; i < 300; ++i) fuzz::write_file(dir + "/" + name + std::to_string(i), "text");
    std::string deep = dir;
    for (int depth = 0; depth < 4; ++depth) {
      for (int i = 0; i < 2; ++i) {
        const std::string side = deep + "/side-" + std::to_string(i);
        ::mkdir(side.c_str(), 0700);
        for (int j = 0; j < 100; ++j) fuzz::write_file(side + "/" + name + std::to_string(j), "text");
      }
      deep += "/deeper";
      ::mkdir(deep.c_str(), 0700);
      for (int j = 0; j < 100; ++j) fuzz::write_file(deep + "/" + name + std::to_string(j), "text");
    }
  }
  if (what.rfind("moved ", 0) == 0) {
    what.remove_prefix(6);
    if (::rename(dir.c_str(), "moved") != 0 || ::mkdir(dir.c_str(), 0700) != 0) {
      std::perror("probe: moved");
      std::abort();
    }
    fuzz::write_file(dir + "/new", "not the scratch folder");
  }
  if (what == "exit") std::exit(3);
  if (what == "oracle") fuzz::oracle_fail("probe: a value out of its range");
  if (what == "status") fuzz::run_guarded([] { std::exit(7); }, {1});
  if (what == "segv") ::raise(SIGSEGV);
  if (what == "heap") {
    volatile char* block = new char[4];
    block[size] = 1;  // the input "heap" has 4 bytes: one past the end
    delete[] block;
  }
  if (what == "overflow") {
    volatile int most = INT_MAX;
    volatile int sum = most + static_cast<int>(size);
    (void)sum;
  }
  if (what == "wait") {
    std::fputs("probe: waiting\n", stderr);
    std::fflush(stderr);
    for (;;) ::pause();
  }
  return 0;
}
