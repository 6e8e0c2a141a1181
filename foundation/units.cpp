// units.cpp - file unit registry.
#include "units.hpp"

#include <map>

namespace {

struct UnitEntry {
  std::string name;              // file name as opened; empty for standard streams
  std::FILE* stream = nullptr;   // not owned
};

struct UnitsState {
  std::map<int, UnitEntry> connected;  // unit number -> its file
};

UnitsState start_state() {
  UnitsState st;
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

void units_registry_reset() { state() = start_state(); }

