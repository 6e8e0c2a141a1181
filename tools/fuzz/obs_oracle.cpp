// obs_oracle.cpp - the value oracle of the observation store.
#include "obs_oracle.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "obs_mod.hpp"

namespace fuzz {

namespace {

// The text without its blanks, "D" exponents read as "E"; false when it is
// not one whole number.
bool number_of(std::string_view text, double& v) {
  // Blanks are dropped anywhere in the field, so a number split by spaces reads as one; "1.5D+02"
  // becomes "1.5E+02".
  std::string t;
  for (char c : text) {
    if (c == ' ') continue;
    t += (c == 'D' || c == 'd') ? 'E' : c;
  }
  // A blank field reads as zero and counts as a number.
  if (t.empty()) {
    v = 0;
    return true;
  }
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  // The whole text must be consumed: "12x" fails because strtod stops at the 'x'.
  return end == t.c_str() + t.size();
}

int int_of(std::string_view text) {
  double v = 0;
  // Clamping to plus or minus 1e6 before lround keeps the int conversion in range, so "1e9" gives
  // 1000000; text that is not a number gives -1.
  return number_of(text, v) ? static_cast<int>(std::lround(std::fmin(std::fmax(v, -1e6), 1e6))) : -1;
}

// Columns are 1-based and inclusive, clipped at the end of the text: for a 10-character t, cols(t,
// 7, 19) is columns 7 to 10, and cols(t, 12, 13) is empty.
std::string_view cols(std::string_view t, std::size_t first, std::size_t last) {
  if (t.size() < first) return {};
  return t.substr(first - 1, std::min(last, t.size()) - first + 1);
}

void check_time(const ObsFields& f, int k) {
  const std::string_view t = f.time_string.view();
  const std::string what = "record " + std::to_string(k) + " time '" + std::string(t) + "'";
  // Radar records ('R' or 'P') hold year in columns 1-4, month 5-6, day 7-8, hour 10-11, minute
  // 12-13 and seconds 14-19. Other records hold year, month and a fractional day from column 7.
  if (f.obs_type == 'R' || f.obs_type == 'P') {
    double seconds = 0;
    if (!number_of(cols(t, 14, 19), seconds)) oracle_fail("%s: seconds are not a number", what.c_str());
    expect_date(int_of(cols(t, 1, 4)), int_of(cols(t, 5, 6)), int_of(cols(t, 7, 8)), what.c_str());
    expect_clock(int_of(cols(t, 10, 11)), int_of(cols(t, 12, 13)), seconds, what.c_str());
  } else {
    double day = 0;
    if (!number_of(cols(t, 7, 19), day)) oracle_fail("%s: the day is not a number", what.c_str());
    expect_date(int_of(cols(t, 1, 4)), int_of(cols(t, 5, 6)), day, what.c_str());
  }
  expect_finite(f.time_utc, what.c_str());
}

// An angle text in its two forms: whole units and minutes then seconds
// ("HHMMSS.sss", point in column point1) or whole units then minutes
// ("HHMM.mmm", point in column point1 - 2); c is the column of the units.
void check_angle_text(std::string_view text, std::size_t c, std::size_t point1, double max_units,
                      const std::string& what) {
  // Trailing blanks are trimmed first, so the length tests below see only the written columns.
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  text = text.substr(0, n);
  const std::size_t pt = text.find('.');
  // p is the 1-based column of the point, or 0 when there is none.
  const std::size_t p = pt == std::string_view::npos ? 0 : pt + 1;
  double units = 0, minutes = 0, seconds = 0;
  bool ok = false;
  // For right ascension (c 1, point1 7), "123456.78" has its point in column 7: units "12",
  // minutes "34", seconds "56.78" from column 5. "123456" with no point and 6 characters takes the
  // same form.
  if (p == point1 || (p == 0 && n == point1 - 1)) {
    ok = number_of(cols(text, c, c + 1), units) && number_of(cols(text, c + 2, c + 3), minutes) &&
         number_of(text.substr(std::min(text.size(), c + 3)), seconds);
  } else if (p == point1 - 2 || n == point1 - 3) {
    ok = number_of(cols(text, c, c + 1), units) && number_of(text.substr(std::min(text.size(), c + 1)), minutes);
  }
  if (!ok) return;  // a form the decoded value alone is checked for
  // The sum is held to at most max_units, and right ascension must stay strictly below 24:
  // "235959.99" gives about 23.99999 and passes.
  if (!(units >= 0 && minutes >= 0 && minutes < 60 && seconds >= 0 && seconds < 60 &&
        units + minutes / 60 + seconds / 3600 <= max_units) ||
      (max_units == 24 && units + minutes / 60 + seconds / 3600 >= 24))
    oracle_fail("%s '%.*s': units %g, minutes %g, seconds %g", what.c_str(), int(text.size()),
                      text.data(), units, minutes, seconds);
}

void check_observatory(const ObservatoryRecord& r, const std::string& what) {
  expect_finite(r.x, what.c_str());
  expect_finite(r.y, what.c_str());
  expect_finite(r.z, what.c_str());
  // The latitude is checked only when its text reads as a number; a blank field reads as 0.
  if (r.system == "ROV") {
    double lat = 0;
    if (number_of(r.coord_text[1], lat)) expect_in(lat, -90, 90, (what + " latitude").c_str());
  }
}

}  // namespace

void check_slot(int file_no) {
  const int n = num_obs(file_no);
  // Slots and records are 1-based here and 0-based in the store's vectors.
  const ObsSlot& slot = obs_state().slot[std::size_t(file_no - 1)];
  for (int k = 1; k <= n; ++k) {
    const ObsRecord& rec = *slot.obs[std::size_t(k - 1)];
    const ObsFields& f = rec.f;
    const std::string what = "slot " + std::to_string(file_no) + " record " + std::to_string(k);
    check_time(f, k);
    int status = 0;
    // For radar records only the observable is checked, and only when obs_get returns status 0.
    if (f.radar) {
      double observable = 0;
      ObsGet g;
      g.observable = &observable;
      obs_get(k, status, file_no, g);
      if (status == 0) expect_finite(observable, (what + " observable").c_str());
    } else {
      check_angle_text(f.opt.ra_text.view(), 1, 7, 24, what + " right ascension");
      check_angle_text(f.opt.dec_text.view(), 2, 8, 90, what + " declination");
      double ra = 0, dec = 0;
      ObsGet g;
      g.ra = &ra;
      g.dec = &dec;
      obs_get(k, status, file_no, g);
      // An optical record the store accepted must decode; a nonzero status here is itself a
      // finding.
      if (status != 0) oracle_fail("%s: an accepted angle does not decode (status %d)", what.c_str(), status);
      if (!(ra >= 0 && ra < 2 * M_PI)) oracle_fail("%s: right ascension %.17g rad", what.c_str(), ra);
      expect_in(dec, -M_PI / 2, M_PI / 2, (what + " declination, rad").c_str());
    }
    if (rec.observatory) check_observatory(*rec.observatory, what + " location");
    double xyz[3];
    obs_get_coords(k, xyz, status, file_no);
    if (status == 0)
      for (double v : xyz) expect_finite(v, (what + " observer position").c_str());
  }
}


const std::string& obs_setup() {
  // The static lambda writes the tables and sets QIRD_DATA once per process, so every later input
  // reads the same tables.
  static const std::string dir = [] {
    const std::string d = scratch_dir();
    //           code lon(10)     rcos(8)   rsin(9)    name
    write_file(d + "/obscode.mpc",
               "500" "   0.00000" "0.000000" " 0.000000" "Geocentric\n"
               "123" "  90.00000" "1.000000" " 0.000000" "Test Observatory\n"
               "568 204.527800.941714+0.337236Mauna Kea\n"
               "245                           Spitzer Space Telescope\n");
    write_file(d + "/obscode.kvr", "251  10.0000 1.0E-5 2.0E-5 Test Radar\n");
    set_env("QIRD_DATA", d.c_str());
    return d;
  }();
  return dir;
}

}  // namespace fuzz
