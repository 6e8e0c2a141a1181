// Whole-process benchmark of the orbit fit: nv_od on the real astrometry of
// (99942) Apophis from 2004-03-15 to 2015-01-03 (about 4,470 observations
// over 11 years), from the elements of a fit of its first months, in a
// scratch directory. Each iteration is one complete run of the program
// (start, observation stage, ephemerides, every iteration of the fit and
// the whole report). Needs the data directory and the unpacked real observations.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kBin = NV_BIN_DIR;
const std::string kApophis = NV_TEST_DATA_DIR "/observations/99942_apophis.obs80";

// Runs a program in dir with standard output and error discarded; returns
// its exit status (-1 when it could not run).
int run(const std::string& program, std::vector<std::string> args, const std::string& dir) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // No shell between: the folder and the arguments reach the program as they are,
  // whatever characters the project's path holds.
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The run directory: test.obs of the arc and test.inp.
std::string prepare() {
  static std::string dir;
  if (!dir.empty()) return dir;
  std::ifstream in(kApophis);
  if (!in) return "";
  char tmpl[] = "/tmp/nv_od_benchXXXXXX";
  dir = mkdtemp(tmpl);
  std::ofstream arc(dir + "/arc.obs80");
  for (std::string l; std::getline(in, l);) {
    if (l.size() < 80 || l[14] == 'R' || l[14] == 'r') continue;
    std::string d;
    for (char c : l.substr(15, 10))
      if (c != ' ') d += c;
    d = d.substr(0, 8);
    if (d >= "20040315" && d <= "20150103") arc << l << "\n";
  }
  arc.close();
  if (run(kBin + "/obs80_to_obs", {"--sigma=1.0", "--mag-sigma=0.5", "arc.obs80", "test.obs"}, dir) != 0)
    return "";
  // Elements of a fit of 2004 March to 2005 January.
  std::ofstream(dir + "/test.inp") << "EPOCH\n2453369.5\nELEMENTS\n0.1912 0.7459 2453277.18\n"
                                      "204.518 126.312 3.3312\n";
  return dir;
}

void BM_NvOdApophis(benchmark::State& state) {
  if (std::getenv("QIRD_DATA") == nullptr) setenv("QIRD_DATA", NV_DATA_DIR, 1);
  const std::string dir = prepare();
  if (dir.empty()) {
    state.SkipWithError("needs the real observations, the data directory and the built obs80_to_obs");
    return;
  }
  for (auto _ : state) {
    const int st = run(kBin + "/nv_od", {}, dir);
    if (st != 0) {
      state.SkipWithError("nv_od did not end with status 0");
      return;
    }
  }
}
BENCHMARK(BM_NvOdApophis)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
BENCHMARK_MAIN();
