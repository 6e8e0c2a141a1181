// Whole-program tests of make_pleph on the head of the real DE405 file: it
// converts, and a record whose coefficients the ephemeris readers would
// refuse is refused by the converter, naming the file, record and value,
// with no output written. On a small file of DE405's layout made here, the
// header's AU and EMRAT get the same verdict from make_pleph as from tarniv.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fit_e2e_support.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

constexpr std::size_t kRecord = 8144;  // bytes per record of DE405

// A value in the big-endian byte order of the JPL file.
std::string big_endian(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  std::string b(8, '\0');
  for (int i = 0; i < 8; ++i) b[std::size_t(i)] = char((u >> (56 - 8 * i)) & 0xff);
  return b;
}

// The header, the constants and the first two data records of DE405, its
// stop date set to the end of the second: a complete file of two records.
std::string two_records() {
  const std::string de = fite2e::slurp(fite2e::kData + "/de405.bin");
  std::string head = de.substr(0, 4 * kRecord);
  head.replace(2660, 8, head.substr(3 * kRecord + 8, 8));  // stop := end of data record 2
  return head;
}

// A small JPL file of DE405's layout (big-endian, 8,144-byte records) made
// without the real data: the header, the constant record (AU and EMRAT, with
// DE405's values) and two data records of 32 days, the coefficients 0. au and
// emrat are the header's only.
std::string small_de(double au, double emrat) {
  static const int ipt[13][3] = {{3, 14, 4},  {171, 10, 2}, {231, 13, 2}, {309, 11, 1}, {342, 8, 1},
                                 {366, 7, 1}, {387, 6, 1},  {405, 6, 1},  {423, 6, 1},  {441, 13, 8},
                                 {753, 11, 2}, {819, 10, 4}, {899, 10, 4}};  // the librations last
  const auto int32 = [](std::int32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[std::size_t(i)] = char((std::uint32_t(v) >> (24 - 8 * i)) & 0xff);
    return b;
  };
  const double start = 2451536.5, step = 32.0;
  std::string f(4 * kRecord, '\0');
  f.replace(0, 252 + 2400, 252 + 2400, ' ');
  f.replace(0, 15, "Small test file");
  f.replace(252, 12, "AU    EMRAT ");
  f.replace(2652, 24, big_endian(start) + big_endian(start + 2 * step) + big_endian(step));
  f.replace(2676, 4, int32(2));
  f.replace(2680, 16, big_endian(au) + big_endian(emrat));
  for (int b = 0; b < 13; ++b)
    for (int c = 0; c < 3; ++c) f.replace((b < 12 ? 2696 + 12 * b : 2844) + 4 * c, 4, int32(ipt[b][c]));
  f.replace(2840, 4, int32(405));
  f.replace(kRecord, 16, big_endian(149597870.691) + big_endian(81.30056));
  for (int r = 0; r < 2; ++r)
    f.replace((2 + std::size_t(r)) * kRecord, 16, big_endian(start + r * step) + big_endian(start + (r + 1) * step));
  return f;
}

// Converts file with make_pleph: without a message it must convert; with one, it
// must be refused with "make_pleph: " and that message, nothing written.
void expect_conversion(const std::string& file, const std::string& message) {
  TempDir d;
  d.write("de.bin", file);
  const ChildResult r = fite2e::run("make_pleph", {"de.bin", "pl.zqh"}, d.path());
  if (message.empty()) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(d.path() + "/pl.zqh"));
    return;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "make_pleph: " + message + "\n");
  EXPECT_FALSE(std::filesystem::exists(d.path() + "/pl.zqh"));
}

TEST(MakePleph, CoefficientsTheReadersRefuseAreRefused) {
  if (!fite2e::exists(fite2e::kData + "/de405.bin")) GTEST_SKIP() << "needs " << fite2e::kData << "/de405.bin";
  const std::string good = two_records();
  const std::string nan(8, '\xff');  // a NaN in either byte order
  struct Case {
    const char* name;
    int record;       // data record (from 1) and value (from 1) changed
    int value;
    std::string bytes;
    const char* message;  // after "make_pleph: "; nullptr: converted
  } cases[] = {
      {"as cut", 1, 3, "", nullptr},
      {"NaN, first coefficient of Mercury", 2, 3, nan,
       "de.bin: data record 2 value 3 is NaN, expected a coefficient below 1.3407807929942597E+154 in magnitude"},
      {"infinity, last value of the nutations", 1, 898, big_endian(-HUGE_VAL),
       "de.bin: data record 1 value 898 is -Inf, expected a coefficient below 1.3407807929942597E+154 in "
       "magnitude"},
      {"2^512, Moon", 2, 500, big_endian(0x1p512),
       "de.bin: data record 2 value 500 is 1.3407807929942597E+154, expected a coefficient below "
       "1.3407807929942597E+154 in magnitude"},
      {"just below 2^512", 2, 500, big_endian(0x1.fffffffffffffp511), nullptr},
      {"NaN in the librations, which are not written", 2, 899, nan, nullptr},
      {"NaN as the start date", 2, 1, nan, "data record 2 covers -nan to 2436976.500000, expected 2436944.500000 to "
                                           "2436976.500000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = good;
    const std::size_t at = (std::size_t(c.record) + 1) * kRecord + 8 * std::size_t(c.value - 1);
    if (!c.bytes.empty()) file.replace(at, 8, c.bytes);
    expect_conversion(file, c.message ? std::string(c.message) : std::string());
  }
}

// The constants, damaged in the constant record: a value the ephemeris
// readers would refuse (a mass, GMx or an asteroid's MAnnnn, that is
// subnormal, not positive or heavier than the Sun, AU outside [1.49E+08,
// 1.50E+08] km, BETA or GAMMA outside [0.5, 1.5], EMRAT outside [70, 90],
// CLIGHT not 299792.458 km/s within 1e-6, any value not finite) is refused
// with its name and value, and nothing is written: the converter writes no
// file the readers refuse.
TEST(MakePleph, ImpossibleConstantsAreRefused) {
  if (!fite2e::exists(fite2e::kData + "/de405.bin")) GTEST_SKIP() << "needs " << fite2e::kData << "/de405.bin";
  const std::string good = two_records();
  // Index of a constant by its name in the header (six characters each).
  const auto index_of = [&good](const std::string& name) {
    const std::size_t count = (std::uint8_t(good[2676]) << 24) | (std::uint8_t(good[2677]) << 16) |
                              (std::uint8_t(good[2678]) << 8) | std::uint8_t(good[2679]);
    std::string padded = name;
    padded.resize(6, ' ');
    for (std::size_t i = 0; i < count; ++i)
      if (good.compare(252 + 6 * i, 6, padded) == 0) return i;
    ADD_FAILURE() << name << " not in the header";
    return std::size_t(0);
  };
  const std::string nan(8, '\xff');
  const std::string kMass =
      "expected a mass above the subnormal numbers and no greater than the Sun's, at most 0.0002959125041977994 "
      "au^3/day^2";
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> message;  // after "make_pleph: de.bin: constant "; none: converted
  } cases[] = {
      {"EMRAT", big_endian(1e300), "EMRAT is 1.0E+300, expected an Earth/Moon mass ratio of 70.0 to 90.0"},
      {"EMRAT", big_endian(5e-324), "EMRAT is 5.0E-324, expected an Earth/Moon mass ratio of 70.0 to 90.0"},
      {"EMRAT", big_endian(69.99), "EMRAT is 69.99, expected an Earth/Moon mass ratio of 70.0 to 90.0"},
      {"EMRAT", big_endian(90.01), "EMRAT is 90.01, expected an Earth/Moon mass ratio of 70.0 to 90.0"},
      {"EMRAT", nan, "EMRAT is NaN, expected an Earth/Moon mass ratio of 70.0 to 90.0"},
      {"EMRAT", big_endian(81.3), std::nullopt},
      {"AU", big_endian(1.49597870691e11),
       "AU is 149597870691.0, expected an astronomical unit of 149000000.0 to 150000000.0 km"},
      {"AU", big_endian(1.5e8), std::nullopt},
      {"CLIGHT", big_endian(173.1446326742403),
       "CLIGHT is 173.1446326742403, expected the speed of light, 299792.458 km/s within 1.0E-06 of it"},
      {"CLIGHT", big_endian(1e300),
       "CLIGHT is 1.0E+300, expected the speed of light, 299792.458 km/s within 1.0E-06 of it"},
      {"CLIGHT", big_endian(299793.0),
       "CLIGHT is 299793.0, expected the speed of light, 299792.458 km/s within 1.0E-06 of it"},
      {"CLIGHT", big_endian(299792.5), std::nullopt},
      {"GM5", big_endian(-2.825345909524226e-07), "GM5 is -2.825345909524226E-07, " + kMass},
      {"GM1", big_endian(5e-324), "GM1 is 5.0E-324, " + kMass},
      {"GMB", big_endian(1e300), "GMB is 1.0E+300, " + kMass},
      {"GM5", big_endian(1e-3), "GM5 is 0.001, " + kMass},
      {"GMS", big_endian(1.32712440018e11), "GMS is 132712440018.0, " + kMass},
      {"GMB", big_endian(0.0), "GMB is 0.0, " + kMass},
      {"GMS", big_endian(2.9591220828559115e-04), std::nullopt},
      // The asteroids' masses; MAD1 to MAD3 are densities.
      {"MA0001", big_endian(1e-320), "MA0001 is 1.0E-320, " + kMass},
      {"MA0002", big_endian(-2.959122082855911e-14), "MA0002 is -2.959122082855911E-14, " + kMass},
      {"MA0004", nan, "MA0004 is NaN, " + kMass},
      {"MA0001", big_endian(1e300), "MA0001 is 1.0E+300, " + kMass},
      {"MA0004", big_endian(3.9e-14), std::nullopt},
      {"MAD1", big_endian(1e300), std::nullopt},
      {"ASUN", nan, "ASUN is NaN, expected a finite value"},
      {"GAMMA", big_endian(HUGE_VAL), "GAMMA is Inf, expected 0.5 to 1.5"},
      {"BETA", big_endian(1.0001), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.message ? *c.message : " converted"));
    std::string file = good;
    file.replace(kRecord + 8 * index_of(c.name), 8, c.bytes);
    expect_conversion(file, c.message ? "de.bin: constant " + *c.message : std::string());
  }
}

// The header's AU and EMRAT (the ones tarniv takes; the constant record is
// left intact) get one verdict from make_pleph and tarniv: the same bands,
// their ends taken. A refusal names the file, the value and the band; make_pleph
// then writes nothing, and tarniv stops with status 1 before reading any
// observation. The last cases are what one but not the other refused.
TEST(MakePleph, HeaderConstantsGetTarnivsVerdict) {
  const std::string tarniv = fite2e::kBin + "/tarniv";
  const std::string au_band = ", expected an astronomical unit of 149000000.0 to 150000000.0 km";
  const std::string au_tail = " km is not plausible (expected 1.49e+08 to 1.5e+08 km; is the file big-endian?)";
  const std::string emrat_band = ", expected an Earth/Moon mass ratio of 70.0 to 90.0";
  const std::string emrat_tail = " is not plausible (expected 70 to 90; every DE series has about 81.3)";
  const double nan = std::nan("");
  struct Case {
    const char* name;
    double au, emrat;
    std::string make_pleph, tarniv;  // after "make_pleph: de.bin: header " and "DE405 file PATH: "; "": taken
  } cases[] = {
      {"DE405's", 149597870.691, 81.30056, "", ""},
      {"AU at the band's low end", 1.49e8, 81.30056, "", ""},
      {"AU at the band's high end", 1.50e8, 81.30056, "", ""},
      {"AU just below the band", std::nextafter(1.49e8, 0.0), 81.30056,
       "AU is 148999999.99999997" + au_band, "AU 148999999.99999997" + au_tail},
      {"AU just above the band", std::nextafter(1.50e8, 2e8), 81.30056,
       "AU is 150000000.00000003" + au_band, "AU 150000000.00000003" + au_tail},
      {"AU of 1.51e8", 1.51e8, 81.30056, "AU is 151000000.0" + au_band, "AU 1.51e+08" + au_tail},
      {"AU in m", 149597870691.0, 81.30056, "AU is 149597870691.0" + au_band, "AU 149597870691" + au_tail},
      {"AU not a number", nan, 81.30056, "AU is NaN" + au_band, "AU nan" + au_tail},
      {"EMRAT at the band's low end", 149597870.691, 70.0, "", ""},
      {"EMRAT at the band's high end", 149597870.691, 90.0, "", ""},
      {"EMRAT just below the band", 149597870.691, std::nextafter(70.0, 0.0),
       "EMRAT is 69.99999999999999" + emrat_band, "Earth-Moon mass ratio 69.99999999999999" + emrat_tail},
      {"EMRAT just above the band", 149597870.691, std::nextafter(90.0, 100.0),
       "EMRAT is 90.00000000000001" + emrat_band, "Earth-Moon mass ratio 90.00000000000001" + emrat_tail},
      {"EMRAT of 1000", 149597870.691, 1000.0, "EMRAT is 1000.0" + emrat_band,
       "Earth-Moon mass ratio 1000" + emrat_tail},
      {"EMRAT not a number", 149597870.691, nan, "EMRAT is NaN" + emrat_band,
       "Earth-Moon mass ratio nan" + emrat_tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = small_de(c.au, c.emrat);
    expect_conversion(file, c.make_pleph.empty() ? "" : "de.bin: header " + c.make_pleph);
    TempDir d;
    const std::string de = d.write("de.bin", file);
    const ChildResult t = testsupport::run_program(tarniv, {}, d.path(), {"TARNIV_DATA=" + de}, "");
    EXPECT_EQ(t.status, c.tarniv.empty() ? 0 : 1) << t.err;
    EXPECT_EQ(t.err, c.tarniv.empty() ? "" : "DE405 file " + de + ": " + c.tarniv + "\n");
  }
}

}  // namespace
