// obs_test_support.hpp - fixtures of the observation-store tests: a small
// observatory table in a temporary data directory, record lines built by
// column, files written and read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "errmsg.hpp"
#include "obs_mod.hpp"
#include "obscode_mod.hpp"

namespace obs_test {

// A record line built by columns (1-based, as the layouts write them).
class Line {
 public:
  explicit Line(int width = 0) : s_(std::size_t(width), ' ') {}
  Line& at(int col, std::string_view text) {
    const std::size_t need = std::size_t(col - 1) + text.size();
    if (s_.size() < need) s_.resize(need, ' ');
    s_.replace(std::size_t(col - 1), text.size(), text);
    return *this;
  }
  // The line without trailing blanks.
  std::string str() const {
    std::string t = s_;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
  // The line as built, trailing blanks kept.
  const std::string& raw() const { return s_; }

 private:
  std::string s_;
};

// A valid narrow optical record: code 123, 2004-03-15.10789 UTC.
inline Line optical_narrow() {
  Line l;
  l.at(1, " C").at(3, "20040315.10789").at(19, "123").at(47, "0.50").at(52, "0.50").at(58, "J");
  l.at(59, "040608.08").at(69, "+165504.6").at(80, " 18.5 V").at(87, "0.3").at(104, "K04M04N");
  return l;
}

// The same observation in the wide layout with high-precision texts.
inline Line optical_wide() {
  Line l;
  l.at(1, " C").at(3, "20040315.1078912345").at(23, "123").at(53, "0.500").at(59, "0.500");
  l.at(66, "J").at(67, "040608.08123").at(79, "+165504.6123").at(92, " 18.5 V").at(99, "0.3");
  l.at(116, "K04M04N");
  return l;
}

// A valid narrow radar delay record: receiver and transmitter 251.
inline Line radar_narrow() {
  Line l;
  l.at(1, " R").at(3, "19801113 215400").at(19, "251").at(22, "251").at(41, "2.0");
  l.at(48, "1144100.0").at(62, "C").at(64, "2380.0");
  return l;
}

using testsupport::slurp;

inline std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Fixture: a temporary directory with obscode.mpc and obscode.kvr, pointed
// at by QIRD_DATA; the store, the table and the message module reset.
class ObsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    // Codes: 500 geocentre; 123 an observatory on the equator; 251 in the
    // second file (a radar station). The roving code 247 is not in the table.
    //         code lon(10)     rcos(8)   rsin(9)    name
    write_file(dir_ + "/obscode.mpc",
               "500" "   0.00000" "0.000000" " 0.000000" "Geocentric\n"
               "123" "  90.00000" "1.000000" " 0.000000" "Test Observatory\n");
    write_file(dir_ + "/obscode.kvr", "251  10.0000 1.0E-5 2.0E-5 Test Radar\n");
    setenv("QIRD_DATA", dir_.c_str(), 1);
    obs_reset();
    obscode_reset();
    errmsg_reset();
  }
  void TearDown() override {
    obs_reset();
    obscode_reset();
    unsetenv("QIRD_DATA");
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Write lines as a file and read it into a slot; returns the status.
  int read_lines(const std::vector<std::string>& lines, int file_no = 1,
                 const std::string& name = "in.obs") {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    write_file(path(name), text);
    int status = -99;
    obs_ini(path(name), status, file_no, 2450000.5);
    return status;
  }

  testsupport::TempDir tmp_;
  std::string dir_;
};

}  // namespace obs_test
