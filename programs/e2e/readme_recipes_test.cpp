// Whole-program test of the README's recipes as a user runs them: the fit of
// the bundled Apophis observations, the nv_od_car fit started from its result,
// and the nv_eph prediction from its report,
// each block pasted into bash from the project's folder, and each run a second
// time (the prediction with another scale factor too). The fits must end with
// the figures the README states; a second run must give what the first gave
// and must not write into the project's folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_files.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

// The code blocks of a README list item (indented by six blanks), dedented.
std::vector<std::string> item_code_blocks(const std::string& readme) {
  std::vector<std::string> blocks;
  std::istringstream in(readme);
  std::string line, cur;
  bool inside = false;
  const std::string indent(6, ' ');
  while (std::getline(in, line)) {
    const bool code = line.compare(0, indent.size(), indent) == 0;
    if (code) {
      cur += line.substr(indent.size()) + "\n";
      inside = true;
    } else if (inside && line.empty()) {
      cur += "\n";
    } else if (inside) {
      blocks.push_back(cur);
      cur.clear();
      inside = false;
    }
  }
  if (inside) blocks.push_back(cur);
  return blocks;
}

// The one block that holds text.
std::string block_with(const std::vector<std::string>& blocks, const std::string& text) {
  std::string found;
  for (const auto& b : blocks)
    if (b.find(text) != std::string::npos) {
      EXPECT_TRUE(found.empty()) << "two README blocks hold " << text;
      found = b;
    }
  EXPECT_FALSE(found.empty()) << "no README block holds " << text;
  return found;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

using testsupport::slurp;

// What the README says of a fit, as its report states it: the iteration that ended in
// full convergence, the observations used, the weighted RMS (arcsec) and χ² to two
// decimals (empty where a figure is not found).
struct FitFigures {
  std::string iterations, used, rms, chi2;
};

FitFigures fit_figures(const std::string& report) {
  FitFigures f;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ws(line);
    std::vector<std::string> w;
    for (std::string word; ws >> word;) w.push_back(word);
    if (w.empty()) continue;
    if (line.find("Full convergence (RMS).") != std::string::npos) {
      f.iterations = w[0];
    } else if (line.rfind("  RMS, weighted", 0) == 0) {
      f.rms = w.back();
    } else if (line.find("No. optical observations:") != std::string::npos && w.size() > 4 && w[4] == "used") {
      f.used = w[3];
    } else if (line.find("Chi Squared:") != std::string::npos) {
      char b[32];
      std::snprintf(b, sizeof b, "%.2f", std::strtod(w.back().c_str(), nullptr));
      f.chi2 = b;
    }
  }
  return f;
}

// A project folder as a user has it, in a folder whose name holds blanks, an
// apostrophe and accents: the shipped data and the built programs and data
// files, through links.
struct Project {
  TempDir top;
  std::string root = top.path() + "/Ana's Projekte/\xc3\x98rbits (v2)";
  Project() {
    std::filesystem::create_directories(root + "/build");
    std::filesystem::create_directory_symlink(NV_SOURCE_DIR "/data", root + "/data");
    std::filesystem::create_directory_symlink(NV_BIN_DIR, root + "/build/bin");
    std::filesystem::create_directory_symlink(NV_DATA_DIR, root + "/build/data");
  }
  ChildResult run(const std::string& script) const {
    return testsupport::run_program("/bin/bash", {"-c", script}, root, {"QIRD_DATA="});
  }
};

TEST(ReadmeRecipes, FitAndPredictionRunAgainAsTheFirstTime) {
  const std::vector<std::string> blocks = item_code_blocks(slurp(NV_SOURCE_DIR "/README.md"));
  const std::string fit = block_with(blocks, "99942_apophis.obs80");
  const std::string eph = block_with(blocks, "bin/nv_eph");
  const std::string car = block_with(blocks, "bin/nv_od_car");
  ASSERT_FALSE(fit.empty());
  ASSERT_FALSE(car.empty());
  ASSERT_FALSE(eph.empty());
  const Project p;
  const std::vector<std::string> top_before = testsupport::entries(p.root);

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("fit, run " + std::to_string(run));
    const ChildResult r = p.run(fit);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(slurp(p.root + "/apophis/report.txt").find("Full convergence (RMS)."), std::string::npos);
    EXPECT_EQ(testsupport::entries(p.root).size(), top_before.size() + 1)
        << "the recipe wrote into the project's folder";
    // nv_od_car from nv_od's result: the same fit, in full convergence.
    const ChildResult c = p.run(car);
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    const std::string car_report = slurp(p.root + "/apophis/car/report.txt");
    EXPECT_NE(car_report.find("Full convergence (RMS)."), std::string::npos) << car_report;
    EXPECT_NE(car_report.find("7818 used"), std::string::npos) << car_report;
    // The figures the README gives for both fits (nv_od's χ² it does not give).
    const struct {
      const char* name;
      std::string report;
      FitFigures said;
    } fits[] = {
        {"nv_od", slurp(p.root + "/apophis/report.txt"), {"6", "7818", "0.365", ""}},
        {"nv_od_car", car_report, {"4", "7818", "0.365", "2079.58"}},
    };
    for (const auto& f : fits) {
      SCOPED_TRACE(f.name);
      const FitFigures got = fit_figures(f.report);
      EXPECT_EQ(got.iterations, f.said.iterations) << "iterations";
      EXPECT_EQ(got.used, f.said.used) << "observations used";
      EXPECT_EQ(got.rms, f.said.rms) << "weighted RMS";
      if (!f.said.chi2.empty()) {
        EXPECT_EQ(got.chi2, f.said.chi2) << "chi squared";
      }
    }
  }

  // The uncertainties with the formal covariance, and scaled by this fit's factor.
  const struct {
    const char* name;
    std::string from, to;
    const char* uncertainty;
  } cases[] = {
      {"formal", "", "", "(RA,DEC) uncertainty (arcsec):    0.013    0.003"},
      {"formal again", "", "", "(RA,DEC) uncertainty (arcsec):    0.013    0.003"},
      {"scaled", "f=1 ", "f=0.3648 ", "(RA,DEC) uncertainty (arcsec):    0.005    0.001"},
      {"formal after scaled", "", "", "(RA,DEC) uncertainty (arcsec):    0.013    0.003"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = eph;
    if (!c.from.empty()) {
      const std::size_t at = script.find(c.from);
      ASSERT_NE(at, std::string::npos) << "no scale factor " << c.from << "in the nv_eph block";
      script.replace(at, c.from.size(), c.to);
    }
    const ChildResult r = p.run(script);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.uncertainty), std::string::npos) << r.out;
    const std::string inp = slurp(p.root + "/apophis/eph/test.inp");
    EXPECT_EQ(count_of(inp, "OBSCODE"), 1) << inp;
    EXPECT_EQ(count_of(inp, "TIME"), 1) << inp;
    EXPECT_EQ(testsupport::entries(p.root), (std::vector<std::string>{"apophis", "build", "data"}));
  }
}

}  // namespace
