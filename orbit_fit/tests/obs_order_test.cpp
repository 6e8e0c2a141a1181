// Tests of store order, the fit epoch, comment lines and the residual
// write-back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matvec_util_mod.hpp"
#include "obs_test_support.hpp"

using obs_test::Line;
using obs_test::ObsTest;

namespace {

constexpr double kJedRef = 2450000.5;

class ObsOrder : public ObsTest {
 protected:
  // Observations at the given days of March 2004 (optical "C", or the type
  // given), each tagged in field_m with its position in the file.
  void read_days(const std::vector<std::string>& days, const std::vector<char>& types = {}) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < days.size(); ++i) {
      Line l = obs_test::optical_narrow();
      l.at(3, "200403" + days[i]).at(104, ObsText<12>("tag" + std::to_string(i + 1)).view());
      if (!types.empty()) l.at(2, std::string(1, types[i]));
      lines.push_back(l.str());
      if (!types.empty() && types[i] == 'S') lines.push_back(sat_location(days[i] == "11.0" ? "1.5" : "0.0"));
    }
    ASSERT_EQ(read_lines(lines), 0) << obs_message();
  }
  static std::string sat_location(const std::string& delay) {
    return Line().at(1, "c").at(3, "SAU").at(7, "500").at(11, "0.0001").at(27, "0.0").at(43, "0.0")
        .at(59, delay).at(70, "Sat").str();
  }
  std::vector<std::string> tags() {
    std::vector<std::string> t;
    for (const auto& r : obs_state().slot[0].obs) t.emplace_back(r->f.field_m.trimmed());
    return t;
  }
};

TEST_F(ObsOrder, LatestFirst) {
  read_days({"10.0", "12.0", "11.0"});
  EXPECT_EQ(tags(), (std::vector<std::string>{"tag2", "tag3", "tag1"}));
  // A satellite observation at day 11 delayed by 1.5 days sorts before day 12.
  obs_reset();
  obscode_reset();
  read_days({"10.0", "12.0", "11.0"}, {'C', 'C', 'S'});
  EXPECT_EQ(tags(), (std::vector<std::string>{"tag3", "tag2", "tag1"}));
}

TEST_F(ObsOrder, TiesFollowTheHeapIndexSort) {
  // Equal times in a scrambled order: the store order must be the one the
  // index sort gives for the keys (minus the times) in file order.
  const std::vector<std::string> days = {"15.5", "15.5", "16.0", "15.5", "14.0", "15.5",
                                         "16.0", "15.5", "14.0", "15.5", "16.0"};
  std::vector<double> key;
  for (const auto& d : days) key.push_back(-std::stod(d));
  const std::vector<int> index = indexx(key);
  // The reading sorts once; the order of the file is what it sorts.
  read_days(days);
  std::vector<std::string> want;
  for (int i : index) want.push_back("tag" + std::to_string(i + 1));
  EXPECT_EQ(tags(), want);
  // Sorting again sorts the store order.
  std::vector<std::string> before = tags();
  std::vector<double> key2;
  for (const auto& t : before) key2.push_back(-std::stod(days[std::size_t(std::stoi(t.substr(3)) - 1)]));
  const std::vector<int> index2 = indexx(key2);
  int status = -1;
  obs_sort(status);
  ASSERT_EQ(status, 0);
  std::vector<std::string> want2;
  for (int i : index2) want2.push_back(before[std::size_t(i)]);
  EXPECT_EQ(tags(), want2);
}

TEST_F(ObsOrder, EmptySlotIsRefused) {
  int status = -1;
  obs_ini("", status, 1, kJedRef);
  obs_sort(status);
  EXPECT_EQ(status, 3);
  double epoch = 5;
  obs_epoch(epoch, status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(epoch, 5);
}

TEST_F(ObsOrder, EpochIsTheWeightedMeanDay) {
  // Days 100.2 (sigmas 1, 1) and 101.0 (sigmas 2, 2) from the reference
  // epoch: weights 0.5 and 0.125, mean 100.36, epoch 100. A radar
  // observation takes no part.
  int status = -1, obs_no = 0;
  obs_load(' ', 'C', "123", 100.2, obs_no, status, 1.0, 1.0, 0.1, 1.0, 1, kJedRef);
  obs_load(' ', 'C', "123", 101.0, obs_no, status, 1.0, 2.0, 0.1, 2.0, 1, kJedRef);
  ASSERT_EQ(status, 0) << obs_message();
  obs_put(3, status, 1,
          {.reject = ' ', .obs_type = 'R', .obs_code = "251", .field_m = "",
           .time_string = "19980101 000000", .field_f = "", .obs_code_trx = "251", .bounce_pt = 'C',
           .observable = "1.0", .freq = "2380.0", .sigma = 1.0, .sigma_flag = ' '});
  ASSERT_EQ(status, 0) << obs_message();
  obs_sort(status);
  double epoch = 0;
  int split = 0;
  obs_epoch(epoch, status, 1, 1, &split);
  ASSERT_EQ(status, 0) << obs_message();
  EXPECT_EQ(epoch, 100.0);
  EXPECT_EQ(split, 1) << "latest first: the first observation is later";
  epoch = 1000.0;  // after the radar observation of 1998 (day 814)
  obs_epoch(epoch, status, 0, 1, &split);
  EXPECT_EQ(epoch, 1000.0);
  EXPECT_EQ(split, 4) << "every observation at or before the epoch";
}

TEST_F(ObsOrder, EpochWithoutWeightsIsRefused) {
  const Line l = Line(obs_test::optical_narrow()).at(1, "#").at(47, "    ").at(52, "    ");
  ASSERT_EQ(read_lines({l.str()}), 0) << obs_message();
  double epoch = 7;
  int status = -1;
  obs_epoch(epoch, status);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(epoch, 7);
}

TEST_F(ObsOrder, Comments) {
  ASSERT_EQ(read_lines({obs_test::optical_narrow().str(), "! first"}), 0);
  int n = -1, status = -1;
  obs_n_comment(1, n, status);
  EXPECT_EQ(n, 1);
  struct Case {
    const char* name;
    std::string text;
    std::optional<int> i;
    int code;
    int at;             // comment to read back
    const char* stored;
  } cases[] = {
      {"plain text gets a mark", "plain words", {}, 0, 2, "! plain words"},
      {"a comment line is kept, leading blanks too", "   ! as is", 3, 0, 3, "   ! as is"},
      {"replace the first", "$ replaced", 1, 0, 1, "$ replaced"},
      {"beyond n + 1", "! x", 5, 3, 0, ""},
      {"blank", "   ", {}, 1, 0, ""},
      {"below 1", "! x", 0, 4, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    obs_put_comment(1, c.text, status, c.i);
    EXPECT_EQ(status, c.code) << obs_message();
    if (c.at > 0) {
      ObsText<130> t;
      obs_get_comment(1, c.at, t, status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(t.trimmed(), c.stored);
    }
  }
  obs_n_comment(1, n, status);
  EXPECT_EQ(n, 3);
  ObsText<130> t;
  obs_get_comment(1, 0, t, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(obs_message(), "obs_get_comment(1): You have requested comment 0 of 3 comments from obs no. 1.");
}

TEST_F(ObsOrder, ResidualWriteBack) {
  const Line with_resid = Line(obs_test::optical_narrow()).at(26, "  1.50").at(33, " 0.120");
  ASSERT_EQ(read_lines({with_resid.str(), Line(with_resid).at(3, "20040316.0    ").str()}), 0);
  const ObsSlot& sl = obs_state().slot[0];
  ASSERT_TRUE(sl.complete);
  // The first write-back blanks every residual of the slot.
  int status = -1;
  put_resid(1, status, 1, {.ra_resid = 0.5, .reject = 'D'});
  ASSERT_EQ(status, 0) << obs_message();
  EXPECT_FALSE(sl.complete);
  EXPECT_EQ(sl.obs[0]->f.opt.ra_resid.view(), " 0.500 ");
  EXPECT_EQ(sl.obs[0]->f.reject, 'D');
  EXPECT_TRUE(sl.obs[0]->f.rss_resid.blank());
  EXPECT_TRUE(sl.obs[1]->f.rss_resid.blank());
  EXPECT_TRUE(sl.obs[1]->f.opt.ra_resid.blank());
  // The second does not.
  put_resid(2, status, 1, {.rss_resid = 2.0});
  EXPECT_EQ(sl.obs[0]->f.opt.ra_resid.view(), " 0.500 ");
  EXPECT_EQ(sl.obs[1]->f.rss_resid.view(), " 2.000");
  // A magnitude residual without a magnitude is refused, the record kept.
  obs_put(2, status, 1, {.magnitude = "", .mag_sigma = 0.1});
  ASSERT_EQ(status, 0) << obs_message();
  const ObsFields before = sl.obs[1]->f;
  put_resid(2, status, 1, {.rss_resid = 3.0, .mag_resid = 0.2});
  EXPECT_EQ(status, -27);
  EXPECT_EQ(sl.obs[1]->f.rss_resid.view(), " 3.000") << "the calls before the refused one stay";
  EXPECT_TRUE(sl.obs[1]->f.opt.mag_resid.blank());
  EXPECT_EQ(sl.obs[1]->f.reject, before.reject);
}

}  // namespace
