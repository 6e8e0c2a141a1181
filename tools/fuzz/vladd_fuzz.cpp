// vladd_fuzz - keyword text through vladd, then every declared keyword read back.
//
// Input: the first byte chooses the store's settings (bit 0 override, bit 1
// skip undeclared keywords, bit 2 no declarations at all); the rest is keyword
// text, one line per vladd call. Allowed end: the store's failure exit (255).
#include <array>
#include <string>

#include "errmsg.hpp"
#include "fuzz_support.hpp"
#include "varlist.hpp"

namespace {

// Every type and dimension form of the declarations the programs make.
constexpr const char* kDecl =
    "A B(3) C:i D(2,3):f E:l F:c G:t H(-2:2):u SBPERT(128):c ETMFILE:c "
    "OBS_START:t OBS_STOP:t ACCEPT_ALL:l X(0:1,-1:1,2):f";

void read_back() {
  std::array<double, 128> d{};
  std::array<int, 128> i{};
  std::array<bool, 128> l{};
  std::array<std::string, 128> c;
  for (const char* name : {"A", "B", "C", "D", "H", "X", "G", "OBS_START"}) {
    vlrdd(name, d);
    vlrdi(name, i);
  }
  for (const char* name : {"E", "ACCEPT_ALL"}) vlrdl(name, l);
  for (const char* name : {"F", "SBPERT", "ETMFILE", "G", "A"}) vlrdc(name, c, 24);
  for (const char* name : {"G", "OBS_START", "OBS_STOP"}) vlrdt(name, 2450000.5, d);
  vldmp(6);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  varlist_reset();
  errmsg_reset();
  const unsigned flags = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzz::run_guarded(
      [&] {
        vlovr((flags & 1u) != 0);
        vlign((flags & 2u) != 0);
        if ((flags & 4u) == 0) vldef(kDecl);
        for (std::string_view line : fuzz::split(text, "\n")) vladd(line, 1);
        read_back();
      },
      {255});
  return 0;
}
