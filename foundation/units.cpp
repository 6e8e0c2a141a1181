// units.cpp - file unit registry.
#include "units.hpp"

#include <array>
#include <cstdio>
#include <map>

#include "errmsg.hpp"

namespace {

struct UnitEntry {
  std::string name;              // file name as opened; empty for standard streams
  std::FILE* stream = nullptr;   // not owned
};

struct PoolEntry {
  int unit = 0;           // unit number
  bool free = true;       // not given out
  bool reserved = false;  // never given out, never freed
};

constexpr int kStackSize = 18;  // KESTO files open at once

struct UnitsState {
  std::map<int, UnitEntry> connected;   // unit number -> its file
  std::array<PoolEntry, 20> pool{};     // KESTO unit pool, in the order given out
  int stack_left = kStackSize;          // units popun may still take
  std::array<int, kStackSize> stack{};  // units taken by popun, latest last
};

UnitsState start_state() {
  UnitsState st;
  int k = 0;
  for (int u : {1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}) {
    st.pool[static_cast<std::size_t>(k++)].unit = u;
  }
  st.connected[kUnitStderr] = UnitEntry{"", stderr};
  st.connected[kUnitStdin] = UnitEntry{"", stdin};
  st.connected[kUnitStdout] = UnitEntry{"", stdout};
  return st;
}

UnitsState& state() {
  // Built on first use so that the standard streams are ready before any
  // message is written, whatever the order of static initialisation.
  static UnitsState s = start_state();
  return s;
}

}  // namespace

bool unit_connect(int unit, std::string_view name, std::FILE* stream) {
  if (unit < 0) return false;
  auto& c = state().connected;
  if (c.count(unit) != 0) return false;
  c[unit] = UnitEntry{std::string(name), stream};
  return true;
}

void unit_disconnect(int unit) { state().connected.erase(unit); }

bool unit_connected(int unit) { return state().connected.count(unit) != 0; }

std::string unit_name(int unit) {
  const auto& c = state().connected;
  auto it = c.find(unit);
  return it == c.end() ? std::string() : it->second.name;
}

std::FILE* unit_stream(int unit) {
  const auto& c = state().connected;
  auto it = c.find(unit);
  return it == c.end() ? nullptr : it->second.stream;
}

int unit_of_file(std::string_view name) {
  for (const auto& [unit, entry] : state().connected) {
    if (!name.empty() && entry.name == name) return unit;
  }
  return -1;
}

void units_registry_reset() { state().connected = start_state().connected; }

int get_unit() {
  for (int u = 50; u <= 100; ++u) {
    if (!unit_connected(u)) return u;
  }
  return -1;
}

int gunitn() {
  for (auto& e : state().pool) {
    if (e.free && !e.reserved) {
      e.free = false;
      return e.unit;
    }
  }
  std::fputs(" ERROR: CAN NOT GET UNIT NUMBER.\n", stdout);
  halt();
}

void funitn(int unit) {
  for (auto& e : state().pool) {
    if (e.unit == unit && !e.reserved) {
      e.free = true;
      return;
    }
  }
}

void runitn(int unit) {
  for (auto& e : state().pool) {
    if (e.unit == unit) {
      e.reserved = true;
      return;
    }
  }
}

int popun(int& unit) {
  UnitsState& st = state();
  if (st.stack_left < 1) return -1;
  unit = gunitn();
  st.stack[static_cast<std::size_t>(kStackSize - st.stack_left)] = unit;
  --st.stack_left;
  return 0;
}

int pushun(int unit) {
  UnitsState& st = state();
  if (st.stack_left >= kStackSize) return -1;
  funitn(unit);
  ++st.stack_left;
  st.stack[static_cast<std::size_t>(kStackSize - st.stack_left)] = 0;
  return 0;
}

void units_reset() { state() = start_state(); }

