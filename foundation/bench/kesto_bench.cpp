// Record reading and writing of KESTO files, on a file shaped like the
// planetary ephemeris: 1,142 records of 898 doubles in COEFFICIENTS.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kesto.hpp"
#include "mempool.hpp"
#include "units.hpp"

namespace {

constexpr int kRecords = 1142;
constexpr int kLength = 898;

std::string bench_file() {
  // The name is built once and kept in a static, so every call returns the same path; the process
  // id keeps runs that overlap in time on different files.
  static const std::string name = "/tmp/kesto_bench_" + std::to_string(getpid()) + ".zqh";
  return name;
}

void write_file(const std::string& name) {
  // Any file left at this name is removed before it is opened with "NEW".
  std::remove(name.c_str());
  opennf(name, "B", "NEW");
  newgrp("B", "CONSTANTS");
  newitm("B", "START-JED", KestoType::dbl);
  const double jd = 2305424.5;
  writrd("B", &jd, 1);
  newgrp("B", "COEFFICIENTS");
  newitm("B", "DATA-RECORD", KestoType::dbl);
  std::vector<double> rec(kLength);
  for (int r = 1; r <= kRecords; ++r) {
    // Each value is r + k * 1e-3, so every record holds different numbers: record 3 at k = 5 holds
    // 3.005.
    for (int k = 0; k < kLength; ++k) rec[static_cast<std::size_t>(k)] = r + k * 1e-3;
    writrd("B", rec.data(), kLength);
  }
  closnf("B");
}

// The file is written once and opened read-only as "PE".
struct Opened {
  // The three resets come before the file is written, so the write starts from reset state.
  Opened() {
    kesto_reset();
    units_reset();
    mempool_reset();
    write_file(bench_file());
    opennf(bench_file(), "PE", "READONLY");
  }
  ~Opened() {
    kesto_reset();
    std::remove(bench_file().c_str());
  }
};

// This function-local static is built on the first call from any read benchmark and then shared by
// all of them. Its destructor runs at program exit and removes the file.
void ensure_open() { static Opened opened; }

void BM_WriteEphemerisFile(benchmark::State& state) {
  kesto_reset();
  units_reset();
  mempool_reset();
  // The ".w" suffix keeps the rewritten file apart from the one the read benchmarks hold open.
  const std::string name = bench_file() + ".w";
  for (auto _ : state) write_file(name);
  std::remove(name.c_str());
  // Each iteration counts 1142 × 898 × 8 = 8,204,128 bytes.
  state.SetBytesProcessed(state.iterations() * kRecords * kLength * 8);
}

void BM_ReadRecordsInOrder(benchmark::State& state) {
  ensure_open();
  std::vector<double> v(kLength);
  int r = 0, n = 0;
  bool found = false;
  for (auto _ : state) {
    // r cycles through 1..1142: from 0 it becomes 1, and after 1142 it wraps back to 1.
    r = r % kRecords + 1;
    readrd("PE", "COEFFICIENTS", "DATA-RECORD", r, kLength, n, v.data(), found);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(state.iterations() * kLength * 8);
}

void BM_ReadRecordsAtRandom(benchmark::State& state) {
  ensure_open();
  std::mt19937 rng(7);
  std::vector<int> order(4096);
  // The 4096 record numbers are drawn before timing starts, with a fixed seed, so every run reads
  // the same order.
  for (int& r : order) r = std::uniform_int_distribution<int>(1, kRecords)(rng);
  std::vector<double> v(kLength);
  std::size_t k = 0;
  int n = 0;
  bool found = false;
  for (auto _ : state) {
    readrd("PE", "COEFFICIENTS", "DATA-RECORD", order[k++ % order.size()], kLength, n, v.data(),
           found);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(state.iterations() * kLength * 8);
}

void BM_ReadOneValueAlternatingGroups(benchmark::State& state) {
  // A header value and a coefficient record's first value, in turn: a
  // group switch (directory read) on every call.
  ensure_open();
  double v = 0;
  int n = 0;
  bool found = false;
  bool header = false;
  for (auto _ : state) {
    header = !header;
    if (header) {
      readrd("PE", "CONSTANTS", "START-JED", 1, 1, n, &v, found);
    } else {
      readrd("PE", "COEFFICIENTS", "DATA-RECORD", 500, 1, n, &v, found);
    }
    benchmark::DoNotOptimize(v);
  }
}

BENCHMARK(BM_WriteEphemerisFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecordsInOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadRecordsAtRandom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadOneValueAlternatingGroups)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
