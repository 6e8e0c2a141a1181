// od_report.cpp - the written account of a fit: the estimation summary and
// the residual listing. Both read the state left by the last observation
// pass and statistics and change nothing in it but the message.
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dates.hpp"
#include "ephemeris.hpp"
#include "obs_mod.hpp"
#include "od_impl.hpp"
#include "textfmt.hpp"
#include "units.hpp"

namespace {

void put_line(std::FILE* f, const std::string& line) {
  std::fputs(line.c_str(), f);
  std::fputc('\n', f);
}

void put_rec(std::FILE* f, const Rec& r) {
  for (const auto& l : r.lines()) put_line(f, l);
}

// One count line of a class ("label", used in Iw, " used and ", deleted in
// Id, the end text), written only when the class has observations.
void count_line(std::FILE* f, std::string_view label, int w, const OdCount& c, int d,
                std::string_view end = " deleted.") {
  if (c.used + c.deleted == 0) return;
  Rec q;
  q.a(label).i(w, c.used).a(" used and ").i(d, c.deleted).a(end);
  put_rec(f, q);
}

std::string rtrim(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return std::string(t);
}

bool is_deleted(char reject) { return std::toupper(static_cast<unsigned char>(reject)) == 'D'; }

// Calendar texts of an arc end or a largest residual (13 characters).
std::string date13(double jd) { return jdtfmt(jd, 1, true, ' ', 0, 13); }

// Calendar date of a Julian date with the day rounded to six decimals: a
// fraction that rounds up to a whole day gives the next date.
struct ListingDay {
  int year = 0, month = 0, day = 0;
  long long micro = 0;  // fraction of the day, millionths
};
ListingDay listing_day(double jd) {
  double day0 = std::floor(jd - 0.5);
  ListingDay out;
  out.micro = std::llround((jd - 0.5 - day0) * 1e6);
  if (out.micro >= 1000000) {
    day0 += 1;
    out.micro -= 1000000;
  }
  double d = 0;
  jdcal(day0 + 0.5, out.year, out.month, d);
  out.day = int(std::lround(d));
  return out;
}

// UTC date of a Julian date as yyyymmdd.dddddd.
std::string listing_date(double jd) {
  const ListingDay t = listing_day(jd);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d.%06lld", t.year, t.month, t.day, t.micro);
  return buf;
}

// Largest value over the observations that pass the test; examined from the
// last to the first with ties going to the earlier one.
template <typename Pick, typename Value>
int largest(const OdState& s, Pick pick, Value value, double& best) {
  best = -DBL_MAX;
  int at = -1;
  for (int i = s.n_fit_obs - 1; i >= 0; --i) {
    if (!pick(std::size_t(i))) continue;
    const double v = value(std::size_t(i));
    if (v >= best) {
      best = v;
      at = i;
    }
  }
  return at;
}

// The "Maximum Residual Difference" line over the observations picked.
template <typename Pick>
void max_diff_line(std::FILE* f, const OdState& s, Pick pick) {
  double ra = 0, dec = 0;
  largest(s, pick, [&](std::size_t i) { return std::fabs(s.ra_res_diff[i]); }, ra);
  largest(s, pick, [&](std::size_t i) { return std::fabs(s.dec_res_diff[i]); }, dec);
  Rec r;
  r.a("  Maximum Residual Difference").fa(10, 3, ra).fa(10, 3, dec);
  put_rec(f, r);
}

// The five lines of an optical class; extra adds the last line's F13.3.
// A field that follows another value is kept apart from it (Rec::fa): a
// value too wide never runs into the one before. A field after the label
// keeps its value too (Rec::fk): fewer decimals or the exponent form.
void class_lines(std::FILE* f, const OdClassStats& c, double max_res, const std::string& at,
                 const double* extra) {
  Rec r;
  r.a("  Mean weighted residual     ").fk(10, 3, c.mean_norm[0]);
  r.fa(10, 3, c.mean_norm[1]).fa(10, 3, c.mean_norm[2]);
  r.nl().a("  Maximum weighted residual  ").x(20).fk(10, 3, max_res).a("  at ").a(at);
  r.nl().a("  RMS, unweighted            ").fk(10, 3, c.rms[0]).fa(10, 3, c.rms[1]).fa(10, 3, c.rms[2]);
  r.nl().a("  RMS, weighted              ").x(20).fk(10, 3, c.wrms[2]);
  r.nl().a("  Normalized RMS             ").x(20).fk(10, 3, c.nrms[2]);
  if (extra != nullptr) r.fa(13, 3, *extra);
  put_rec(f, r);
}

// A 10-character radar field: F10.3, or N/A when the class has no used
// data; a value too wide for F10.3 keeps its value in the same width, and
// apart, it is kept off the field before.
std::string radar_field(bool any, double v, bool apart = false) {
  if (!any) return "      N/A ";
  return apart ? put_fixed_apart(10, 3, v) : put_fixed_kept(10, 3, v);
}

void perturber_lines(std::FILE* f, const std::vector<std::string>& names, int n) {
  std::string buf = " Small Body Perturbers: ";
  const int count = std::min<int>(n, int(names.size()));
  for (int k = 0; k < count; ++k) {
    const std::string name = rtrim(names[std::size_t(k)]);
    if (buf.size() + name.size() > 100) {
      const std::size_t comma = buf.rfind(',');
      if (comma != std::string::npos) {
        put_line(f, " " + buf.substr(0, comma + 1));
        buf = std::string(24, ' ');
      }
    }
    buf += name + ", ";
  }
  if (buf.size() >= 2 && buf.compare(buf.size() - 2, 2, ", ") == 0) buf.resize(buf.size() - 2);
  put_line(f, " " + buf);
}

}  // namespace

void od_prt_sum(int& status, std::optional<std::string_view> title, std::string_view ref_soln,
                std::optional<std::string_view> producer,
                std::optional<std::string_view> planet_ephem,
                std::optional<std::string_view> sb_file_id,
                const std::vector<std::string>* small_bodies, std::optional<int> num_small_bodies) {
  od_blank_msg();
  status = 0;
  const OdState& s = od_state();
  if (!s.od_stat_flag) {
    od_fail(status, 1, "od_prt_sum", "od_mod statistics not current.");
    return;
  }
  std::FILE* f = stdout;
  if (title) {
    put_line(f, "0 Object: " + rtrim(*title));
    if (!rtrim(ref_soln).empty()) put_line(f, "  Ref. Solution: " + rtrim(ref_soln));
  }
  if (producer) put_line(f, "  Producer: " + rtrim(*producer));
  if (planet_ephem) put_line(f, "  Planetary Ephemeris: " + rtrim(*planet_ephem));
  if (!num_small_bodies || *num_small_bodies < 1) {
    put_line(f, "0 ");
  } else {
    if (sb_file_id) put_line(f, "  Small Body Ephemeris: " + rtrim(*sb_file_id));
    if (small_bodies == nullptr) {
      od_fail(status, 2, "od_prt_sum",
              "num_small_bodies= " + std::to_string(*num_small_bodies) +
                  ", yet small_bodies not present.");
      std::fflush(f);
      return;
    }
    if (*num_small_bodies != sbsize()) perturber_lines(f, *small_bodies, *num_small_bodies);
  }

  int n_sim = 0;
  for (int i = 0; i < s.n_fit_obs; ++i) n_sim += s.obs_index[std::size_t(i)] < 0;
  Rec r;
  r.a("  No. Observations: ")
      .i(6, s.n_ground.used + s.n_sat.used + s.n_delay.used + s.n_doppler.used);
  put_rec(f, r);
  if (n_sim > 0) {
    Rec q;
    q.a("       (Including ").i(6, n_sim).a(" simulated observations.)");
    put_rec(f, q);
  }
  if (s.n_no_position > 0) {
    Rec q;
    q.a("       (Skipped   ").i(6, s.n_no_position).a(" observations: observatory without position.)");
    put_rec(f, q);
  }
  if (s.n_off_ephemeris > 0) {
    Rec q;
    q.a("       (Skipped   ").i(6, s.n_off_ephemeris).a(" observations: not on the ephemeris.)");
    put_rec(f, q);
  }
  const double t0 = std::min(s.obs_time_first, s.obs_time_last);
  const double t1 = std::max(s.obs_time_first, s.obs_time_last);
  put_line(f, "  Observation Arc: " + date13(t0) + " to " + date13(t1));

  auto ground = [&](std::size_t i) { return s.optical[i] && s.obs_type[i] != 'S'; };
  auto sat = [&](std::size_t i) { return s.optical[i] && s.obs_type[i] == 'S'; };
  auto rss = [&](std::size_t i) { return s.rss_res[i]; };
  if (s.n_ground.used > 0) {
    put_line(f, "0 ---- Optical Residuals ----      RA        Dec      Total");
    if (s.change_flag) max_diff_line(f, s, ground);
    double best = 0;
    const int at = largest(
        s, [&](std::size_t i) { return ground(i) && !is_deleted(s.reject[i]); }, rss, best);
    const std::string when = at < 0 ? std::string(13, ' ')
                                    : date13(s.jed_ref + s.time_ut[std::size_t(at)]);
    class_lines(f, s.ground, best, when, nullptr);
  }
  count_line(f, "  No. optical observations: ", 5, s.n_ground, 4);
  count_line(f, "(Includes roving observations: ", 3, s.n_roving, 3, " deleted.)");
  if (s.n_sat.used > 0) {
    put_line(f, "0 --- Satellite Residuals ---      RA        Dec      Total   Opt+Sat");
    if (s.change_flag) max_diff_line(f, s, sat);
    double best = 0;
    const int at = largest(
        s, [&](std::size_t i) { return sat(i) && !is_deleted(s.reject[i]); }, rss, best);
    const std::string when = at < 0 ? std::string(13, ' ')
                                    : jdcds(s.jed_ref + s.time_ut[std::size_t(at)], 13);
    class_lines(f, s.sat, best, when, &s.nrms_optical);
  }
  count_line(f, "  No. satellite observations:", 5, s.n_sat, 3);
  if (s.n_delay.used + s.n_doppler.used > 0) {
    std::string head = "0 ----- Radar Residuals -----     Delay   Doppler   Radar+Opt";
    if (s.n_sat.used >= 1) head += "+Sat";
    put_line(f, head);
    const bool any_delay = s.n_delay.used > 0, any_doppler = s.n_doppler.used > 0;
    if (s.change_flag) {
      auto radar_max = [&](char type) {
        double best = 0;
        largest(
            s, [&](std::size_t i) { return !s.optical[i] && s.obs_type[i] == type; },
            [&](std::size_t i) { return std::fabs(s.ra_res_diff[i]); }, best);
        return best;
      };
      put_line(f, "  Maximum Residual Difference" + radar_field(any_delay, radar_max('R'), true) +
                      radar_field(any_doppler, radar_max('P'), true));
    }
    Rec q;
    q.a("  Normalized RMS             ").a(radar_field(any_delay, s.nrms_delay));
    q.a(radar_field(any_doppler, s.nrms_doppler, true)).fa(13, 6, s.nrms_all);
    put_rec(f, q);
  }
  count_line(f, "  No. Delay observations:", 3, s.n_delay, 3);
  count_line(f, "  No. Doppler observations:", 3, s.n_doppler, 3);
  Rec c;
  c.a("0 Chi Squared:       ").fk(12, 3, s.chi2_total);
  put_rec(f, c);
  std::fflush(f);
}

void od_prt_res(int unit, int& status, std::optional<std::string_view> label,
                std::optional<bool> list_deleted) {
  od_blank_msg();
  status = 0;
  const OdState& s = od_state();
  if (!s.od_stat_flag) {
    od_fail(status, 1, "od_prt_res", "od_mod statistics not current.");
    return;
  }
  std::FILE* f = unit == kUnitStdout ? stdout : unit_stream(unit);
  if (f == nullptr) {
    od_fail(status, 2, "od_prt_res", "unit " + std::to_string(unit) + " is not connected.");
    return;
  }
  std::string lab(label.value_or("O - C"));
  lab.resize(5, ' ');
  const bool keep_deleted = list_deleted.value_or(true);
  const bool on_stdout = unit == kUnitStdout;
  const bool pass2 = on_stdout && s.change_flag;
  if (pass2) {
    Rec h;
    h.a("1").x(17).a("Observations, Residuals and Residual Differences  -  Pass 2");
    h.nl().x(23).a("Observation        Obs").x(9).a(lab).a(" Residuals").x(11);
    h.a("Sigmas    Res. Differences");
    h.nl().x(6).a("Date(UTC)       R.A.      Dec.      Code  R.A.");
    h.a("cosD     Dec.     WRSS     R.A. Dec  Predicted-2nd Pass");
    put_rec(f, h);
  } else if (on_stdout) {
    Rec h;
    h.a("1").x(29).a("Observations and Residuals  - Pass 1");
    h.nl().x(23).a("Observation        Obs").x(24).a(lab).a(" Residuals").x(11).a("Sigmas");
    h.nl().x(6).a("Date(UTC)       R.A.      Dec.      Code  Delta    r     R.A.cosD");
    h.a("     Dec.     WRSS     R.A. Dec");
    put_rec(f, h);
  }
  const int lead = on_stdout ? 1 : 0;

  for (int n = 0; n < s.n_fit_obs; ++n) {
    const std::size_t i = std::size_t(n);
    if (!keep_deleted && is_deleted(s.reject[i])) continue;
    const double r = std::sqrt(s.x_obj(n, 0) * s.x_obj(n, 0) + s.x_obj(n, 1) * s.x_obj(n, 1) +
                               s.x_obj(n, 2) * s.x_obj(n, 2));
    std::string wrss = put_fixed(7, 3, s.rss_res[i]);
    if (overflowed(wrss)) wrss = fmtdp(s.rss_res[i], false, 7);
    const std::string flags{s.reject[i], s.obs_type[i]};
    const double jd = s.jed_ref + s.time_ut[i];
    Rec l;
    l.x(lead);

    if (s.obs_index[i] < 0 || s.optical[i]) {
      std::string time, ra_text = "simulated", dec_text = "simulated";
      if (s.obs_index[i] < 0) {
        const ListingDay d = listing_day(jd);
        Rec t;
        t.i(4, d.year).i(2, d.month, 2).f(9, 6, d.day + double(d.micro) * 1e-6);
        time = t.str();
      } else {
        ObsText<19> ts;
        ObsText<12> rat, dect;
        ObsGet g;
        g.time_string = &ts;
        g.ra_text = &rat;
        g.dec_text = &dect;
        obs_get(s.obs_index[i], status, s.slot, g);
        time = std::string(ts.view());
        // A time text with more than six decimals is rounded into the
        // field, not cut.
        const std::size_t end = time.find_last_not_of(' ');
        if (end != std::string::npos && end >= 15) time = listing_date(jd);
        ra_text = std::string(rat.view());
        dec_text = std::string(dect.view());
      }
      l.a(flags).a(15, time).x(1).a(9, ra_text).x(1).a(9, dec_text).x(4).a(3, s.obs_code[i]);
      // Numbers after the code or another number are kept apart from it;
      // the RA sigma, after blanks, keeps its value in its own width.
      if (pass2 && s.obs_index[i] >= 0) {
        l.fa(10, 3, s.ra_res[i]).fa(10, 3, s.dec_res[i]).x(3).a(7, wrss).x(2);
        l.fk(5, 1, s.ra_sig[i]).fa(5, 1, s.dec_sig[i]);
        l.fa(10, 3, s.ra_res_diff[i]).fa(10, 3, s.dec_res_diff[i]);
      } else {
        l.fa(8, 4, s.rho[i]).fa(7, 3, r).fa(10, 3, s.ra_res[i]).fa(10, 3, s.dec_res[i]);
        l.x(1).a(9, wrss).x(2).fk(5, 1, s.ra_sig[i]).fa(5, 1, s.dec_sig[i]);
      }
    } else {
      ObsText<13> obsv;
      ObsGet g;
      g.observable_text = &obsv;
      obs_get(s.obs_index[i], status, s.slot, g);
      // The date and the fraction of the UTC day, rounded together.
      const std::string time = listing_date(jd);
      const std::string type = s.obs_type[i] == 'R' ? "Delay  " : "Doppler";
      l.a(flags).a(15, time).x(7).a(13, std::string(obsv.view())).x(4).a(3, s.obs_code[i]);
      if (pass2) {
        l.x(3).a(7, type).fa(10, 3, s.ra_res[i]).x(3).a(7, wrss).fa(9, 3, s.ra_sig[i]);
        l.fa(13, 3, s.ra_res_diff[i]);
      } else {
        l.fa(8, 4, s.rho[i]).fa(7, 3, r).x(3).a(7, type).fa(10, 3, s.ra_res[i]);
        l.x(3).a(7, wrss).fa(9, 3, s.ra_sig[i]);
      }
    }
    put_rec(f, l);
  }
  std::fflush(f);
}
