// Tests of observation files: reading, writing, round trips, layouts,
// header lines, location lines and the failures of each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdio.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "filenames.hpp"
#include "obs_impl.hpp"
#include "obs_test_support.hpp"
#include "outfile.hpp"
#include "temp_files.hpp"

using obs_test::Line;
using obs_test::ObsTest;

namespace {

constexpr double kJedRef = 2450000.5;

// The contents of one slot, to compare two reads.
struct Snapshot {
  std::vector<ObsFields> fields;
  std::vector<std::string> first_comments;
  std::vector<std::vector<std::string>> comments;
  std::vector<std::string> locations;
  std::vector<std::string> header;
};

Snapshot snapshot(int file_no = 1) {
  Snapshot s;
  const ObsSlot& sl = obs_state().slot[std::size_t(file_no - 1)];
  for (const auto& r : sl.obs) {
    s.fields.push_back(r->f);
    s.first_comments.emplace_back(r->first_comment.trimmed());
    std::vector<std::string> c;
    for (const auto& t : r->comments) c.emplace_back(t.view());
    s.comments.push_back(c);
    std::string loc;
    if (r->observatory) {
      const auto& o = *r->observatory;
      loc = o.code + "|" + o.system + "|" + o.coord_text[0] + "|" + o.coord_text[1] + "|" +
            o.coord_text[2] + "|" + o.name + "|" + std::to_string(o.x);
    }
    s.locations.push_back(loc);
  }
  s.header = {std::string(sl.version.view()), std::string(sl.cmod_str.view()),
              std::string(sl.cmod_soln.view()), std::string(sl.obsgen_str.view())};
  for (int i = 0; i < sl.num_header; ++i) s.header.emplace_back(sl.header_comment[std::size_t(i)].view());
  return s;
}

void expect_same(const Snapshot& a, const Snapshot& b) {
  ASSERT_EQ(a.fields.size(), b.fields.size());
  for (std::size_t i = 0; i < a.fields.size(); ++i) {
    SCOPED_TRACE("observation " + std::to_string(i + 1));
    EXPECT_TRUE(a.fields[i] == b.fields[i]);
    EXPECT_EQ(a.first_comments[i], b.first_comments[i]);
    EXPECT_EQ(a.comments[i], b.comments[i]);
    EXPECT_EQ(a.locations[i], b.locations[i]);
  }
  EXPECT_EQ(a.header, b.header);
}

// A roving location line (version 1.1 form) and a satellite one.
std::string rov_line() {
  return Line().at(1, "c").at(3, "ROV").at(7, "247").at(11, "10.5").at(27, "-20.25").at(43, "1200")
      .at(59, "Field site").str();
}
std::string sat_line() {
  return Line().at(1, "c").at(3, "SKM").at(7, "250").at(11, "-6490.4555").at(27, "2183.2275")
      .at(43, "914.7962").at(59, " 0.0000000").at(70, "Hubble").str();
}

class ObsFile : public ObsTest {
 protected:
  // Read a file, write it, read the written file into slot 2: both reads
  // must hold the same records.
  void round_trip(const std::vector<std::string>& lines) {
    obs_set_max_files(2);
    ASSERT_EQ(read_lines(lines), 0) << obs_message();
    const Snapshot first = snapshot(1);
    int status = -1;
    obs_write(path("out.obs"), status, 1, "unknown", false);
    ASSERT_EQ(status, 0) << obs_message();
    obs_ini(path("out.obs"), status, 2, kJedRef);
    ASSERT_EQ(status, 0) << obs_message();
    expect_same(first, snapshot(2));
  }
};

TEST_F(ObsFile, NarrowRoundTripKeepsRecordsCommentsHeadersAndLocations) {
  const Line a = Line(obs_test::optical_narrow()).at(3, "20040315.10789");
  const Line b = Line(obs_test::optical_narrow()).at(3, "20040317.5    ").at(117, "! remark");
  const Line c = Line(obs_test::optical_narrow()).at(3, "20040316.25   ").at(80, "       ")
                     .at(87, "   ").at(103, "*");
  const Line v = Line(obs_test::optical_narrow()).at(2, "V").at(3, "20040318.0    ").at(19, "247");
  const Line s = Line(obs_test::optical_narrow()).at(2, "S").at(3, "20040314.0    ").at(19, "250");
  const std::vector<std::string> lines = {
      "! a comment before the first record is dropped",
      "$ VERSION = 1.1",
      "$ OBSGEN = simulated by hand",
      "$ CMOD = model 7",
      "$ SOLN = solution 3",
      "$ first free comment",
      "$   second free comment",
      "",
      a.str(),
      "! note on a",
      "   ! indented note on a",
      "",
      "$ a dollar line after the first record is a comment",
      b.str(),
      c.str(),
      obs_test::radar_narrow().str(),
      v.str(),
      rov_line(),
      "! note on v",
      s.str(),
      sat_line(),
  };
  round_trip(lines);
  // The written records are the lines read, latest first, after the header
  // and the two legend lines.
  const auto out = obs_test::lines_of(path("out.obs"));
  const std::vector<std::string> want = {
      "$ VERSION = 1.1",
      "$ OBSGEN = simulated by hand",
      "$ CMOD = model 7",
      "$ SOLN = solution 3",
      "$ first free comment",
      "$ second free comment",
      "!PYYYYMMDD HHMMSS LLLTTT rrrrrr RRRRRRR SSSSSW DDDDDDDDDDDDD C FFFFFFFFFFFFF                  "
      "  ffffff MMMMMMMMMMMM",
      "!oYYYYMMDD.DDDDDD LLL cn rrrrrr RRRRRR RRRRRR SSSSWSSSSW FHHMMSS.SSSGddmmss.ssATMMMMMOSSSWrrr"
      "rr ffffff*MMMMMMMMMMMM",
      v.str(),
      rov_line(),
      "! note on v",
      b.str(),
      c.str(),
      a.str(),
      "! note on a",
      "   ! indented note on a",
      "$ a dollar line after the first record is a comment",
      s.str(),
      sat_line(),
      obs_test::radar_narrow().str(),
  };
  EXPECT_EQ(out, want);
  EXPECT_EQ(num_obs(2), 6);
}

TEST_F(ObsFile, WideRoundTripIncludingBlankLastColumns) {
  // A wide record whose columns 116-127 are blank: its text is only 115
  // columns long, so the writer must keep it at 127 columns.
  const Line blank_tail = Line(obs_test::optical_wide()).at(116, "            ").at(3, "20040320.1234567891");
  const std::vector<std::string> lines = {
      "$ VERSION = 1.1",
      obs_test::optical_wide().str(),
      blank_tail.raw().substr(0, 127),
      "! note",
      obs_test::radar_narrow().str(),
      Line(obs_test::optical_wide()).at(3, "20040319.0000000001").at(128, "!inline").str(),
  };
  round_trip(lines);
  // With the slot high precision every record is wide, radar included.
  const auto out = obs_test::lines_of(path("out.obs"));
  ASSERT_GE(out.size(), 8u);
  EXPECT_EQ(out[1].size(), 127u) << "wide legend";
  for (std::size_t i = 3; i < out.size(); ++i) {
    if (out[i][0] != '!') {
      EXPECT_GE(out[i].size(), 127u) << out[i];
    }
  }
}

TEST_F(ObsFile, LoadedObservationsReadBack) {
  // The orbit fit writes what it loaded: high precision, blank last columns.
  obs_set_max_files(2);
  int obs_no = 0, status = -1;
  for (int i = 0; i < 3; ++i) {
    obs_load(' ', 'C', "123", 1500.25 + i, obs_no, status, 1.0 + 0.1 * i, 0.5, -0.3, 0.75, 1,
             kJedRef);
    ASSERT_EQ(status, 0) << obs_message();
  }
  obs_put(2, status, 1, {.mag_reject = ' ', .magnitude = " 18.50V", .mag_sigma = 0.3});
  ASSERT_EQ(status, 0) << obs_message();
  obs_sort(status);
  const Snapshot loaded = snapshot(1);
  obs_write(path("fit.obs"), status, 1, "unknown", false);
  ASSERT_EQ(status, 0) << obs_message();
  obs_ini(path("fit.obs"), status, 2, kJedRef);
  ASSERT_EQ(status, 0) << obs_message();
  Snapshot back = snapshot(2);
  // Reading recomputes the time from its text: equal to the loaded one
  // within the text's 1e-10 day.
  for (std::size_t i = 0; i < back.fields.size(); ++i) {
    EXPECT_NEAR(back.fields[i].time_utc, loaded.fields[i].time_utc, 1e-9);
    back.fields[i].time_utc = loaded.fields[i].time_utc;
  }
  back.header[0] = loaded.header[0];  // the written version "1.1"
  expect_same(loaded, back);
}

TEST_F(ObsFile, LayoutChosenByLength) {
  const Line narrow = obs_test::optical_narrow();
  struct Case {
    const char* name;
    std::string line;
    bool wide;
    const char* comment;
  } cases[] = {
      {"remark from column 117", Line(narrow).at(117, "! far").str(), false, " ! far"},
      {"remark from column 116", Line(narrow).at(116, "!x").str(), false, "!x"},
      {"'!' inside the fixed columns", Line(narrow).at(100, "!").at(117, "! far").str(), true, ""},
      {"wide record", obs_test::optical_wide().str(), true, ""},
      {"wide record, remark at 128", Line(obs_test::optical_wide()).at(128, "!r").str(), true, "!r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    obs_reset();
    obscode_reset();
    const int status = read_lines({c.line});
    if (std::string(c.name) == "'!' inside the fixed columns") {
      // Read wide, the narrow record no longer validates.
      EXPECT_NE(status, 0);
      continue;
    }
    ASSERT_EQ(status, 0) << obs_message();
    const ObsRecord& r = *obs_state().slot[0].obs[0];
    EXPECT_EQ(r.f.time_string.trimmed().size() > 15, c.wide);
    EXPECT_EQ(r.first_comment.trimmed(), c.comment);
  }
}

// A text that ends by column 115 but reaches column 127, with blanks or a
// remark, is narrow when its observatory code stands in the narrow columns
// and wide when those columns hold the end of a wide time text or blanks:
// padding or a remark never changes how a narrow record reads, and a wide
// record written with blank last columns reads back wide.
TEST_F(ObsFile, PaddedOrRemarkedRecordsKeepTheirLayout) {
  auto padded = [&](const Line& l, std::size_t to) {
    std::string t = l.str();
    t.resize(std::max(t.size(), to), ' ');
    return t;
  };
  const Line narrow = obs_test::optical_narrow();
  const Line radar = obs_test::radar_narrow();
  const Line wide_blank_tail = Line(obs_test::optical_wide()).at(116, "            ");
  // Standard precision in the wide layout, as a high-precision file writes it.
  const Line wide_standard = Line(obs_test::optical_wide())
                                 .at(3, "20040315.10789     ").at(53, "0.50 ").at(59, "0.50 ")
                                 .at(67, "040608.08   ").at(79, "+165504.6   ").at(116, "            ");
  const Line radar_wide = Line().at(1, " R").at(3, "19801113 215400").at(23, "251").at(26, "251")
                              .at(45, "2.0").at(52, "1144100.0").at(66, "C").at(68, "2380.0");
  struct Case {
    const char* name;
    std::string line;
    const char* code;     // as read from the layout chosen
    const char* text;     // ra_text, or the radar observable
    const char* comment;  // the inline comment as read
  } cases[] = {
      {"narrow padded to 127", padded(narrow, 127), "123", "040608.08", ""},
      {"narrow padded to 140", padded(narrow, 140), "123", "040608.08", ""},
      {"narrow, remark at 128", padded(narrow, 127) + "!r", "123", "040608.08", "            !r"},
      {"narrow radar padded to 127", padded(radar, 127), "251", "1144100.0", ""},
      {"wide, blank last columns, 127 columns", padded(wide_blank_tail, 127), "123", "040608.08123", ""},
      {"wide, blank last columns, remark at 128", padded(wide_blank_tail, 127) + "!r", "123",
       "040608.08123", "!r"},
      {"wide, blank last columns, remark at 131", padded(wide_blank_tail, 127) + "   !r", "123",
       "040608.08123", "   !r"},
      {"wide standard precision, 127 columns", padded(wide_standard, 127), "123", "040608.08", ""},
      {"wide radar, 127 columns", padded(radar_wide, 127), "251", "1144100.0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    obs_reset();
    obscode_reset();
    const int status = read_lines({c.line});
    EXPECT_EQ(status, 0) << obs_message();
    if (status != 0) continue;
    const ObsRecord& r = *obs_state().slot[0].obs[0];
    EXPECT_EQ(r.f.obs_code.view(), c.code);
    EXPECT_EQ(r.f.radar ? r.f.rad.observable.trimmed() : r.f.opt.ra_text.trimmed(), c.text);
    EXPECT_EQ(r.first_comment.trimmed(), c.comment);
  }
}

TEST_F(ObsFile, CarriageReturnsAreStripped) {
  const std::string unix_text = obs_test::optical_narrow().str() + "\n! note\n" +
                                Line(obs_test::optical_narrow()).at(3, "20040316.0    ").str() +
                                "\n";
  std::string dos_text;
  for (char ch : unix_text) {
    if (ch == '\n') dos_text += '\r';
    dos_text += ch;
  }
  obs_set_max_files(2);
  obs_test::write_file(path("unix.obs"), unix_text);
  obs_test::write_file(path("dos.obs"), dos_text);
  int status = -1;
  obs_ini(path("unix.obs"), status, 1, kJedRef);
  ASSERT_EQ(status, 0) << obs_message();
  obs_ini(path("dos.obs"), status, 2, kJedRef);
  ASSERT_EQ(status, 0) << obs_message();
  expect_same(snapshot(1), snapshot(2));
}

TEST_F(ObsFile, ReadErrorInTheMiddleIsReported) {
  // A stream that delivers two records and then fails, as a failing disk or
  // a dropped network file system would.
  struct Source {
    std::string text;
    std::size_t pos = 0;
  } src{obs_test::optical_narrow().str() + "\n! note\n" +
            Line(obs_test::optical_narrow()).at(3, "20040316.0    ").str() + "\n",
        0};
  cookie_io_functions_t io{};
  io.read = [](void* c, char* buf, size_t size) -> ssize_t {
    auto* s = static_cast<Source*>(c);
    if (s->pos >= s->text.size()) {
      errno = EIO;
      return -1;
    }
    const std::size_t n = std::min(size, s->text.size() - s->pos);
    std::memcpy(buf, s->text.data() + s->pos, n);
    s->pos += n;
    return ssize_t(n);
  };
  int status = -1;
  obs_ini("", status, 1, kJedRef);  // create the store
  obs_clear(status);
  obs_reset();
  obscode_reset();
  obs_ini(path("missing-but-created"), status);  // status 3; the store exists now
  ASSERT_EQ(status, 3);
  std::FILE* f = fopencookie(&src, "r", io);
  ASSERT_NE(f, nullptr);
  obs_detail::read_observation_file(f, "flaky.obs", 1, status);
  std::fclose(f);
  EXPECT_EQ(status, 30);
  EXPECT_EQ(obs_message(),
            "obs_ini(30): iostat=5 Read error after line 3 of file 'flaky.obs'.\n flaky.obs: Input/output error");
  EXPECT_FALSE(obs_state().slot[0].ini);
  EXPECT_EQ(num_obs(1), 0);
}

TEST_F(ObsFile, ReadFailures) {
  const std::string rec = obs_test::optical_narrow().str();
  const std::string v = Line(obs_test::optical_narrow()).at(2, "V").at(19, "247").str();
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int code;
    const char* message;     // start of the message
    const char* detail = "";  // the line after the file's name: the value refused
  } cases[] = {
      {"no record", {"$ VERSION = 1.1", "! only comments", ""}, 4, "obs_ini(4): iostat=-1 No data found in '"},
      {"empty file", {}, 4, "obs_ini(4)"},
      {"version 2.0", {"$ VERSION = 2.0", rec}, 5,
       "obs_ini(5):  The obs_manager does not support obs file format version 2.0"},
      {"six free comments", {"$ 1", "$ 2", "$ 3", "$ 4", "$ 5", "$ 6", rec}, 6,
       "obs_ini(6): More than 5free form header comments in '"},
      {"roving record at the end", {rec, v}, 14, "obs_ini(14): iostat=-1 Premature EOF in '"},
      {"location line without c", {v, "x ROV 247 1 2 3"}, 15,
       "obs_ini(15): iostat=0 Bad format for SAT/ROV coordinates. Line 2 of file '"},
      // The observatory table's sentence, then the line and file.
      {"unknown coordinate system", {v, "c XYZ 247 1 2 3"}, 105, ""},
      {"coordinate not a number", {v, "c ROV 247 abc"}, 106, ""},
      {"roving latitude 247",
       {v, Line().at(1, "c").at(3, "ROV").at(7, "247").at(11, "10.5").at(27, "247.0").at(43, "1200").str()}, 106,
       " obs_ini( 106 ): iostat= 5010 Bad format for SAT/ROV coordinates. Expecting numeric, found "
       "'10.5 Line 2 of file '",
       "\n latitude '247.0' is outside [-90, 90] degrees."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    obs_reset();
    obscode_reset();
    EXPECT_EQ(read_lines(c.lines), c.code) << obs_message();
    const std::string msg(obs_message());
    EXPECT_EQ(msg.rfind(c.message, 0), 0u) << msg;
    if (c.code >= 105) {
      const std::string tail = " Line 2 of file '" + path("in.obs") + "'." + c.detail;
      EXPECT_EQ(msg.substr(msg.size() - std::min(msg.size(), tail.size())), tail) << msg;
    }
    EXPECT_FALSE(obs_state().slot[0].ini);
  }
  obs_reset();
  obscode_reset();
  int status = -1;
  obs_ini(path("nowhere.obs"), status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(obs_message(),
            "obs_ini(3): iostat=2 Could not open file '" + path("nowhere.obs") + "'.\n " + path("nowhere.obs") +
                ": No such file or directory");
  obs_ini("", status, 2);
  EXPECT_EQ(status, 1);
  obs_ini("", status, 1);
  obs_ini("", status, 1);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(obs_message(), "obs_ini(2): File no. 1 of 1 is already initialized.");
}

TEST_F(ObsFile, VersionsAndWarnings) {
  const std::string dir = dir_;
  const auto r = testsupport::run_in_child([this] {
    const std::string v = Line(obs_test::optical_narrow()).at(2, "V").at(19, "123").str();
    // Version 1.0: location coordinates in 11 columns, name from column 47.
    const std::string old_loc = Line().at(1, "c").at(3, "ROV").at(7, "247").at(11, "10.5")
                                    .at(23, "-20.25").at(35, "1200").at(47, "Old site").str();
    const int st = read_lines({"$ VERSION = 1.0", v, old_loc, obs_test::optical_narrow().at(19, "ZZZ").str()});
    std::printf("status %d\n", st);
    ObservatoryRecord o;
    int s2 = -1;
    for (int i = 1; i <= num_obs(1); ++i) {
      obs_get_observatory(i, o, s2);
      if (s2 == 0) std::printf("[%s][%s][%.8s]\n", o.coord_text[1].c_str(), o.system.c_str(), o.name.c_str());
    }
    obs_reset();
    obscode_reset();
    std::printf("blank version %d\n", read_lines({"$ VERSION =", obs_test::optical_narrow().str()}));
  });
  const std::string file = dir + "/in.obs";
  EXPECT_EQ(r.out,
            " *** WARNING: Parsing old obs file format version 1.0. Current version is 1.1.\n"
            " OBS_INI WARNING: Observatory code '123' is incorrect for roving observatory at line 2 "
            "of file '" + file + "'.\n"
            " OBS_INI WARNING: Observatory code 'ZZZ' unknown at line 4 of file '" + file + "'.\n"
            "status 0\n"
            "[-20.25         ][ROV][Old site]\n"
            "blank version 0\n");
}

// A line longer than 150 characters is read as its first 150. Text after
// column 150 is reported: the first such line at once, the count of them at
// the end of the file; blanks after it lose nothing and are not reported.
TEST_F(ObsFile, LongLinesAreCutAndReported) {
  const std::string file = dir_ + "/in.obs";
  const auto r = testsupport::run_in_child([this] {
    const std::string remark =
        Line(obs_test::optical_narrow()).at(116, "! remark").at(151, "cut text").str();
    const std::string blank_tail =
        Line(obs_test::optical_narrow()).at(3, "20040316.1    ").str() + std::string(100000, ' ');
    const std::string far_text =
        Line(obs_test::optical_narrow()).at(3, "20040317.1    ").at(151, std::string(1000, 'y')).str();
    const int st = read_lines({"$ VERSION = 1.1", remark, "! " + std::string(1 << 20, 'x'),
                               blank_tail, far_text});
    std::printf("status %d count %d\n", st, num_obs(1));
    if (st != 0) return;
    const auto& obs = obs_state().slot[0].obs;
    std::printf("[%s] [%s] %zu\n", std::string(obs[2]->first_comment.trimmed()).c_str(),
                std::string(obs[0]->first_comment.trimmed()).c_str(), obs[2]->comments.size());
  });
  EXPECT_EQ(r.out,
            " OBS_INI WARNING: Line 2 of file '" + file +
                "' is longer than 150 characters: the text after column 150 is ignored.\n"
                " OBS_INI WARNING: 3 lines of file '" + file +
                "' are longer than 150 characters, the first at line 2: the text after column 150 "
                "is ignored.\n"
                "status 0 count 3\n"
                "[! remark] [] 1\n");
}

// A comment line of 32 MB is skipped without being held: the reader's
// memory does not grow with it.
TEST_F(ObsFile, EndlessLineIsNotHeldInMemory) {
  const auto r = testsupport::run_in_child([this] {
    struct Source {
      std::size_t long_size = std::size_t(32) << 20;  // characters of the long line
      std::string tail;
      std::size_t pos = 0;
    } src;
    src.tail = "\n" + obs_test::optical_narrow().str() + "\n";
    cookie_io_functions_t io{};
    io.read = [](void* c, char* buf, size_t size) -> ssize_t {
      auto* s = static_cast<Source*>(c);
      std::size_t n = 0;
      while (n < size && s->pos < s->long_size + s->tail.size()) {
        if (s->pos < s->long_size) {
          const std::size_t k = std::min(size - n, s->long_size - s->pos);
          std::memset(buf + n, 'x', k);
          if (s->pos == 0) buf[n] = '!';
          n += k;
          s->pos += k;
        } else {
          buf[n++] = s->tail[s->pos++ - s->long_size];
        }
      }
      return ssize_t(n);
    };
    int status = -1;
    obs_ini(path("missing.obs"), status);  // creates the store: status 3
    struct rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    std::FILE* f = fopencookie(&src, "r", io);
    obs_detail::read_observation_file(f, "long.obs", 1, status);
    std::fclose(f);
    getrusage(RUSAGE_SELF, &after);
    std::fprintf(stderr, "status %d count %d growth below 16 MB %d\n", status, num_obs(1),
                 int(after.ru_maxrss - before.ru_maxrss < 16 * 1024));
  });
  EXPECT_EQ(r.err, "status 0 count 1 growth below 16 MB 1\n");
}

// Memory that runs out while a file is read is a status with the line and
// file (allocate_obs 1, obs_ini 13 or 16), never a crash; the slot is left
// empty.
TEST_F(ObsFile, MemoryThatRunsOutWhileReadingIsAStatus) {
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << testsupport::kNoMemoryLimitUnderSanitizer;
  std::string text;
  const std::string record = obs_test::optical_narrow().str();
  for (int k = 0; k < 20000; ++k) text += record + "\n! remark " + std::to_string(k) + "\n";
  obs_test::write_file(path("big.obs"), text);
  const std::string name = path("big.obs");
  constexpr std::size_t kLimit = 2u << 20;  // bytes of growth allowed: far less than the file needs
  const auto r = testsupport::run_with_memory_limit(kLimit, [&] {
    int status = -1;
    obs_ini(name, status);
    std::printf("%d %d\n%s", status, num_obs(1), std::string(obs_message()).c_str());
  });
  EXPECT_EQ(r.signal, 0) << r.err;
  int status = -1, count = -1;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d", &status, &count), 2) << r.out << r.err;
  EXPECT_TRUE(status == 1 || status == 13 || status == 16) << r.out;
  EXPECT_EQ(count, 0);
  EXPECT_NE(r.out.find(" Memory allocation failure"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" of file '" + name + "'."), std::string::npos) << r.out;
}

// A file that never ends (/dev/zero under the observation file's name) stops
// at the file bound with a message, nothing read.
TEST_F(ObsFile, EndlessStreamStopsAtTheBound) {
  std::filesystem::create_symlink("/dev/zero", path("zero.obs"));
  const auto r = testsupport::run_in_child([this] {
    int status = -1;
    obs_ini(path("zero.obs"), status);
    std::printf("status %d count %d\n", status, num_obs(1));
  });
  EXPECT_EQ(r.out.substr(r.out.rfind("status")), "status 4 count 0\n") << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("more than 1073741824 bytes of file"), std::string::npos) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("not an observation file."), std::string::npos) << r.out << r.err;
}

TEST_F(ObsFile, RereadAfterClear) {
  const std::vector<std::string> lines = {"$ VERSION = 1.1", "$ one", "$ two", "$ three",
                                          obs_test::optical_narrow().str()};
  ASSERT_EQ(read_lines(lines), 0) << obs_message();
  int status = -1;
  obs_clear(status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(read_lines(lines), 0) << obs_message();
  EXPECT_EQ(obs_state().slot[0].num_header, 3);
}

TEST_F(ObsFile, WritingPrecisionBackupAndFailures) {
  const std::vector<std::string> lines = {obs_test::optical_narrow().str(),
                                          obs_test::optical_wide().at(3, "20040316.1234567891").str(),
                                          obs_test::radar_narrow().str()};
  ASSERT_EQ(read_lines(lines), 0) << obs_message();
  int status = -1;
  // The high-precision argument false: only the high-precision optical
  // record is wide; the legends are narrow.
  obs_write(path("mixed.obs"), status, 1, "unknown", false, false);
  ASSERT_EQ(status, 0) << obs_message();
  auto out = obs_test::lines_of(path("mixed.obs"));
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[2].size(), 115u);
  EXPECT_EQ(out[3].size(), 127u) << "high precision";
  EXPECT_LE(out[4].size(), 115u);
  EXPECT_LE(out[5].size(), 115u);
  // A second write keeps the first as the backup copy.
  const std::string before = obs_test::slurp(path("mixed.obs"));
  obs_write(path("mixed.obs"), status);
  ASSERT_EQ(status, 0) << obs_message();
  EXPECT_EQ(obs_test::slurp(path("mixed.obs.bak")), before);
  out = obs_test::lines_of(path("mixed.obs"));
  for (std::size_t i = 3; i < out.size(); ++i) EXPECT_GE(out[i].size(), 127u) << out[i];
  // Open statuses and a full device.
  obs_write(path("mixed.obs"), status, 1, "new", false);
  EXPECT_EQ(status, 5);
  obs_write(path("mixed.obs"), status, 1, "new", true);
  EXPECT_EQ(status, 2);
  obs_write(path("absent.obs"), status, 1, "old", false);
  EXPECT_EQ(status, 5);
  obs_write("/dev/full", status, 1, "unknown", false);
  EXPECT_EQ(status, 6);
  EXPECT_EQ(obs_message(),
            "obs_write (6): iostat=28 Could not write on file '/dev/full'.\n /dev/full: No space left on device");
  std::remove(path("mixed.obs.bak").c_str());
  obs_write(path("mixed.obs"), status, 1, "unknown", false);
  EXPECT_FALSE(std::filesystem::exists(path("mixed.obs.bak")));
  // An empty slot is refused.
  obs_reset();
  obscode_reset();
  obs_ini("", status);
  obs_write(path("e.obs"), status);
  EXPECT_EQ(status, 3);
}

// Another user who may write the folder swaps the private folder through
// which a replacing write passes for a link to a folder of theirs: the write
// fails naming the folder, the file and the other folder stay as they were.
std::string swap_to;  // the folder the link names
void swap_for_link(const char* step, const std::string& folder) {
  if (std::string(step) != "made") return;
  std::filesystem::rename(folder, folder + ".moved");
  std::filesystem::create_directory_symlink(swap_to, folder);
}

TEST_F(ObsFile, ReplacingWriteThroughASwappedFolderFailsNamingIt) {
  ASSERT_EQ(read_lines({obs_test::optical_narrow().str()}), 0) << obs_message();
  int status = -1;
  obs_write(path("k.obs"), status, 1, "unknown", false, false);
  ASSERT_EQ(status, 0) << obs_message();
  const std::string before = obs_test::slurp(path("k.obs"));
  swap_to = path("other");
  std::filesystem::create_directory(swap_to);
  std::ofstream(swap_to + "/partial") << "theirs\n";
  // Through an unnamed temporary the folder is made when the file replaces
  // the earlier one; without unnamed files, when the write starts.
  const struct {
    bool unnamed;
    int status;
  } cases[] = {{true, 6}, {false, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unnamed ? "unnamed temporary" : "private folder");
    outfile_use_unnamed(c.unnamed);
    outfile_step_hook(swap_for_link);
    obs_write(path("k.obs"), status, 1, "unknown", false, false);
    outfile_step_hook(nullptr);
    outfile_use_unnamed(true);
    EXPECT_EQ(status, c.status) << obs_message();
    EXPECT_NE(obs_message().find("is no longer this run's own"), std::string::npos) << obs_message();
    EXPECT_EQ(obs_message().find("Input/output error"), std::string::npos) << obs_message();
    EXPECT_EQ(obs_test::slurp(path("k.obs")), before);
    EXPECT_EQ(obs_test::slurp(swap_to + "/partial"), "theirs\n");
    EXPECT_EQ(testsupport::entries(swap_to), std::vector<std::string>{"partial"});
  }
}

// A record whose texts do not fit the narrow columns is written wide also
// in a slot without high precision, so a write and a re-read lose nothing:
// a radar time with decimals of seconds, a residual of seven characters.
TEST_F(ObsFile, RecordsThatNeedTheWideLayoutAreWrittenWide) {
  const Line radar_ms = Line().at(1, " R").at(3, "19801113 215400.123").at(23, "251").at(26, "251")
                            .at(45, "2.0").at(52, "1144100.0").at(66, "C").at(68, "2380.0")
                            .at(116, "RADAR-1");
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    ObsPut put;       // applied to observation 1 before the write
    std::size_t row;  // record line of the written file that must be wide
  } cases[] = {
      {"radar times, milliseconds",
       {"$ VERSION = 1.1", radar_ms.str(), obs_test::radar_narrow().str()}, {}, 3},
      {"seven-character residual of a narrow record",
       {"$ VERSION = 1.1", obs_test::optical_narrow().str()}, {.ra_resid_text = "-1.2345"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    obs_reset();
    obscode_reset();
    filenames_reset();  // the file read back by the case before is no input of this one
    obs_set_max_files(2);
    ASSERT_EQ(read_lines(c.lines), 0) << obs_message();
    int status = -1;
    obs_put(1, status, 1, c.put);
    ASSERT_EQ(status, 0) << obs_message();
    ASSERT_FALSE(obs_state().slot[0].hp) << "the slot has no high precision";
    const Snapshot first = snapshot(1);
    obs_write(path("out.obs"), status, 1, "unknown", false);
    ASSERT_EQ(status, 0) << obs_message();
    const auto out = obs_test::lines_of(path("out.obs"));
    ASSERT_GT(out.size(), c.row);
    EXPECT_EQ(out[1].size(), 115u) << "narrow legends";
    EXPECT_GE(out[c.row].size(), 127u) << out[c.row];
    obs_ini(path("out.obs"), status, 2, kJedRef);
    ASSERT_EQ(status, 0) << obs_message();
    expect_same(first, snapshot(2));
  }
}

TEST_F(ObsFile, RecordLineWithoutResiduals) {
  const Line rec = Line(obs_test::optical_narrow()).at(26, "  1.50").at(33, " 0.120").at(40, "-0.340")
                       .at(91, " 0.10");
  ASSERT_EQ(read_lines({rec.str()}), 0) << obs_message();
  std::string line;
  int status = -1;
  obs_wrt_rec(1, 1, line, status);
  EXPECT_EQ(line, rec.str());
  obs_wrt_rec(1, 1, line, status, false, true);
  EXPECT_EQ(line, obs_test::optical_narrow().str());
  obs_wrt_rec(1, 1, line, status, true);
  EXPECT_EQ(line.substr(2, 19), "20040315.10789     ") << "hp: the wide layout";
  obs_wrt_rec(2, 1, line, status);
  EXPECT_EQ(status, 4);
}

TEST(ObsIsComment, Lines) {
  EXPECT_TRUE(is_comment(""));
  EXPECT_TRUE(is_comment("    "));
  EXPECT_TRUE(is_comment("  ! x"));
  EXPECT_TRUE(is_comment("$ x"));
  EXPECT_FALSE(is_comment(" C2004"));
  EXPECT_FALSE(is_comment("c ROV"));
}

}  // namespace
