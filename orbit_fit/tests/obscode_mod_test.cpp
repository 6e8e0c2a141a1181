// Tests of the observatory-code table: both files, replacement and
// appending, every coordinate system against liberfa eraGd2gce where it
// applies, tables larger than 2000 codes, statuses and their texts.
#include "obscode_mod.hpp"

#include <erfa.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "constants_mod.hpp"
#include "temp_files.hpp"
#include "textfmt.hpp"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

constexpr double kRe = 6378.137;                       // km
constexpr double kE2 = 0.0066943800251639245;
constexpr double kDeg = 0.017453292519943295;

double au() { return constants_mod().au; }

// Geocentric position (au) of geodetic coordinates by liberfa.
std::array<double, 3> gd2gce(double lon_deg, double lat_deg, double h_m) {
  double xyz[3];
  eraGd2gce(kRe, 1.0 - std::sqrt(1.0 - kE2), lon_deg * kDeg, lat_deg * kDeg, 0.001 * h_m, xyz);
  return {xyz[0] / au(), xyz[1] / au(), xyz[2] / au()};
}

class Obscode : public ::testing::Test {
 protected:
  void SetUp() override {
    obscode_reset();
    constants_mod_reset();
  }
  int load(const std::string& mpc, const std::string& kvr) {
    dir_.write("obscode.mpc", mpc);
    dir_.write("obscode.kvr", kvr);
    ScopedEnv env;
    env.set("QIRD_DATA", dir_.path()).set("OBSDIR", std::nullopt);
    int status = -1;
    obscode_ini(status);
    return status;
  }
  const ObservatoryRecord& entry(const std::string& code) {
    int i = obscode_index(code);
    EXPECT_GT(i, 0) << code;
    return obscode_state().table.at(static_cast<std::size_t>(i - 1));
  }
  // A run of make_obscode on a list of the folder (list_name, holding text)
  // that writes out_name of the folder, removed first.
  struct Converted {
    std::string list, out;  // the paths
    testsupport::ChildResult run;
  };
  static std::string make_obscode() { return std::string(NV_BIN_DIR) + "/make_obscode"; }
  Converted convert(const std::string& text, const std::string& out_name,
                    const std::string& list_name = "list.html") {
    Converted c;
    c.list = dir_.write(list_name, text);
    c.out = dir_.path() + "/" + out_name;
    std::filesystem::remove(c.out);
    c.run = testsupport::run_program(make_obscode(), {c.out, c.list});
    return c;
  }
  TempDir dir_;
};

const std::string kMpc =
    "000   0.0000 0.62411 +0.77873 Greenwich\n"
    "568 204.527800.941714+0.337236Mauna Kea\n"
    "500   0.000000.000000+0.000000Geocentric\n"
    "245                           Spitzer Space Telescope\n"
    "568 1.0      0.5     +0.5     Second Mauna Kea\n";

TEST_F(Obscode, MpcRecordsAndIndex) {
  ASSERT_EQ(load(kMpc, ""), 0) << obscode_state().message;
  const ObscodeState& s = obscode_state();
  EXPECT_EQ(s.message, "obscode_ini: No error.");
  EXPECT_EQ(s.count, 5);
  const ObservatoryRecord& g = entry("000");
  EXPECT_EQ(g.system, "MPC");
  EXPECT_EQ(g.coord_text[0], "   0.0000      ");
  EXPECT_EQ(g.name, "Greenwich" + std::string(51, ' '));
  EXPECT_NEAR(g.x, kRe * 0.62411 / au(), 1e-20);
  EXPECT_EQ(g.y, 0.0);
  EXPECT_NEAR(g.z, kRe * 0.77873 / au(), 1e-20);
  const ObservatoryRecord& m = entry("568");
  EXPECT_EQ(obscode_index("568"), 2) << "two equal codes in the first file: the first is found";
  EXPECT_NEAR(m.x, kRe * 0.941714 * std::cos(204.5278 * kDeg) / au(), 1e-20);
  EXPECT_NEAR(m.y, kRe * 0.941714 * std::sin(204.5278 * kDeg) / au(), 1e-20);
  EXPECT_EQ(s.table[4].name.substr(0, 16), "Second Mauna Kea");
  // Blank coordinates of a space-based code read as zero but mark it as
  // having no position; the geocentre's zeros are a position.
  const ObservatoryRecord& sp = entry("245");
  EXPECT_EQ(sp.x, 0.0);
  EXPECT_EQ(sp.z, 0.0);
  EXPECT_FALSE(sp.has_position);
  EXPECT_TRUE(entry("500").has_position);
  EXPECT_TRUE(g.has_position);
  EXPECT_EQ(obscode_index("999"), 0);
  EXPECT_EQ(obscode_index("50"), 0);
  EXPECT_EQ(obscode_index("5000"), 3) << "compared as three-character texts";
}

// A code in both files: one entry, the second file's, in the first's place.
// A record of the second file: (A3,1X,A8,A7,A7,1X,A).
std::string kvr_line(const char* code, const char* c1, const char* c2, const char* c3,
                     const std::string& name) {
  char line[128];
  std::snprintf(line, sizeof line, "%-3s %8s%7s%7s %s\n", code, c1, c2, c3, name.c_str());
  return line;
}

TEST_F(Obscode, SecondFileReplacesAndAppends) {
  const std::string kvr = kvr_line("568", "204.53", "-12345", "-67890", "Replaced") +
                          kvr_line("Z01", "10.0", "-2.E-5", "-3.0E-5", "Appended with exponents");
  ASSERT_EQ(load(kMpc, kvr), 0) << obscode_state().message;
  const ObscodeState& s = obscode_state();
  EXPECT_EQ(s.count, 6);
  const ObservatoryRecord& m = s.table[1];
  EXPECT_EQ(m.code, "568");
  EXPECT_EQ(m.system, "KVR");
  EXPECT_EQ(m.name.substr(0, 8), "Replaced");
  // Without an exponent a coordinate is taken times 1e-10, then negated.
  EXPECT_NEAR(m.x, 12345e-10 * std::cos(204.53 * kDeg), 1e-20);
  EXPECT_NEAR(m.y, 12345e-10 * std::sin(204.53 * kDeg), 1e-20);
  EXPECT_NEAR(m.z, 67890e-10, 1e-20);
  EXPECT_EQ(s.table[4].name.substr(0, 16), "Second Mauna Kea") << "second 568 untouched";
  const ObservatoryRecord& z = s.table[5];
  EXPECT_EQ(z.code, "Z01");
  EXPECT_NEAR(z.x, 2e-5 * std::cos(10.0 * kDeg), 1e-20) << "exponent: taken as written";
  EXPECT_NEAR(z.z, 3e-5, 1e-20);
}

// Each coordinate system; geodetic ones against liberfa eraGd2gce.
TEST_F(Obscode, CoordinateSystems) {
  struct Case {
    const char* name;
    const char* system;
    const char* c1;
    const char* c2;
    const char* c3;
    std::array<double, 3> want;
  };
  const double a = au();
  const std::vector<Case> cases = {
      {"ROV at 0, 0, 0", "ROV", "0", "0", "0", {kRe / a, 0, 0}},
      {"SKM on the equator", "SKM", "6378.137", "0", "0", {kRe / a, 0, 0}},
      {"SAU", "SAU", "1.5E-5", "-2", "3.25", {1.5e-5, -2, 3.25}},
      {"ROV Mauna Kea", "ROV", "204.5311", "19.8253", "4204", gd2gce(204.5311, 19.8253, 4204)},
      {"ROV south, west", "ROV", "-70.7", "-30.2", "2200", gd2gce(-70.7, -30.2, 2200)},
      {"ROV pole", "ROV", "0", "90", "0", gd2gce(0, 90, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObservatoryRecord r;
    r.system = c.system;
    r.coord_text = {c.c1, c.c2, c.c3};
    int status = -1;
    observatory_ini(r, status);
    ASSERT_EQ(status, 0);
    double norm = std::hypot(c.want[0], c.want[1], c.want[2]);
    EXPECT_NEAR(r.x, c.want[0], 1e-14 * norm);
    EXPECT_NEAR(r.y, c.want[1], 1e-14 * norm);
    EXPECT_NEAR(r.z, c.want[2], 1e-14 * norm);
  }
}

// Every failure with its text.
TEST_F(Obscode, StatusTexts) {
  ObservatoryRecord r;
  r.system = "XYZ";
  int status = -1;
  observatory_ini(r, status);
  EXPECT_EQ(status, 105);
  EXPECT_EQ(obscode_state().message,
            " obs_ini( 105 ): Unknown format field 'XYZ' for SAT/ROV coordinates.");

  r.system = "SAU";
  r.coord_text = {"1.0", "abc", "2.0"};
  r.x = r.y = r.z = -7;
  observatory_ini(r, status);
  EXPECT_EQ(status, 106);
  EXPECT_EQ(obscode_state().message,
            " obs_ini( 106 ): iostat= 5010 Bad format for SAT/ROV coordinates. Expecting "
            "numeric, found '1.0            ");
  EXPECT_EQ(r.x, 1.0) << "coordinates read before the failure stay";
  EXPECT_EQ(r.y, -7.0);

  // A roving place off the Earth is refused as a bad coordinate; a second
  // line names the value.
  struct Off {
    const char* lon;
    const char* lat;
    const char* detail;
  };
  const Off off[] = {
      {"10.5", "247.0", "latitude '247.0' is outside [-90, 90] degrees."},
      {"10.5", "-90.0001", "latitude '-90.0001' is outside [-90, 90] degrees."},
      {"-3", "1E3", "latitude '1E3' is outside [-90, 90] degrees."},
  };
  for (const Off& o : off) {
    SCOPED_TRACE(o.lat);
    r.system = "ROV";
    r.coord_text = {o.lon, o.lat, "1200"};
    status = -1;
    observatory_ini(r, status);
    EXPECT_EQ(status, 106);
    EXPECT_EQ(obscode_state().message,
              " obs_ini( 106 ): iostat= 5010 Bad format for SAT/ROV coordinates. Expecting "
              "numeric, found '" + (o.lon + std::string(15 - std::strlen(o.lon), ' ')) + "\n " + o.detail);
  }

  // A bad coordinate in a file ends the loading with that code; a second
  // line names the file, the line and its text.
  const std::string bad = "001   x.xx   0.6     +0.7     Bad";
  EXPECT_EQ(load("000   0.0000 0.62411 +0.77873 Greenwich\n" + bad + "\n", ""), 106);
  EXPECT_EQ(obscode_state().message,
            " obs_ini( 106 ): iostat= 5010 Bad format for SAT/ROV coordinates. Expecting "
            "numeric, found '   x.xx        \n " +
                dir_.path() + "/obscode.mpc line 2: \"" + bad + "\"");
  EXPECT_EQ(obscode_state().count, 1) << "what was loaded before stays";
  obscode_reset();
  EXPECT_EQ(load(kMpc, kvr_line("Z01", "10.0", "-1.x", "0", "Bad")), 106);
  EXPECT_NE(obscode_state().message.find("\n " + dir_.path() + "/obscode.kvr line 1: \"Z01 "),
            std::string::npos)
      << obscode_state().message;

  // A line with text after column 255, the record length, would be read
  // cut: refused in either file, naming the file and the line. Blanks
  // there lose nothing.
  obscode_reset();
  const std::string name_pad = "Greenwich" + std::string(300, ' ');
  EXPECT_EQ(load("000   0.0000 0.62411 +0.77873 " + name_pad + "\n001   0.1542 0.62992 +0.77411 Crow" +
                     std::string(230, ' ') + "borough\n",
                 ""),
            3);
  EXPECT_EQ(obscode_state().message, " obscode_ini( 3 ): iostat= 5010 Parsing error at record 2 in file '" +
                                         dir_.path() + "/obscode.mpc'.\n " + dir_.path() +
                                         "/obscode.mpc line 2: text after column 255, beyond the record "
                                         "length of 255 characters");
  obscode_reset();
  EXPECT_EQ(load(kMpc, "Z01     10.0 -2.E-5-3.0E-5 Appended" + std::string(300, 'x') + "\n"), 4);
  EXPECT_NE(obscode_state().message.find("\n " + dir_.path() +
                                         "/obscode.kvr line 1: text after column 255, beyond the record "
                                         "length of 255 characters"),
            std::string::npos)
      << obscode_state().message;

  // Missing files.
  obscode_reset();
  TempDir empty;
  {
    ScopedEnv env;
    env.set("QIRD_DATA", empty.path());
    obscode_ini(status);
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(obscode_state().message, " obscode_ini( 1 ): iostat= 2 Could not open file '" +
                                         empty.path() + "/obscode.mpc'.\n " + empty.path() +
                                         "/obscode.mpc: No such file or directory\n Looked for in the folder " +
                                         empty.path() + ".");
  obscode_reset();
  empty.write("obscode.mpc", kMpc);
  {
    ScopedEnv env;
    env.set("QIRD_DATA", empty.path());
    obscode_ini(status);
  }
  EXPECT_EQ(status, 4);
  EXPECT_EQ(obscode_state().message, " obscode_ini( 4 ): iostat= 2 Could not open file '" +
                                         empty.path() + "/obscode.kvr'.\n " + empty.path() +
                                         "/obscode.kvr: No such file or directory\n Looked for in the folder " +
                                         empty.path() + ".");
  EXPECT_EQ(obscode_state().count, 5) << "the first file stays loaded";
}

// A second load gives the same table, not the table twice.
TEST_F(Obscode, SecondLoadReplacesTheTable) {
  ASSERT_EQ(load(kMpc, kvr_line("Z01", "10.0", "-2.E-5", "-3.0E-5", "Appended")), 0);
  const int first = obscode_state().count;
  int status = -1;
  {
    ScopedEnv env;
    env.set("QIRD_DATA", dir_.path());
    obscode_ini(status);
  }
  ASSERT_EQ(status, 0) << obscode_state().message;
  EXPECT_EQ(obscode_state().count, first);
  EXPECT_EQ(obscode_state().table.size(), std::size_t(first));
  EXPECT_EQ(obscode_index("Z01"), first);
}


// A file of head, then a line of n zero bytes (a hole: no disk space), then tail.
void write_with_long_line(const std::string& path, const std::string& head, long n,
                          const std::string& tail) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(head.data(), 1, head.size(), f);
  std::fseek(f, n, SEEK_CUR);
  std::fwrite(tail.data(), 1, tail.size(), f);
  std::fclose(f);
}

// A 300 MB line is read to its end without being stored, and refused for
// its text after column 255; an endless stream stops at the file bound with
// the read-failure code and a line saying why.
TEST_F(Obscode, HugeLineAndEndlessStream) {
  constexpr std::size_t kLimit = 128u << 20;  // bytes of growth allowed
  write_with_long_line(dir_.path() + "/obscode.mpc",
                       "000   0.0000 0.62411 +0.77873 Greenwich", 300L << 20,
                       "\n568 204.527800.941714+0.337236Mauna Kea\n");
  dir_.write("obscode.kvr", "");
  auto r = testsupport::run_with_memory_limit(kLimit, [&] {
    ScopedEnv env;
    env.set("QIRD_DATA", dir_.path());
    int status = -1;
    obscode_ini(status);
    std::printf("%d %d\n%s\n", status, obscode_state().count, obscode_state().message.c_str());
  });
  EXPECT_EQ(r.signal, 0) << r.err;
  {
    const std::string name = dir_.path() + "/obscode.mpc";
    EXPECT_EQ(r.out, "3 0\n obscode_ini( 3 ): iostat= 5010 Parsing error at record 1 in file '" + name +
                         "'.\n " + name + " line 1: text after column 255, beyond the record length of 255 "
                         "characters\n")
        << r.err;
  }

  std::filesystem::remove(dir_.path() + "/obscode.mpc");
  std::filesystem::create_symlink("/dev/zero", dir_.path() + "/obscode.mpc");
  r = testsupport::run_with_memory_limit(kLimit, [&] {
    ScopedEnv env;
    env.set("QIRD_DATA", dir_.path());
    int status = -1;
    obscode_ini(status);
    std::printf("%d\n%s\n", status, obscode_state().message.c_str());
  });
  EXPECT_EQ(r.signal, 0) << r.err;
  const std::string name = dir_.path() + "/obscode.mpc";
  EXPECT_EQ(r.out, "3\n obscode_ini( 3 ): iostat= 27 Parsing error at record 1 in file '" + name +
                       "'.\n " + name + ": more than 1073741824 bytes read by line 1: not an "
                       "observatory-code file\n");
}

// Memory that runs out while a file is loaded gives that file's
// read-failure code with the record and the file named, not a crash.
TEST_F(Obscode, MemoryThatRunsOutIsTheFilesFailure) {
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << testsupport::kNoMemoryLimitUnderSanitizer;
  std::string list;
  for (int k = 0; k < 100000; ++k) {
    char line[80];
    std::snprintf(line, sizeof line, "%03d   0.0000 0.62411 +0.77873 Station number %d\n", k % 1000, k);
    list += line;
  }
  dir_.write("obscode.mpc", list);
  dir_.write("obscode.kvr", "");
  constexpr std::size_t kLimit = 2u << 20;  // bytes of growth allowed: far less than the table needs
  const auto r = testsupport::run_with_memory_limit(kLimit, [&] {
    ScopedEnv env;
    env.set("QIRD_DATA", dir_.path());
    int status = -1;
    obscode_ini(status);
    std::printf("%d\n%s\n", status, obscode_state().message.c_str());
  });
  EXPECT_EQ(r.signal, 0) << r.err;
  const std::string name = dir_.path() + "/obscode.mpc";
  EXPECT_EQ(r.out.rfind("3\n obscode_ini( 3 ): stat= 12 Memory allocation failure at record ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" in file '" + name + "'.\n"), std::string::npos) << r.out;
}

// The directory: QIRD_DATA, else OBSDIR, else the current directory.
TEST_F(Obscode, DirectoryChoice) {
  TempDir other;
  other.write("obscode.mpc", "111   0.0000 0.5     +0.5     Other\n");
  other.write("obscode.kvr", "");
  dir_.write("obscode.mpc", kMpc);
  dir_.write("obscode.kvr", "");
  struct Case {
    const char* name;
    std::optional<std::string> qird, obsdir;
    bool cwd_other;
    int count;
  };
  const std::vector<Case> cases = {
      {"QIRD_DATA wins", dir_.path(), other.path(), false, 5},
      {"blank QIRD_DATA: OBSDIR", std::string("   "), other.path(), false, 1},
      {"both unset: current directory", std::nullopt, std::nullopt, true, 1},
      {"both blank: current directory", std::string(""), std::string(" "), true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = testsupport::run_in_child([&] {
      ScopedEnv env;
      env.set("QIRD_DATA", c.qird).set("OBSDIR", c.obsdir);
      if (c.cwd_other && chdir(other.path().c_str()) != 0) std::_Exit(9);
      obscode_reset();
      int status = -1;
      obscode_ini(status);
      std::_Exit(status == 0 ? obscode_state().count : 100 + status);
    });
    EXPECT_EQ(r.status, c.count);
  }
}

// The table is sized to the files: far more than 2000 codes load.
TEST_F(Obscode, MoreThan2000Codes) {
  std::string mpc, kvr;
  for (int i = 0; i < 2600; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%c%02d %9.4f 0.62411 +0.77873 Site %d\n", 'A' + i / 100,
                  i % 100, i * 0.1, i);
    mpc += line;
  }
  for (int i = 0; i < 300; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "a%02d", i % 100);
    kvr += kvr_line(code, "10.0", "-12345", "-67890", "New " + std::to_string(i));
  }
  ASSERT_EQ(load(mpc, kvr), 0) << obscode_state().message;
  EXPECT_EQ(obscode_state().count, 2600 + 100);
  EXPECT_EQ(obscode_index("Z99"), 2600);
  EXPECT_EQ(obscode_state().table[2600].name.substr(0, 7), "New 200") << "the last a00 replaces";
}

// The generated files hold the real list: every code, the geocentre, the
// codes without a position, and survey sites where they stand.
TEST_F(Obscode, GeneratedFiles) {
  const std::string data = NV_DATA_DIR;
  if (!std::filesystem::exists(data + "/obscode.mpc") ||
      !std::filesystem::exists(data + "/obscode.kvr"))
    GTEST_SKIP() << "needs " << data << "/obscode.mpc and obscode.kvr";
  {
    ScopedEnv env;
    env.set("QIRD_DATA", data);
    int status = -1;
    obscode_ini(status);
    ASSERT_EQ(status, 0) << obscode_state().message;
  }
  EXPECT_GE(obscode_state().count, 8);
  const ObservatoryRecord& geo = entry("500");
  EXPECT_EQ(std::hypot(geo.x, geo.y, geo.z), 0.0);
  EXPECT_TRUE(geo.has_position);
  EXPECT_GT(obscode_state().count, 2000) << "the real list";
  // The real list leaves the coordinates of space telescopes and of the
  // roving observer blank.
  for (const char* code : {"245", "247", "250"}) {
    ASSERT_GT(obscode_index(code), 0) << code;
    EXPECT_FALSE(entry(code).has_position) << code;
  }
  // Survey sites within 1 km of their published geodetic positions (rounded
  // to about 100 m).
  struct Site {
    const char* code;
    double lon, lat, h;
  };
  const Site sites[] = {{"000", -0.0015, 51.4778, 46.0},   {"568", -155.4689, 19.8253, 4204.0},
                        {"675", -116.8647, 33.3564, 1712.0}, {"691", -111.6003, 31.9633, 2064.0},
                        {"703", -110.7325, 32.4167, 2510.0}, {"G96", -110.7892, 32.4425, 2791.0},
                        {"F51", -156.2558, 20.7075, 3055.0}};
  for (const Site& s : sites) {
    SCOPED_TRACE(s.code);
    const ObservatoryRecord& e = entry(s.code);
    auto w = gd2gce(s.lon, s.lat, s.h);
    EXPECT_LT(std::hypot(e.x - w[0], e.y - w[1], e.z - w[2]) * au(), 1.0) << "km";
  }
  // The converter has no list of its own: without the real one it refuses.
  const auto r = testsupport::run_program(make_obscode(), {dir_.path() + "/obscode.mpc"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/obscode.mpc"));
}

}  // namespace

// The converter of the community's list writes only what this table reads:
// a line whose coordinates give no place on or near the Earth is refused
// with its number and value, and nothing is written; what it accepts loads.
TEST_F(Obscode, ConverterWritesOnlyWhatTheTableReads) {
  if (!std::filesystem::exists(make_obscode())) GTEST_SKIP() << "needs " << make_obscode();
  struct Case {
    const char* name;
    std::string line;     // the code line, between <pre> and </pre>
    std::string message;  // empty: accepted; else the text after "list.html line 2: "
  };
  const Case cases[] = {
      {"longitude 408.5", "568 408.52780 0.94171 +0.33725 Mauna Kea",
       "longitude 408.52780 degrees east is not in [0, 360)"},
      {"longitude 360", "568 360.00000 0.94171 +0.33725 Mauna Kea", "longitude 360.00000 degrees east is not in [0, 360)"},
      {"longitude negative", "568 -155.4722 0.94171 +0.33725 Mauna Kea",
       "longitude -155.4722 degrees east is not in [0, 360)"},
      {"tab before the longitude", "000   \t0.000 0.62411 +0.77873 Greenwich",
       "columns 4-30 are not longitude and parallax constants"},
      {"hexadecimal", "000    0x1p3 0.62411 +0.77873 Greenwich", "columns 4-30 are not longitude and parallax constants"},
      {"rho cos phi' negative", "000   0.0000 -0.62411+0.77873 Greenwich", "rho cos phi' -0.62411 is negative"},
      {"far above the equator", "000   0.0000 1.02000 +0.00000 Greenwich",
       "parallax constants 1.02000 +0.00000 put the site 1.02 Earth radii from the centre, beyond 1.01"},
      {"far above the pole", "000   0.0000 0.00000 -1.02000 Greenwich",
       "parallax constants 0.00000 -1.02000 put the site 1.02 Earth radii from the centre, beyond 1.01"},
      {"each constant below 1.01, not the distance", "000   0.0000 0.90000 +0.90000 Greenwich",
       "parallax constants 0.90000 +0.90000 put the site 1.273 Earth radii from the centre, beyond 1.01"},
      {"longitude 0, Greenwich", "000   0.0000 0.62411 +0.77873 Greenwich", ""},
      {"longitude just below 360", "Z99 359.9999 0.64095 +0.76540 Near 360", ""},
      {"the geocentre", "500   0.000000.000000+0.000000Geocentric", ""},
      {"the list's highest site", "302 291.6700 0.99000 +0.15000 Mount Eddy", ""},
      {"a telescope in space", "245                           Spitzer Space Telescope", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Converted v = convert("<pre>\n" + c.line + "\n</pre>\n", "obscode.mpc");
    if (!c.message.empty()) {
      EXPECT_EQ(v.run.status, 1) << v.run.err;
      EXPECT_EQ(v.run.err, "make_obscode: " + v.list + " line 2: " + c.message + ": \"" + c.line + "\"\n");
      EXPECT_FALSE(std::filesystem::exists(v.out));
      continue;
    }
    ASSERT_EQ(v.run.status, 0) << v.run.err;
    obscode_reset();
    EXPECT_EQ(load(testsupport::slurp(v.out), ""), 0) << obscode_state().message;
    EXPECT_EQ(obscode_state().count, 1);
  }
}

// A coordinate field of "obscode.mpc" is read as the table always read it,
// a Fortran F15.0 field with blanks ignored, whatever the language setting,
// against values written by hand. Out of range: beyond a double, a nonzero
// value lost below the normal numbers, or an exponent of seven digits or
// more (zero only on a zero mantissa with a negative one).
TEST(ObscodeLine, CoordinateNumbersAsTheTableReadsThem) {
  using obscode_line::Number;
  struct Case {
    const char* text;
    Number want;
    double value;
  };
  const Case cases[] = {
      {"          ", Number::blank, 0.0},
      {"", Number::blank, 0.0},
      {"  0.62411 ", Number::ok, 0.62411},
      {"+0.77873", Number::ok, 0.77873},
      {"-0.77873", Number::ok, -0.77873},
      {"204.5278", Number::ok, 204.5278},
      {"1.", Number::ok, 1.0},
      {".5", Number::ok, 0.5},
      {"2.5E-1", Number::ok, 0.25},
      {"25e+1", Number::ok, 250.0},
      {"6.241D-1", Number::ok, 0.6241},
      {"0.62 41", Number::ok, 0.6241},
      {"- 1 e 2", Number::ok, -100.0},
      {"1e-000000000001", Number::ok, 0.1},
      {"-0.0e-9999999", Number::ok, -0.0},
      {"0e+2020000", Number::out_of_range, 0.0},
      {"1e+2020000", Number::out_of_range, 0.0},
      {"1e400", Number::out_of_range, 0.0},
      {"1e-400", Number::out_of_range, 0.0},
      {"4e-320", Number::out_of_range, 0.0},
      {"\t0.5", Number::not_a_number, 0.0},
      {"0.5\f", Number::not_a_number, 0.0},
      {"0x1p3", Number::not_a_number, 0.0},
      {"inf", Number::not_a_number, 0.0},
      {"nan", Number::not_a_number, 0.0},
      {".", Number::not_a_number, 0.0},
      {"+", Number::not_a_number, 0.0},
      {"1e", Number::not_a_number, 0.0},
      {"1e+", Number::not_a_number, 0.0},
      {"1e-", Number::not_a_number, 0.0},
      {"1e+-5", Number::not_a_number, 0.0},
      {"--1", Number::not_a_number, 0.0},
      {"1-", Number::not_a_number, 0.0},
      {"1.2.3", Number::not_a_number, 0.0},
      {"0,5", Number::not_a_number, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double v = 7.0;
    EXPECT_EQ(obscode_line::read_number(c.text, v), c.want);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(std::signbit(v), std::signbit(c.value));
  }
}

// One parse of a code line serves the converter and the table: a line that
// make_obscode writes loads, and a line whose coordinates are no numbers to
// the table is refused by the converter too, with its line number, and
// nothing is written.
TEST_F(Obscode, ConverterAndTableReadACodeLineAlike) {
  if (!std::filesystem::exists(make_obscode())) GTEST_SKIP() << "needs " << make_obscode();
  struct Case {
    const char* name;
    std::string line;
    bool read;  // both take it
  };
  const Case cases[] = {
      {"zero longitude, exponent of seven digits", "ZZ90e+20200000e0202", false},
      {"longitude beyond a double", "ZZ91e+20200000.62411 +0.77873 Far", false},
      {"rho sin phi' below the doubles", "ZZ9   0.0000 0.62411 1e-400   Small", false},
      {"rho cos phi' subnormal", "ZZ9   0.0000 4.0e-320+0.77873 Small", false},
      {"plain decimals", "000   0.0000 0.62411 +0.77873 Greenwich", true},
      {"exponents", "001   1.5E-1 6.241e-1+7.787E-1Near Greenwich", true},
      {"D exponent", "ZZ9   0.0000 6.241D-1+0.77873 Fortran", true},
      {"blank inside a field", "ZZ9   0.0000 0.62 41 +0.77873 Split", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Converted v = convert("<pre>\n" + c.line + "\n</pre>\n", "written.mpc");
    obscode_reset();
    const int table = load(c.line + "\n", "");
    if (c.read) {
      ASSERT_EQ(v.run.status, 0) << v.run.err;
      EXPECT_EQ(table, 0) << obscode_state().message;
      obscode_reset();
      EXPECT_EQ(load(testsupport::slurp(v.out), ""), 0) << obscode_state().message;
      EXPECT_EQ(obscode_state().count, 1);
      continue;
    }
    EXPECT_EQ(table, kObscodeBadCoordinate) << obscode_state().message;
    EXPECT_EQ(v.run.status, 1) << v.run.err;
    EXPECT_EQ(v.run.err, "make_obscode: " + v.list +
                             " line 2: columns 4-30 are not longitude and parallax constants: \"" + c.line + "\"\n");
    EXPECT_FALSE(std::filesystem::exists(v.out));
  }
}

// The list that ships with the project, with a code line before its end
// whose longitude is a zero with a seven-digit exponent, which the programs'
// table refuses ("Bad format for SAT/ROV coordinates"): make_obscode refuses
// it too, naming the line, and writes nothing.
TEST_F(Obscode, ConverterRefusesInTheRealListALineTheTableRefuses) {
  const std::string real = std::string(NV_SOURCE_DIR) + "/data/obscodes/ObsCodes.htm";
  if (!std::filesystem::exists(make_obscode()) || !std::filesystem::exists(real))
    GTEST_SKIP() << "needs " << make_obscode() << " and " << real;
  std::string text = testsupport::slurp(real);
  const std::size_t end = text.rfind("</pre>");
  ASSERT_NE(end, std::string::npos);
  const std::string bad = "ZZ90e+20200000e0202";
  text.insert(end, bad + "\n");
  const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
  const Converted v = convert(text, "obscode.mpc");
  EXPECT_EQ(v.run.status, 1) << v.run.err;
  EXPECT_EQ(v.run.err, "make_obscode: " + v.list + " line " + std::to_string(line) +
                           ": columns 4-30 are not longitude and parallax constants: \"" + bad + "\"\n");
  EXPECT_FALSE(std::filesystem::exists(v.out));
}

// The list that ships with the project converts whole.
TEST_F(Obscode, ConverterTakesTheWholeRealList) {
  const std::string list = std::string(NV_SOURCE_DIR) + "/data/obscodes/ObsCodes.htm";
  if (!std::filesystem::exists(make_obscode()) || !std::filesystem::exists(list))
    GTEST_SKIP() << "needs " << make_obscode() << " and " << list;
  const std::string out = dir_.path() + "/obscode.mpc";
  const auto r = testsupport::run_program(make_obscode(), {out, list});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(load(testsupport::slurp(out), ""), 0) << obscode_state().message;
  EXPECT_EQ(obscode_state().count, 2712);
}

// A list cut short has no "</pre>" after its last code line: refused with
// the line, the count read and the last line, and nothing is written. Cut
// inside a line (its name cut) or at a line's end, it is refused alike.
TEST_F(Obscode, ConverterRefusesAListCutShort) {
  const std::string real = std::string(NV_SOURCE_DIR) + "/data/obscodes/ObsCodes.htm";
  if (!std::filesystem::exists(make_obscode()) || !std::filesystem::exists(real))
    GTEST_SKIP() << "needs " << make_obscode() << " and " << real;
  const std::string whole = testsupport::slurp(real);
  const std::size_t last_end = whole.rfind("\n", whole.rfind("</pre>")) + 1;  // after the last code line
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // after "make_obscode: LIST "
  } cases[] = {
      {"the first 100,000 bytes", whole.substr(0, 100000),
       "line 1904: the list ends without the \"</pre>\" that closes it (cut short?), after 1902 codes, the last "
       "\"K63  10.462520.719536+0.692195G. Pascoli Observ\""},
      {"every code line, without \"</pre>\"", whole.substr(0, last_end),
       "line 2714: the list ends without the \"</pre>\" that closes it (cut short?), after 2712 codes, the last "
       "\"Z99 359.978740.595468+0.800687Clixby Observatory, Cleethorpes\""},
      {"a code line after \"</pre>\"", "<pre>\n000   0.0000 0.62411 +0.77873 Greenwich\n</pre>\n"
                                       "001   0.1542 0.62992 +0.77411 Crowborough\n",
       "line 4: the list ends without the \"</pre>\" that closes it (cut short?), after 2 codes, the last "
       "\"001   0.1542 0.62992 +0.77411 Crowborough\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Converted v = convert(c.text, "cut.mpc", "cut.html");
    EXPECT_EQ(v.run.status, 1) << v.run.err;
    EXPECT_EQ(v.run.err, "make_obscode: " + v.list + " " + c.message + "\n");
    EXPECT_FALSE(std::filesystem::exists(v.out));
  }
}

// A control byte in a code line (a NUL, 0x01, 0x1f, DEL, a carriage return
// inside the line), in the code, the coordinates or the name, refuses the
// line in make_obscode (exit 1, the line and the column named, nothing
// written) and in the table (the read-failure code, the same line and
// column). Unrefused, a NUL cut the written line where a C string ends: a
// code with no position, exit 0. A tab keeps what it did (kept in a name,
// no number in a coordinate field), and so does a final carriage return
// (dropped by both). What make_obscode takes it writes byte for byte.
TEST_F(Obscode, ControlBytesOfACodeLine) {
  if (!std::filesystem::exists(make_obscode())) GTEST_SKIP() << "needs " << make_obscode();
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string line;     // as the list holds it
    std::string refusal;  // after "line N: "; empty: both take the line
    std::string written;  // taken: the line make_obscode writes
    int table;            // the table's status (its message is checked when kObscodeReadFirst)
  };
  // Columns: code 1-3, longitude 4-13, rho cos phi' 14-21, rho sin phi' 22-30, name from 31.
  const std::string site = "X13 249.52128 0.84511+0.533614";
  const Case cases[] = {
      {"NUL in the code", "X\0Y 249.52128 0.84511+0.533614Site"s,
       "control byte 0x00 in column 2, which no code line holds", "", kObscodeReadFirst},
      {"NUL in the name", site + "Na\0me"s, "control byte 0x00 in column 33, which no code line holds", "",
       kObscodeReadFirst},
      {"NUL in the longitude", "X13 249.5\0" "128 0.84511+0.533614Site"s,
       "control byte 0x00 in column 10, which no code line holds", "", kObscodeReadFirst},
      {"NUL in rho sin phi'", "X13 249.52128 0.84511+0.53\0" "614Site"s,
       "control byte 0x00 in column 27, which no code line holds", "", kObscodeReadFirst},
      {"NUL ending the line", site + "Site\0"s, "control byte 0x00 in column 35, which no code line holds", "",
       kObscodeReadFirst},
      {"0x01 in the name", site + "Si\x01te", "control byte 0x01 in column 33, which no code line holds", "",
       kObscodeReadFirst},
      {"0x1f in the code", "X\x1f" "3 249.52128 0.84511+0.533614Site", "control byte 0x1f in column 2, which no code line holds",
       "", kObscodeReadFirst},
      {"DEL in rho cos phi'", "X13 249.52128 0.84\x7f" "11+0.533614Site",
       "control byte 0x7f in column 19, which no code line holds", "", kObscodeReadFirst},
      {"carriage return inside the name", site + "Na\rme", "control byte 0x0d in column 33, which no code line holds",
       "", kObscodeReadFirst},
      {"form feed in rho cos phi'", "000   0.000      \f000   0.000247",
       "control byte 0x0c in column 18, which no code line holds", "", kObscodeReadFirst},
      {"escape in the name", site + "Na\x1b[1mme", "control byte 0x1b in column 33, which no code line holds", "",
       kObscodeReadFirst},
      {"tab in the name: kept", site + "Na\tme", "", site + "Na\tme", kObscodeOk},
      {"tab in the code: kept", "X\t3 249.52128 0.84511+0.533614Site", "", "X\t3 249.52128 0.84511+0.533614Site",
       kObscodeOk},
      {"tab in the longitude: no number", "X13 249.5\t128 0.84511+0.533614Site",
       "columns 4-30 are not longitude and parallax constants: \"X13 249.5\t128 0.84511+0.533614Site\"", "",
       kObscodeBadCoordinate},
      {"final carriage return: dropped", site + "Site\r", "", site + "Site", kObscodeOk},
      {"bytes above 0x7f: kept", site + "M\xc3\xbcnchen", "", site + "M\xc3\xbcnchen", kObscodeOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // make_obscode: exit status, message and the bytes written.
    const Converted v = convert("<pre>\n" + c.line + "\n</pre>\n", "written.mpc");
    if (!c.refusal.empty()) {
      EXPECT_EQ(v.run.status, 1) << v.run.err;
      EXPECT_EQ(v.run.err, "make_obscode: " + v.list + " line 2: " + c.refusal + "\n");
      EXPECT_FALSE(std::filesystem::exists(v.out));
    } else {
      EXPECT_EQ(v.run.status, 0) << v.run.err;
      EXPECT_EQ(testsupport::slurp(v.out), c.written + "\n");
    }
    // The table, reading the line as the file holds it.
    obscode_reset();
    EXPECT_EQ(load(c.line + "\n", ""), c.table) << obscode_state().message;
    const std::string file = dir_.path() + "/obscode.mpc";
    if (c.table == kObscodeReadFirst) {
      EXPECT_EQ(obscode_state().message, " obscode_ini( 3 ): iostat= 5010 Parsing error at record 1 in file '" +
                                             file + "'.\n " + file + " line 1: " + c.refusal);
      EXPECT_EQ(obscode_state().count, 0);
    } else if (c.table == kObscodeOk) {
      ASSERT_EQ(obscode_state().count, 1);
      const ObservatoryRecord& e = obscode_state().table[0];
      const std::string name = e.name.substr(0, e.name.find_last_not_of(' ') + 1);
      EXPECT_EQ(e.code + name, c.written.substr(0, 3) + c.written.substr(30));
      EXPECT_TRUE(e.has_position);
    }
  }

  // The list of two such lines: refused at its first, nothing written.
  const Converted v =
      convert("<pre>\nX\0Y 249.52128 0.84511+0.533614Site\n"s + site + "Na\0me\n</pre>\n"s, "two.mpc");
  EXPECT_EQ(v.run.status, 1) << v.run.err;
  EXPECT_EQ(v.run.err,
            "make_obscode: " + v.list + " line 2: control byte 0x00 in column 2, which no code line holds\n");
  EXPECT_FALSE(std::filesystem::exists(v.out));
}

// A control byte in a line of the second file ("obscode.kvr") refuses the
// line as one in the first file does, with the second file's failure code
// and the line and column named (not the line's text). Unrefused, one in
// the name loaded a code, and a NUL in a coordinate cut the message that
// showed the line.
TEST_F(Obscode, ControlBytesOfASecondFileLine) {
  using namespace std::string_literals;
  const std::string mpc = "000   0.0000 0.62411 +0.77873 Greenwich\n";
  // Columns: code 1-3, coordinates 5-12, 13-19, 20-26, name from 28.
  const std::string site = "Z01     10.0 -2.E-5-3.0E-5 ";
  const struct {
    const char* name;
    std::string line;
    std::string refusal;  // after "line 1: "; empty: the line loads
  } cases[] = {
      {"NUL in the code", "Z\0" "1     10.0 -2.E-5-3.0E-5 Site"s,
       "control byte 0x00 in column 2, which no code line holds"},
      {"NUL in a coordinate", "Z01     10\0" "0 -2.E-5-3.0E-5 Site"s,
       "control byte 0x00 in column 11, which no code line holds"},
      {"NUL in the name", site + "Na\0me"s, "control byte 0x00 in column 30, which no code line holds"},
      {"0x01 in the name", site + "Na\x01me", "control byte 0x01 in column 30, which no code line holds"},
      {"DEL in a coordinate", "Z01     10.0 -2.E-5-3.0E\x7f" "5 Site",
       "control byte 0x7f in column 25, which no code line holds"},
      {"carriage return inside the name", site + "Na\rme", "control byte 0x0d in column 30, which no code line holds"},
      {"tab in the name: kept", site + "Na\tme", ""},
      {"final carriage return: dropped", site + "Site\r", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    obscode_reset();
    const int status = load(mpc, c.line + "\n");
    if (c.refusal.empty()) {
      EXPECT_EQ(status, kObscodeOk) << obscode_state().message;
      EXPECT_EQ(obscode_state().count, 2);
      continue;
    }
    EXPECT_EQ(status, kObscodeSecond);
    const std::string file = dir_.path() + "/obscode.kvr";
    EXPECT_EQ(obscode_state().message, " obscode_ini( 4 ): iostat= 5010 Parsing error at record 1 in file '" + file +
                                           "'.\n " + file + " line 1: " + c.refusal);
    EXPECT_EQ(obscode_state().count, 1) << "the first file stays loaded";
  }
}
