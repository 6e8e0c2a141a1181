// mempool.cpp - typed memory pool through a table of blocks.
#include "mempool.hpp"

#include <array>
#include <climits>
#include <cstddef>
#include <map>
#include <memory>
#include <new>

namespace {

constexpr int kHeaderBytes = 16;  // kept between blocks, as the heap header was

struct Block {
  int n = 0;                         // elements
  long long bytes = 0;               // n * element size + 16, as requested
  std::unique_ptr<std::byte[]> data; // n elements, zeroed
};

struct PoolState {
  // Per type: first index of each block -> the block. Blocks of one type
  // occupy disjoint index ranges, so an index inside a block finds it.
  std::array<std::map<int, Block>, 5> blocks;
};
PoolState s;

// Type number 0-4 of a letter, -1 for any other.
int type_number(char type) {
  switch (type) {
    case 'C': return 0;
    case 'D': return 1;
    case 'I': return 2;
    case 'L': return 3;
    case 'R': return 4;
    default: return -1;
  }
}

constexpr std::array<int, 5> kElementSize{1, 8, 4, 4, 4};

// Lowest free index range for n elements, keeping a gap of the header's
// size before the block; -1 when the index space is full.
int place(const std::map<int, Block>& m, int n, int size) {
  const long long gap = (kHeaderBytes + size - 1) / size;
  long long next = 1 + gap;  // element 1 is the base itself
  for (const auto& [start, b] : m) {
    if (next + n + gap <= start) break;
    next = static_cast<long long>(start) + b.n + gap;
  }
  return next + n - 1 <= INT_MAX ? static_cast<int>(next) : -1;
}

std::byte* element(int t, int index) {
  auto& m = s.blocks[static_cast<std::size_t>(t)];
  auto it = m.upper_bound(index);
  if (it == m.begin()) return nullptr;
  --it;
  const long long j = static_cast<long long>(index) - it->first;
  if (j >= it->second.n) return nullptr;
  return it->second.data.get() + j * kElementSize[static_cast<std::size_t>(t)];
}

}  // namespace

int getmem(char type, int n, int& index) {
  if (n < 1) return -1;
  const int t = type_number(type);
  if (t < 0) return -2;
  const int size = kElementSize[static_cast<std::size_t>(t)];
  auto& m = s.blocks[static_cast<std::size_t>(t)];
  const int start = place(m, n, size);
  if (start < 0) return -3;
  const std::size_t data_bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(size);
  std::unique_ptr<std::byte[]> data(new (std::nothrow) std::byte[data_bytes]());
  if (!data) return -3;
  m.emplace(start, Block{n, static_cast<long long>(n) * size + kHeaderBytes, std::move(data)});
  index = start;
  return 0;
}

int rtnmem(char type, int n, int index) {
  if (n < 1) return 1;
  const int t = type_number(type);
  if (t < 0) return 2;
  auto& m = s.blocks[static_cast<std::size_t>(t)];
  auto it = m.find(index);
  if (it == m.end()) return 3;
  const long long bytes = static_cast<long long>(n) * kElementSize[static_cast<std::size_t>(t)] + kHeaderBytes;
  if (bytes != it->second.bytes) return 4;
  m.erase(it);
  return 0;
}

char* ccore(int index) { return reinterpret_cast<char*>(element(0, index)); }
double* dcore(int index) { return reinterpret_cast<double*>(element(1, index)); }
std::int32_t* icore(int index) { return reinterpret_cast<std::int32_t*>(element(2, index)); }
std::int32_t* lcore(int index) { return reinterpret_cast<std::int32_t*>(element(3, index)); }
float* rcore(int index) { return reinterpret_cast<float*>(element(4, index)); }

int mempool_blocks() {
  int k = 0;
  for (const auto& m : s.blocks) k += static_cast<int>(m.size());
  return k;
}

void mempool_reset() { s = PoolState{}; }
