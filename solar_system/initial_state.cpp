/*
 * Builds the state at which an integration starts from keyword values. getsta reads the epoch,
 * reference system, units, central body and either six orbital elements or a Cartesian X, in a
 * fixed order. Before each check it sets status to that check's code, so an early return reports
 * the check that failed. Elements go through cetpv to a state, with partial columns when allowed.
 * The state is then carried into the run's equatorial frame, moved from the chosen centre to the
 * Sun and put in au and au/day. The elements last passed to cetpv and its status stay in a
 * file-scope record, which getels and gtsmsg read back.
 */
#include "initial_state.hpp"

#include <cctype>
#include <cmath>

#include "conic.hpp"
#include "constants.hpp"
#include "earth_frame.hpp"
#include "fk4fk5.hpp"
#include "planetary_source.hpp"
#include "textfmt.hpp"
#include "varlist.hpp"

namespace {

// Elements last handed to cetpv and that call's status; getels and gtsmsg read them after getsta
// returns.
InitialStateState s;

constexpr double kGmSunAu = 0.00029591220828559115;  // au^3/day^2
constexpr double kEpochB1950 = 2433282.5;             // JED: TPS counts from here in B1950
constexpr double kEpochJ2000 = 2451545.0;             // JED: and from here in J2000

// Upper-cases, then strips blanks at both ends; an all-blank string becomes empty, so callers test
// empty for "not given".
std::string upper_trim(std::string t) {
  cucase(t);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  std::size_t b = t.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : t.substr(b);
}

// Ecliptic to equator by eps, with the rate of eps for the velocity.
void ecliptic_to_equator(double eps, double eps_rate, double st[6]) {
  double c = std::cos(eps), sn = std::sin(eps);
  double y = st[1], z = st[2], vy = st[4], vz = st[5];
  st[1] = c * y - sn * z;
  st[2] = sn * y + c * z;
  // The rate terms are the derivative of the rotation with respect to eps: d(c*y - s*z)/d eps =
  // -(s*y + c*z), which is the new st[2], and d(s*y + c*z)/d eps is the new st[1]; x and vx are
  // unchanged.
  st[4] = c * vy - sn * vz - eps_rate * st[2];
  st[5] = sn * vy + c * vz + eps_rate * st[1];
}

// The default system of a planetary ephemeris name: B1950 for the numbers
// below 200 (DE102, DE118), J2000 from DE200 on. The first significant
// digit of the number decides, so "DE405", "DE-405" and "DE-0405" agree.
std::string system_of_penam(const std::string& penam) {
  // "DE-0405": the first digit found is '0', the zeros are skipped to '4', and '4' >= '2' gives
  // J2000; "DE102" stops at '1' and gives B1950; no digit, or only zeros, gives "" so the run's
  // system applies.
  std::size_t i = penam.find_first_of("0123456789");
  while (i < penam.size() && penam[i] == '0') ++i;
  if (i >= penam.size() || !std::isdigit(static_cast<unsigned char>(penam[i]))) return "";
  return penam[i] < '2' ? "B1950" : "J2000";
}

}  // namespace

const InitialStateState& initial_state_state() { return s; }

void initial_state_reset() { s = InitialStateState{}; }

void icsdef() {
  vldef("EC:f QR:f TP:t OM:f W:f IN:f A:f N:f MA:f");
  vldef("TPS:f TFP:f X(6):f MUIN:f PENAM:c SYSIN:c UNITIN:c");
  vldef("BODYIN:c REFPLN:c");
}

void getsta(bool j2000, double base, std::string_view epoch_name, double start, double stop,
            bool want, double& epoch, std::string& penam, double x[42], bool& partials,
            int& status) {
  // Cleared first so that every early return reports no partials.
  partials = false;
  // 1. Epoch.
  status = kGetstaNoEpoch;
  if (!vlrdd("EPOCH", epoch)) return;
  if (epoch_name.find_first_not_of(' ') != std::string_view::npos)
    vlrdd(upper_trim(std::string(epoch_name)), epoch);
  // 2. Inside the ephemeris.
  status = kGetstaOffEphemeris;
  // Written as a negated test so that a NaN epoch also fails.
  if (!(epoch >= start && epoch <= stop)) return;
  // Days from base; the ephemeris, obliquity and precession calls below take this count.
  const double t = epoch - base;
  const std::string run_system = j2000 ? "J2000" : "B1950";

  // 3. Reference system.
  status = kGetstaBadSysin;
  std::string sysin;
  penam = std::string();
  // Precedence: a nonblank SYSIN, else the system implied by PENAM, else the run's own system.
  if (vlrdc("PENAM", penam, 16)) sysin = system_of_penam(penam);
  std::string given;
  if (vlrdc("SYSIN", given, 5) && !upper_trim(given).empty()) sysin = upper_trim(given);
  if (sysin.empty()) sysin = run_system;
  if (sysin != "B1950" && sysin != "J2000" && sysin != "MDATE" && sysin != "TDATE") return;
  const bool of_date = sysin == "MDATE" || sysin == "TDATE";

  // 4. Units.
  status = kGetstaBadUnitin;
  // Ephemeris constant AU, the divisor that turns km quantities into au below.
  const double au = pl_pecon("AU");
  bool km = false;
  std::string unit;
  if (vlrdc("UNITIN", unit, 2)) {
    unit = upper_trim(unit);
    // A blank UNITIN is accepted and means au.
    if (unit == "KM")
      km = true;
    else if (unit != "AU" && !unit.empty())
      return;
  }

  // 5. Central body and its gravitational parameter.
  status = kGetstaBadBodyin;
  std::string body = "SUN";
  if (vlrdc("BODYIN", body, 7)) body = upper_trim(body);
  static const char* const kBodies[] = {"MERCURY", "VENUS", "EARTH", "MARS", "JUPITER",
                                        "SATURN", "URANUS", "NEPTUNE", "PLUTO", "MOON"};
  int body_number = 0;  // 0 the Sun, 1..9 planets (3 the Earth), 10 the Moon
  if (body != "SUN") {
    for (int i = 0; i < 10; ++i)
      if (body == kBodies[i]) body_number = i + 1;
    // A name that is not in the table leaves body_number 0 and is rejected.
    if (body_number == 0) return;
  }
  double mu = kGmSunAu;
  if (body_number == 3 || body_number == 10) {
    double gmb = pl_pecon("GMB"), emrat = pl_pecon("EMRAT");
    // Earth: GMB/(1/EMRAT + 1) = GMB*EMRAT/(EMRAT+1); Moon: GMB/(EMRAT+1). With EMRAT = 81, the
    // split is 81/82 and 1/82 of GMB.
    mu = body_number == 3 ? gmb / (1.0 / emrat + 1.0) : gmb / (emrat + 1.0);
  } else if (body_number > 0) {
    // Planet i takes constant "GM" followed by digit i, e.g. Jupiter (5) reads "GM5".
    mu = pl_pecon(std::string("GM") + static_cast<char>('0' + body_number));
  }
  status = kGetstaMuNotPositive;
  double muin = 0;
  const bool mu_given = vlrdd("MUIN", muin);
  if (mu_given) {
    // The negated test also rejects a NaN MUIN.
    if (!(muin > 0)) return;
    mu = muin;
  }
  // km with MUIN: the conversion runs in km and seconds; km without it is
  // turned into au and days first.
  const bool km_seconds = km && mu_given;

  // 6. Elements.
  status = kGetstaEcNegative;
  double ec = 0, om = 0, w = 0, in = 0;
  const bool have_ec = vlrdd("EC", ec);
  if (have_ec && ec < 0) return;
  const bool have_om = vlrdd("OM", om), have_w = vlrdd("W", w), have_in = vlrdd("IN", in);
  // EC, OM, W and IN must all be given; a size and a time are required as well, or complete falls
  // back to false.
  bool complete = have_ec && have_om && have_w && have_in;
  double q = 0, n = 0, tp = 0;
  if (complete) {
    status = kGetstaSizeTwice;
    double qr = 0, a = 0;
    const bool have_qr = vlrdd("QR", qr), have_a = vlrdd("A", a), have_n = vlrdd("N", n);
    const int sizes = int(have_qr) + int(have_a) + int(have_n);
    if (sizes > 1) return;
    if (sizes == 0) complete = false;
    // Without MUIN the elements become au and days: n per second times 86400 gives n per day, and
    // a and QR are divided by au.
    if (km && !mu_given) {
      n *= 86400.0;
      a /= au;
      qr /= au;
    }
    if (have_n) {
      status = kGetstaNNotPositive;
      if (!(n > 0)) return;
      // n is in degrees per day; Kepler's third law gives |a| = (mu/n^2)^(1/3) and q = |1 -
      // e|·|a|.
      double nr = n * kPi / 180.0;
      double sa = std::cbrt(mu / (nr * nr));
      q = std::fabs(1.0 - ec) * sa;
    } else if (have_a) {
      q = std::fabs((1.0 - ec) * a);
      // fabs lets a negative (hyperbolic) a give a real mean motion, in degrees per day.
      n = std::sqrt(mu / std::fabs(a * a * a)) * 180.0 / kPi;
    } else if (have_qr) {
      status = kGetstaQrNotPositive;
      if (!(qr > 0)) return;
      q = qr;
      // r = |1 - e|/q = 1/|a|; e.g. e = 0.5 and q = 1 give r = 0.5 and n = sqrt(0.125·mu) rad/day,
      // then turned into degrees.
      double r = std::fabs(1.0 - ec) / q;
      n = std::sqrt(r * r * r * mu) * 180.0 / kPi;
    }
    status = kGetstaTimeTwice;
    double ma = 0, tps = 0, tfp = 0;
    // The event epoch is saved and restored so that only TP is read with a zero event epoch.
    const double saved_event = varlist_state().event_epoch;
    vlevt(0.0);  // a signed TP counts from the epoch
    const bool have_tp = vlrdt("TP", epoch, tp);
    vlevt(saved_event);
    const bool have_ma = vlrdd("MA", ma), have_tps = vlrdd("TPS", tps), have_tfp = vlrdd("TFP", tfp);
    const int times = int(have_tp) + int(have_ma) + int(have_tps) + int(have_tfp);
    if (times > 1) return;
    if (times == 0) complete = false;
    if (complete) {
      if (have_tp) {
        if (km_seconds) tp *= 86400.0;
      } else if (have_ma) {
        // Time from the epoch to perihelion: MA = 10 deg and n = 1 deg/day give tp = -10 days.
        tp = -ma / n;
      } else if (have_tps) {
        status = kGetstaTpsSystem;
        // TPS counts from the fixed B1950 or J2000 epoch, which has no counterpart for MDATE or
        // TDATE.
        if (of_date) return;
        double tsys = sysin == "B1950" ? kEpochB1950 : kEpochJ2000;
        // TPS is in seconds from tsys: an epoch of tsys + 1 day with TPS = 86400 gives tp = 0.
        tp = km_seconds ? (tsys - epoch) * 86400.0 + tps : (tsys - epoch) + tps / 86400.0;
      } else {
        tp = km_seconds ? -tfp : -tfp / 86400.0;
      }
    }
  }

  // 7. A Cartesian state instead.
  double xin[6] = {0, 0, 0, 0, 0, 0};
  const bool have_x = vlrdd("X", std::span<double>(xin, 6));
  status = kGetstaNeither;
  // Exactly one of X and a complete element set must be present.
  if (!have_x && !complete) return;
  status = kGetstaBoth;
  if (have_x && complete) return;

  // 8. Reference plane.
  status = kGetstaBadRefpln;
  std::string plane;
  if (vlrdc("REFPLN", plane, 8)) {
    plane = upper_trim(plane);
    if (!plane.empty() && plane != "ECLIPTIC" && plane != "EQUATOR") return;
  }
  // Blank REFPLN: the ecliptic for elements or of-date input, otherwise the equator.
  bool ecliptic = plane == "ECLIPTIC" || (plane.empty() && (complete || of_date));

  // 9. Elements to a state.
  double st[42] = {};
  if (complete) {
    double ce = 1, se = 0;
    // For B1950 or J2000 the ecliptic tilt is applied inside cetpv; of-date elements keep ecliptic
    // set and are turned in step 10 with the obliquity of date.
    if (!of_date && ecliptic) {
      double eps = sysin == "B1950" ? kObliquityB1950 : kObliquityJ2000;
      ce = std::cos(eps);
      se = std::sin(eps);
      ecliptic = false;  // cetpv has turned it to the equator
      // Partial columns are formed only here: Sun-centred, au-day elements already in the run's
      // system, so no later rotation touches only six of the 42 values.
      partials = body_number == 0 && !km_seconds && sysin == run_system;
    }
    status = kGetstaCetpv;
    s.elements[0] = ec;
    s.elements[1] = q;
    s.elements[2] = tp;
    s.elements[3] = om;
    s.elements[4] = w;
    s.elements[5] = in;
    // With partials requested, cetpv also fills st[6..41]; a nonzero status is kept for gtsmsg.
    s.cetpv_status = cetpv(s.elements, mu, ce, se, partials && want, st);
    if (s.cetpv_status != 0) {
      partials = false;
      return;
    }
    partials = partials && want;
  } else {
    for (int i = 0; i < 6; ++i) st[i] = xin[i];
  }

  // 10. Frames.
  if (!of_date) {
    if (ecliptic)
      ecliptic_to_equator(sysin == "B1950" ? kObliquityB1950 : kObliquityJ2000, 0.0, st);
    if (sysin != run_system) {
      // rottj2 for B1950 input and rott50 for J2000 input, applied to position and velocity
      // separately.
      auto rotate = sysin == "B1950" ? rottj2 : rott50;
      rotate(st, st);
      rotate(st + 3, st + 3);
    }
  } else {
    // The Earth-frame set-up is made once, for this run's system and base, when no earlier call
    // has made it.
    if (!earth_frame_state().obl_ready) oblsys(j2000, base);
    if (!earth_frame_state().pre_ready) presys(j2000, base);
    double eps[2];
    obliqm(t, eps);
    double nut[4] = {0, 0, 0, 0};
    const bool true_of_date = sysin == "TDATE";
    // Only true of date takes nutation; mean of date leaves nut at zero.
    if (true_of_date) {
      if (j2000) {
        nutang(epoch, nut);
      } else {
        pl_penut(t, base, 2, nut);
        nut[2] *= 86400.0;
        nut[3] *= 86400.0;
      }
    }
    // The ecliptic of date uses the obliquity plus its nutation, and their rates for the velocity.
    if (ecliptic) ecliptic_to_equator(eps[0] + nut[1], eps[1] + nut[3], st);
    if (true_of_date) {
      const double dnut[2] = {nut[0], nut[1]}, dnut_rate[2] = {nut[2], nut[3]};
      nutamd(eps[0], dnut, st, st);
      nutvmd(eps[1], dnut_rate, st, st + 3, st + 3);
    }
    // Precession runs last, after nutation, to reach the run's mean frame.
    precin(t, st, st);
    previn(st, st + 3, st + 3);
  }

  // 11. Centre and units.
  const bool in_km = km && (mu_given || have_x);
  if (body_number > 0) {
    int codes[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Earth and Moon both request slots 3 and 10; any other body requests only its own slot.
    codes[(body_number == 10 ? 3 : body_number) - 1] = 2;
    if (body_number == 10 || body_number == 3) codes[9] = 2;
    double hs[10][6];
    pl_pstath(t, base, codes, hs);
    double centre[6];
    if (body_number == 3 || body_number == 10) {
      const double emrat1 = pl_pecon("EMRAT") + 1.0;
      for (int i = 0; i < 6; ++i) {
        // Slot 3 less slot 10 over EMRAT+1 gives the Earth; adding slot 10 back gives the Moon.
        centre[i] = hs[2][i] - hs[9][i] / emrat1;                   // the Earth
        if (body_number == 10) centre[i] += hs[9][i];               // the Moon
      }
    } else {
      for (int i = 0; i < 6; ++i) centre[i] = hs[body_number - 1][i];
    }
    for (int i = 0; i < 3; ++i) {
      // The centre is added in the state's current units: raw while in km, otherwise divided by au
      // (velocity also times 86400).
      st[i] += in_km ? centre[i] : centre[i] / au;
      st[3 + i] += in_km ? centre[3 + i] : centre[3 + i] * 86400.0 / au;
    }
  }
  if (in_km) {
    for (int i = 0; i < 3; ++i) {
      st[i] /= au;
      st[3 + i] *= 86400.0 / au;
    }
  }
  // Without partials only the six state values are written; x[6..41] is left as it was.
  for (int i = 0; i < (partials ? 42 : 6); ++i) x[i] = st[i];
  status = kGetstaOk;
}

void gtsmsg(int status, std::string& text) {
  static const char* const kText[] = {"",
                                      "EPOCH not specified",
                                      "Initial epoch off ephemeris",
                                      "Invalid SYSIN",
                                      "Invalid UNITIN",
                                      "Invalid BODYIN",
                                      "MU <= 0",
                                      "EC < 0",
                                      "Only one of QR, A or N may be specified",
                                      "QR <= 0",
                                      "N <= 0",
                                      "Only one of TP, MA, TPS or TFP may be specified",
                                      "TPS cannot be used with this SYSIN",
                                      "Elements and X both specified",
                                      "Initial elements not specified",
                                      "Invalid REFPLN"};
  std::string msg;
  // Codes 1 to 15 index the table; kGetstaCetpv adds the conversion's own text.
  if (status >= 1 && status <= 15)
    msg = kText[status];
  else if (status == kGetstaCetpv)
    msg = "CETPV: " + std::string(cetmsg(s.cetpv_status));
  else
    msg = "Unknown error";
  // A nonempty text sets the length: the message is blank-padded or cut to it.
  if (!text.empty()) msg.resize(text.size(), ' ');
  text = msg;
}

void getels(double ce[6]) {
  for (int i = 0; i < 6; ++i) ce[i] = s.elements[i];
}
