// tarniv_program_bench - whole-process speed of tarniv on a survey-like batch: 1,000
// simulated main-belt objects, 3 nights each (days 0, 1 and 3, three observations
// a night 29 minutes apart, 0.1 arcsec noise). Items per second are objects per
// second. The cases stop after pass 1 (-quitpass=1), after pass 2 (-quitpass=2) and
// run everything; their differences give the share of the passes.
//
// Needs build/bin/tarniv, build/bin/simulate_tarniv and build/data/de405.bin beside
// build/bench (scripts/build.sh, scripts/make-data.sh).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kObjects = 1000;

std::string build_dir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<std::size_t>(n));
  p = p.substr(0, p.rfind('/'));   // build/bench
  return p.substr(0, p.rfind('/'));  // build
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Runs program with args, standard input from in and output to out; returns the status.
int run(const std::string& program, const std::vector<std::string>& args, const std::string& in,
        const std::string& out, const std::string& cwd) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!in.empty()) {
      const int fi = ::open(in.c_str(), O_RDONLY);
      ::dup2(fi, 0);
    }
    const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fo, 1);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The stream, made once: main-belt orbits drawn from a fixed seed.
const std::string& stream_file() {
  static std::string path;
  if (!path.empty()) return path;
  const std::string b = build_dir();
  const std::string dir = b + "/bench/tarniv_program";
  ::mkdir(dir.c_str(), 0755);
  const std::string truths = dir + "/truths.txt";
  std::mt19937_64 rng(2026);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::ofstream t(truths);
  char line[256];
  for (int k = 0; k < kObjects; ++k) {
    const double a = 2.2 + 1.1 * u(rng), e = 0.25 * u(rng), i = 25.0 * u(rng);
    const double period = 365.25 * std::pow(a, 1.5);
    std::snprintf(line, sizeof line, "MB%05d %.9f %.9f %.6f %.6f %.6f %.6f %.2f\n", k, a * (1.0 - e), e, i,
                  360.0 * u(rng), 360.0 * u(rng), 2460400.5 - period * u(rng), 14.0 + 4.0 * u(rng));
    t << line;
  }
  t.close();
  path = dir + "/stream.obs";
  const int st = run(b + "/bin/simulate_tarniv",
                     {b + "/data/de405.bin", truths, "--nights=0,1,3", "--per-night=3", "--noise=0.1", "--seed=3"}, "",
                     path, "");
  if (st != 0) path.clear();
  return path;
}

void BM_TarnivBatch(benchmark::State& state, std::vector<std::string> args) {
  const std::string b = build_dir();
  if (!exists(b + "/bin/tarniv") || !exists(b + "/bin/simulate_tarniv") || !exists(b + "/data/de405.bin")) {
    state.SkipWithError("needs build/bin/tarniv, build/bin/simulate_tarniv and build/data/de405.bin");
    return;
  }
  const std::string& in = stream_file();
  if (in.empty()) {
    state.SkipWithError("simulate_tarniv failed");
    return;
  }
  args.push_back("-defile=" + b + "/data/de405.bin");
  const std::string dir = b + "/bench/tarniv_program";
  for (auto _ : state) {
    if (run(b + "/bin/tarniv", args, in, dir + "/orbits.txt", dir) != 0) state.SkipWithError("tarniv failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjects);
}

BENCHMARK_CAPTURE(BM_TarnivBatch, pass1_only, std::vector<std::string>{"-quitpass=1", "-logfile"})
    ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_TarnivBatch, passes_1_2, std::vector<std::string>{"-quitpass=2", "-logfile"})
    ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_TarnivBatch, all_passes, std::vector<std::string>{"-logfile"})
    ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
