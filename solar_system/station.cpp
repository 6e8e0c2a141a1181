/*
 * Turns a station's Earth-fixed position at a UTC time into barycentric and heliocentric positions
 * in the ephemeris frame. stn_pos_ini must succeed first: it stores the base epoch, sets up the
 * EOP, ET - TAI, ET-UT and frame-formula modules, and only then sets the shared ready flag that
 * stn_pos checks. stn_pos takes ET - UT either from Earth-orientation data or from the ET-UT
 * table. It then rotates the station by sidereal time, nutation (only with the data) and
 * precession, and adds the Earth's barycentric state from the planetary source. Each call of
 * either function overwrites the shared message with its status text.
 */
#include "station.hpp"

#include <cmath>
#include <string_view>

#include "constants_mod.hpp"
#include "earth_frame.hpp"
#include "eop.hpp"
#include "planetary_source.hpp"
#include "textfmt.hpp"
#include "time_scales.hpp"
#include "units.hpp"

namespace {

StationState s;

constexpr double kArcsecToRad = 4.84813681109536e-06;
constexpr std::size_t kMessageLength = 256;

void set_message(std::string text) {
  // Messages longer than 256 characters are cut.
  if (text.size() > kMessageLength) text.resize(kMessageLength);
  s.message = std::move(text);
}

}  // namespace

const StationState& station_state() { return s; }

void station_reset() { s = StationState{}; }

void stn_pos_ini(bool j2000, double t0, int& status) {
  status = 0;
  set_message("stn_pos: No error.");
  // ready is cleared before anything else, so after a failed eop_ini stn_pos returns
  // kStnPosNotInitialised.
  s.ready = false;
  s.t0 = t0;
  eop_ini(t0, status);
  if (status != 0) {
    set_message(free_line("stn_pos(", status, "): " + trim(eop_state().message)));
    return;
  }
  et_minus_tai_ini(t0);
  etmini(get_unit(), -26.0f);
  sdtsys(j2000, t0);
  oblsys(j2000, t0);
  presys(j2000, t0);
  s.ready = true;
}

void stn_pos(double t_utc, const double station[3], bool want_velocity, bool use_eop,
             bool want_et, double& t_et, double& et_minus_ut, double station_ssb[6],
             double earth_ssb[6], double station_helio[3], int& status) {
  status = kStnPosOk;
  set_message("stn_pos: No error.");
  if (!s.ready) {
    status = kStnPosNotInitialised;
    set_message(free_line("stn_pos(", status,
                          "): Failed to call stn_pos_ini before call to stn_pos."));
    return;
  }

  // Earth-orientation values.
  double tai_utc = 0, tai_ut1 = 0, pole[2] = {0, 0}, nut_corr[4] = {0, 0, 0, 0};
  bool have_eop = false;
  if (use_eop) {
    int st = 0;
    eop_get(t_utc, want_velocity, tai_utc, tai_ut1, pole, nut_corr, st);
    // Only kEopGetFailed falls back to the table path below; any other nonzero status ends the
    // call.
    if (st == kEopGetOk) {
      have_eop = true;
    } else if (st != kEopGetFailed) {
      status = kStnPosComponent;
      set_message(free_line("stn_pos(", status, "): " + trim(eop_state().message)));
      return;
    }
  }

  double r[3] = {station[0], station[1], station[2]};
  double et_minus_ut1 = 0;
  if (!have_eop) {
    if (want_velocity) {
      status = kStnPosNoVelocity;
      if (use_eop)
        set_message(free_line("stn_pos(", status, "): " + trim(eop_state().message)));
      else
        set_message(free_line("stn_pos(", status,
                              "): Station velocity needs Earth-orientation data, "
                              "which this call did not ask for."));
      return;
    }
    status = kStnPosNoEop;
    double det = 0;
    int st = 0;
    // etmut takes an absolute JED, hence s.t0 + t_utc.
    etmut(s.t0 + t_utc, det, st);
    if (st != 0) {
      status = kStnPosEtmut;
      // The status line, then the file, the time and the span the table covers.
      std::string text = free_line("stn_pos(", status, "): ETMUT error code:", st);
      if (std::string detail = etmut_detail(s.t0 + t_utc, st); !detail.empty())
        text += "\n " + detail;
      set_message(text);
      return;
    }
    et_minus_ut = det;
    et_minus_ut1 = det;
  } else {
    // Pole offsets and nutation corrections arrive in arcseconds and are converted to radians
    // here.
    double xp = pole[0] * kArcsecToRad, yp = pole[1] * kArcsecToRad;
    for (double& v : nut_corr) v *= kArcsecToRad;
    // Polar motion.
    double x = r[0], y = r[1], z = r[2];
    // Small-angle rotation of the Earth-fixed vector by the pole offsets xp and yp.
    r[0] = x - z * xp;
    r[1] = y + z * yp;
    r[2] = z + x * xp - y * yp;
    // Times are days while the offsets are seconds: a TAI - UTC of 32 s moves TAI by 32/86400,
    // about 3.7e-4 day.
    double tai = t_utc + tai_utc / 86400.0;
    double ut1 = tai - tai_ut1 / 86400.0;
    double det = 0;
    int st = 0;
    et_minus_tai(tai, ut1, station, det, st);
    if (st != 0) {
      status = kStnPosComponent;
      set_message(free_line("stn_pos(", status, "): " + trim(time_scales_state().message)));
      return;
    }
    // ET - UTC = (TAI - UTC) + (ET - TAI), and ET - UT1 = (ET - TAI) + (TAI - UT1).
    et_minus_ut = tai_utc + det;
    et_minus_ut1 = det + tai_ut1;
  }
  // When want_et is false, t_et keeps the caller's value and drives everything below.
  if (want_et) t_et = t_utc + et_minus_ut / 86400.0;

  // Sidereal time: mean, plus the equation of the equinoxes with the data.
  double theta = sdtime(t_et - et_minus_ut1 / 86400.0);
  double nut[4] = {0, 0, 0, 0}, eps[2] = {0, 0};
  if (have_eop) {
    nutang(s.t0 + t_et, nut);
    nut[0] += nut_corr[0];
    nut[1] += nut_corr[1];
    if (want_velocity) {
      nut[2] += nut_corr[2];
      nut[3] += nut_corr[3];
    }
    obliqm(t_et, eps);
    // Equation of the equinoxes: nutation in longitude times the cosine of the true obliquity
    // eps[0] + nut[1].
    theta += nut[0] * std::cos(eps[0] + nut[1]);
  }
  double ct = std::cos(theta), st = std::sin(theta);
  // Rotation of the station about z by the sidereal angle theta.
  double pos[3] = {ct * r[0] - st * r[1], ct * r[1] + st * r[0], r[2]};
  double vel[3] = {0, 0, 0};
  if (want_velocity) {
    // Rate of apparent sidereal time: the mean rate plus the derivative of the equation of the
    // equinoxes. The velocity is rate × position about z, so its z part stays 0.
    double rate = sdtimd() + nut[2] * std::cos(eps[0] + nut[1]) -
                  (nut[3] + eps[1]) * nut[0] * std::sin(eps[0] + nut[1]);
    vel[0] = -rate * pos[1];
    vel[1] = rate * pos[0];
  }
  if (have_eop) {
    const double dnut[2] = {nut[0], nut[1]};
    nutamd(eps[0], dnut, pos, pos);
    if (want_velocity) {
      const double dnut_rate[2] = {nut[2], nut[3]};
      nutvmd(eps[1], dnut_rate, pos, vel, vel);
    }
  }
  precin(t_et, pos, pos);
  if (want_velocity) previn(pos, vel, vel);

  // Sun, Earth-Moon barycentre and Moon (geocentric), km and km/s.
  static constexpr int kCodes[11] = {2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 2};
  double pv[11][6];
  pl_pstatb(t_et, s.t0, kCodes, pv);
  const ConstantsMod& c = constants_mod();
  for (int i = 0; i < 3; ++i) {
    // Earth = barycentre minus the geocentric Moon divided by emrat1, then km to au. Velocities go
    // km/s to au/s and times 86400 to au/day.
    earth_ssb[i] = (pv[3][i] - pv[10][i] / c.emrat1) / c.au;
    earth_ssb[3 + i] = (pv[3][3 + i] - pv[10][3 + i] / c.emrat1) / c.au * 86400.0;
  }
  for (int i = 0; i < 3; ++i) {
    station_ssb[i] = pos[i] + earth_ssb[i];
    // Without want_velocity the velocity half of station_ssb is not written.
    if (want_velocity) station_ssb[3 + i] = vel[i] + earth_ssb[3 + i];
    station_helio[i] = station_ssb[i] - pv[0][i] / c.au;
  }
}
