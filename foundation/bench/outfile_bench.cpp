// Cost of one safe output: open, a 4 kB write and the commit, onto a new
// name and over an existing file, through an unnamed temporary (argument 1)
// or a private folder (argument 0).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "outfile.hpp"

namespace {

std::string bench_dir() {
  static std::string dir = [] {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/outfile_benchXXXXXX";
    return std::string(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

void write_once(const std::string& target) {
  OutFile f;
  if (out_open(target, {}, f) != OutStatus::ok) std::abort();
  static const std::string block(4096, 'x');
  std::fwrite(block.data(), 1, block.size(), f.stream);
  if (out_commit(f) != OutStatus::ok) std::abort();
}

void BM_NewOutput(benchmark::State& state) {
  outfile_reset();
  outfile_use_unnamed(state.range(0) != 0);
  const std::string target = bench_dir() + "/new.txt";
  for (auto _ : state) {
    write_once(target);
    state.PauseTiming();
    ::unlink(target.c_str());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NewOutput)->Arg(1)->Arg(0);

void BM_ReplacedOutput(benchmark::State& state) {
  outfile_reset();
  outfile_use_unnamed(state.range(0) != 0);
  const std::string target = bench_dir() + "/old.txt";
  write_once(target);
  for (auto _ : state) write_once(target);
}
BENCHMARK(BM_ReplacedOutput)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
