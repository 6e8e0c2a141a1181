// galsat.cpp - analytic theory of the Galilean satellites.
#include "galsat.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "constants.hpp"
#include "errmsg.hpp"
#include "filenames.hpp"
#include "textfmt.hpp"
#include "units.hpp"

namespace {

GstState s;

using Mat3 = std::array<std::array<double, 3>, 3>;

[[noreturn]] void fail(const std::string& what) {
  errabt("GSTINI", "Galilean-satellite file " + s.file + ": " + what);
}

// Fixed-width fields of the file, read list by list: each list starts on a
// new line, takes a given number of fields per line and wraps over as many
// lines as it needs; a short line reads as blank.
class FieldReader {
 public:
  explicit FieldReader(std::FILE* f) : f_(f) {}

  // start - the next field is the first of a new line.
  void start(int list, int width, int per_line) {
    list_ = list;
    width_ = width;
    per_line_ = per_line;
    // Setting the column to per_line marks the current line as used up, so the first next() of a
    // new list always reads a fresh line, even if the last line of the previous list had room
    // left.
    col_ = per_line;
  }

  int integer() {
    int v = 0;
    const std::string_view text = next();
    if (read_int(text, v) != ReadStatus::ok) bad(text, "is not an integer");
    return v;
  }

  double real() {
    double v = 0;
    const std::string_view text = next();
    if (read_real(text, 0, v) != ReadStatus::ok) bad(text, "is not a number");
    return v;
  }

 private:
  std::string_view next() {
    // When the current line's fields are all taken, the next line is read; an end of file in the
    // middle of a list is fatal and names the list and the last line read.
    if (col_ >= per_line_) {
      if (!read_line()) {
        fail("the file ends inside list " + std::to_string(list_) + " (after line " +
             std::to_string(line_no_) + ")");
      }
      col_ = 0;
    }
    // Columns are 1-based: with width 24 and two fields already taken, the field covers columns 49
    // to 72.
    first_ = col_ * width_ + 1;
    ++col_;
    return field(line_, first_, first_ + width_ - 1);
  }

  bool read_line() {
    line_.clear();
    int c = 0;
    bool any = false;
    // any records whether at least one character came back, so a last line without a newline still
    // counts, and a bare newline gives an empty line whose fields read as blank.
    while ((c = std::fgetc(f_)) != EOF) {
      any = true;
      if (c == '\n') break;
      line_ += static_cast<char>(c);
    }
    if (std::ferror(f_)) fail("read error after line " + std::to_string(line_no_));
    if (!any) return false;
    // A trailing carriage return is dropped so files with CR-LF line ends read the same.
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    ++line_no_;
    return true;
  }

  [[noreturn]] void bad(std::string_view text, const char* what) {
    fail("line " + std::to_string(line_no_) + " columns " + std::to_string(first_) + "-" +
         std::to_string(first_ + width_ - 1) + ": \"" + std::string(text) + "\" " + what);
  }

  std::FILE* f_;
  std::string line_;   // current line
  int line_no_ = 0;    // lines read so far
  int list_ = 0, width_ = 1, per_line_ = 1;
  int col_ = 0;        // fields already taken from the current line
  int first_ = 1;      // first column of the last field
};

Mat3 mul(const Mat3& x, const Mat3& y) {
  Mat3 z{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) z[i][j] = x[i][0] * y[0][j] + x[i][1] * y[1][j] + x[i][2] * y[2][j];
  return z;
}

void apply(const Mat3& m, const double x[3], double y[3]) {
  for (int i = 0; i < 3; ++i) y[i] = m[i][0] * x[0] + m[i][1] * x[1] + m[i][2] * x[2];
}

const char* const kSeriesName[3] = {"radius", "longitude", "latitude"};

// Every term index, phase code and phase reference must lie inside the lists
// read, so that evaluation never reaches outside them.
void validate() {
  // Ranges are stored 0-based and turned back to 1-based here. An empty range (last before first)
  // passes. A non-empty range must fit both counts, because one index selects the amplitude and
  // frequency (n1 entries) and also the phase (n2 entries).
  for (int j = 0; j < 4; ++j) {
    for (int k = 0; k < 3; ++k) {
      const int f = s.first[j][k] + 1, l = s.last[j][k] + 1;  // 1-based
      if (l >= f && (f < 1 || l > s.n1 || l > s.n2)) {
        fail(std::string(kSeriesName[k]) + " series of satellite " + std::to_string(j + 1) +
             " spans terms " + std::to_string(f) + " to " + std::to_string(l) +
             ", outside 1 to " + std::to_string(s.n1) + " terms and " + std::to_string(s.n2) +
             " phases");
      }
    }
  }
  // last_term bounds the phase refresh loop, which indexes both code and phase.
  const int lt = s.last_term + 1;
  if (lt > s.n1 || lt > s.n2) {
    fail("last latitude term of satellite 4 is " + std::to_string(lt) + ", beyond " +
         std::to_string(s.n1) + " terms or " + std::to_string(s.n2) + " phases");
  }
  // Each mean motion later divides the longitude perturbation in gsthry.
  for (int j = 0; j < 4; ++j) {
    if (s.n[j] == 0) fail("mean motion of satellite " + std::to_string(j + 1) + " is zero");
  }
  for (int i = 0; i < s.n1; ++i) {
    const int c = s.code[i];
    if (c == 0) continue;
    const std::string term = "term " + std::to_string(i + 1) + " has phase code " + std::to_string(c);
    if (c < 0) fail(term + ", which is negative");
    // A code's last digit selects a multiple of the libration angle in update_phases; its tens
    // part, when present, names a 1-based phase that is added to that multiple.
    if (c % 10 == 0 || c % 10 > 7) fail(term + ", whose last digit is not 1 to 7");
    if (c >= 10 && c / 10 > s.n2) {
      fail(term + ", naming phase " + std::to_string(c / 10) + " beyond the " +
           std::to_string(s.n2) + " phases");
    }
  }
}

// Frame rotation T = M Rz(psi) Rx(C) and its rate, refreshed when tau has
// moved more than 0.0001 day.
void update_rotation(double tau) {
  // The sentinel time set by gstini makes the first call always compute.
  if (std::abs(tau - s.rotation_time) <= 0.0001) return;
  const double psi = s.psi0 + s.psidot * tau;
  const double c = std::cos(psi), sn = std::sin(psi);
  const double cc = s.cos_c, sc = s.sin_c;
  // Rz(psi) times Rx(C). drot is its derivative in tau, with only psi moving, so its last row is
  // zero.
  const Mat3 rot{{{c, -sn * cc, sn * sc}, {sn, c * cc, -c * sc}, {0.0, sc, cc}}};
  const Mat3 drot{{{-sn * s.psidot, -c * cc * s.psidot, c * sc * s.psidot},
                   {c * s.psidot, -sn * cc * s.psidot, sn * sc * s.psidot},
                   {0.0, 0.0, 0.0}}};
  // Both the rotation and its rate are premultiplied by the fixed matrix M from gstini.
  s.t = mul(s.m, rot);
  s.tdot = mul(s.m, drot);
  s.rotation_time = tau;
}

// Derived phases of the coded terms, refreshed when tau has moved more than
// 50 days: the libration angle changes slowly.
void update_phases(double tau) {
  if (std::abs(tau - s.phase_time) <= 50.0) return;
  double phi = s.phi0;
  // The libration angle is phi0 plus two sine terms.
  for (int k = 0; k < 2; ++k) phi += s.lib_amp[k] * std::sin(s.lib_freq[k] * tau + s.lib_phase[k]);
  const double base[8] = {0.0, -4 * phi, -3 * phi, -2 * phi, -phi, phi, 2 * phi, 3 * phi};
  for (int i = 0; i <= s.last_term; ++i) {
    const int c = s.code[i];
    if (c == 0) continue;
    // Example: code 23 gives base[3] = -2 phi plus phase[1], the second phase read. A code below
    // 10 gives the multiple alone.
    s.phase[i] = c < 10 ? base[c % 10] : base[c % 10] + s.phase[c / 10 - 1];
  }
  s.phase_time = tau;
}

}  // namespace

const GstState& gst_state() { return s; }

void gst_reset() { s = GstState{}; }

std::string gst_file_name() {
  // When QIRD_DATA is unset, getfn gets an empty directory along with the keyword GSTFILE and the
  // name parts gsthry and par.
  const char* dir = std::getenv("QIRD_DATA");
  return getfn("GSTFILE", "GSTFILE", dir ? dir : "", "gsthry", "par");
}

void opngst(int unit) {
  const std::string name = gst_file_name();
  fcheck(name, "GST", "OPNGST");
  openro(unit, name, "OLD", "SEQUENTIAL", "FORMATTED");
}

void gstini(int unit, bool j2000, double tref) {
  // The state is cleared first, so ready stays false until every list is read and checked.
  s = GstState{};
  opngst(unit);
  s.file = unit_name(unit);
  std::FILE* f = unit_stream(unit);
  FieldReader in(f);

  // List 1 holds the term and phase counts in 6-column fields, 12 to a line. Counts above the
  // array sizes abort before anything is stored.
  in.start(1, 6, 12);
  s.n1 = in.integer();
  s.n2 = in.integer();
  if (s.n1 > kGstMaxTerms || s.n2 > kGstMaxPhases) errabt("GSTINI", "GSTHRY arrays too small");
  if (s.n1 < 0 || s.n2 < 0) {
    fail("negative count: " + std::to_string(s.n1) + " terms, " + std::to_string(s.n2) + " phases");
  }

  // List 2 holds the first indices, then the last indices, each grouped by series (radius,
  // longitude, latitude) and then by satellite. The n1 phase codes continue the same list.
  in.start(2, 6, 12);
  for (int g = 0; g < 2; ++g)
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 4; ++j) (g == 0 ? s.first : s.last)[j][k] = in.integer() - 1;
  for (int i = 0; i < s.n1; ++i) s.code[i] = in.integer();

  // List 3 holds amplitudes, frequencies and phases as one continuous run of 24-column reals,
  // three to a line.
  in.start(3, 24, 3);
  for (int i = 0; i < s.n1; ++i) s.amp[i] = in.real();
  for (int i = 0; i < s.n1; ++i) s.freq[i] = in.real();
  for (int i = 0; i < s.n2; ++i) s.phase[i] = in.real();

  in.start(4, 24, 3);
  double c[kGstConstants];
  for (double& v : c) v = in.real();
  // The file is closed once all four lists are read; the constants are then unpacked from memory.
  unit_close(unit);

  // The last latitude term of satellite 4 is taken as the last term the phase refresh has to
  // visit.
  s.last_term = s.last[3][2];

  const double* p = c;
  // take fills each array to its full size in turn, so the order and sizes here must match the
  // layout of list 4 exactly.
  auto take = [&p](auto& arr) {
    for (double& v : arr) v = *p++;
  };
  take(s.a);
  take(s.vec_phase);
  take(s.vec_freq);
  take(s.vec_amp);
  take(s.lib_phase);
  take(s.lib_freq);
  take(s.lib_amp);
  take(s.l0);
  s.lambda0 = *p++;
  s.phi0 = *p++;
  const double ang_a = *p++;
  take(s.n);
  s.psi0 = *p++;
  s.psidot = *p++;
  const double ang_b = *p++, ang_c = *p++, ang_d = *p++;
  s.epoch = *p++;
  Mat3 r{};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) r[i][j] = *p++;  // filled column by column
  // Validation runs before the derived products are formed and before ready is set, so evaluation
  // only sees checked indices.
  validate();

  for (int i = 0; i < s.n1; ++i) s.amp_freq[i] = s.amp[i] * s.freq[i];
  for (int k = 0; k < 10; ++k) s.vec_amp_freq[k] = s.vec_amp[k] * s.vec_freq[k];
  // Vector amplitudes 11 and 12 pair with frequencies 3 and 4, matching the arguments gstbar uses
  // for them.
  s.vec_amp_freq[10] = s.vec_amp[10] * s.vec_freq[2];
  s.vec_amp_freq[11] = s.vec_amp[11] * s.vec_freq[3];

  const double ca = std::cos(ang_a), sa = std::sin(ang_a);
  const double cb = std::cos(ang_b), sb = std::sin(ang_b);
  const double cd = std::cos(ang_d), sd = std::sin(ang_d);
  s.m = Mat3{{{ca, -sa * cb, sa * sb},
              {cd * sa, cd * ca * cb - sd * sb, -sd * cb - cd * ca * sb},
              {sd * sa, cd * sb + sd * ca * cb, cd * cb - sd * ca * sb}}};
  // With j2000, the matrix read column by column from the file is applied after M.
  if (j2000) s.m = mul(r, s.m);
  s.cos_c = std::cos(ang_c);
  s.sin_c = std::sin(ang_c);

  // tau = t - offset = t + tref - epoch, so a t counted from tref becomes days from the theory
  // epoch.
  s.offset = s.epoch - tref;
  s.rotation_time = -9.0e20;
  s.phase_time = -9.0e20;
  s.ready = true;
}

GstStatus gsthry(double t, int velocity, double out[4][6]) {
  if (!s.ready) return GstStatus::not_initialised;
  const double tau = t - s.offset;  // days from the theory epoch
  update_rotation(tau);
  update_phases(tau);

  for (int j = 0; j < 4; ++j) {
    const auto& fi = s.first[j];
    const auto& la = s.last[j];
    double rho = 0, dlam = 0;
    for (int i = fi[0]; i <= la[0]; ++i) rho += s.amp[i] * std::cos(s.freq[i] * tau + s.phase[i]);
    for (int i = fi[1]; i <= la[1]; ++i) dlam += s.amp[i] * std::sin(s.freq[i] * tau + s.phase[i]);
    // Latitude terms are evaluated at the time shifted by the longitude perturbation.
    const double taup = tau + dlam / s.n[j];
    double beta = 0;
    for (int i = fi[2]; i <= la[2]; ++i) beta += s.amp[i] * std::sin(s.freq[i] * taup + s.phase[i]);

    // Mean longitude in the orbital frame, reduced by whole turns (truncated quotient).
    double lam = (s.n[j] - s.psidot) * tau + (s.l0[j] - s.lambda0);
    // trunc keeps the sign: lam = -7 gives trunc(-1.11) = -1 and lam = -7 + 2 pi, about -0.717.
    lam = lam - std::trunc(lam / kTwoPi) * kTwoPi;
    lam += dlam;
    const double cl = std::cos(lam), sl = std::sin(lam);
    // beta enters as the out-of-plane coordinate scaled by the radius.
    const double rad = s.a[j] * (1.0 + rho);
    const double x[3] = {rad * cl, rad * sl, rad * beta};
    apply(s.t, x, out[j]);

    if (velocity != 0) {
      double drho = 0, ddlam = 0, dbeta = 0;
      for (int i = fi[0]; i <= la[0]; ++i) drho -= s.amp_freq[i] * std::sin(s.freq[i] * tau + s.phase[i]);
      for (int i = fi[1]; i <= la[1]; ++i) ddlam += s.amp_freq[i] * std::cos(s.freq[i] * tau + s.phase[i]);
      // The latitude series was evaluated at taup, so its rate is scaled by dtaup/dtau = 1 +
      // ddlam/n.
      for (int i = fi[2]; i <= la[2]; ++i) dbeta += s.amp_freq[i] * std::cos(s.freq[i] * taup + s.phase[i]);
      const double lamdot = s.n[j] - s.psidot + ddlam;
      const double aj = s.a[j];
      // Product-rule derivative of x in the rotating frame. The inertial velocity adds Tdot x,
      // because the frame turns at psidot.
      const double xd[3] = {aj * cl * drho - lamdot * rad * sl, lamdot * rad * cl + aj * sl * drho,
                            aj * beta * drho + (1.0 + ddlam / s.n[j]) * rad * dbeta};
      double v1[3], v2[3];
      apply(s.t, xd, v1);
      apply(s.tdot, x, v2);
      for (int k = 0; k < 3; ++k) out[j][3 + k] = v1[k] + v2[k];
    }
  }
  return GstStatus::ok;
}

GstStatus gstbar(double t, int velocity, double out[6]) {
  if (!s.ready) return GstStatus::not_initialised;
  const double tau = t - s.offset;
  // No coded phases are used here, so only the rotation needs refreshing.
  update_rotation(tau);

  double arg[10];
  for (int k = 0; k < 10; ++k) arg[k] = s.vec_freq[k] * tau + s.vec_phase[k];
  const auto& a = s.vec_amp;
  const auto& af = s.vec_amp_freq;
  double x[3] = {0, 0, 0}, xd[3] = {0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    x[0] += a[k] * std::cos(arg[k]);
    x[1] += a[k] * std::sin(arg[k]);
    xd[0] -= af[k] * std::sin(arg[k]);
    xd[1] += af[k] * std::cos(arg[k]);
  }
  // Amplitudes 11 and 12 ride on the arguments of terms 3 and 4.
  x[2] = a[10] * std::sin(arg[2]) + a[11] * std::sin(arg[3]);
  xd[2] = af[10] * std::cos(arg[2]) + af[11] * std::cos(arg[3]);
  for (int k = 4; k < 7; ++k) {
    x[0] += a[k] * std::cos(arg[k]);
    x[1] += a[k] * std::sin(arg[k]);
    // Terms 5 to 7 are in-plane; terms 8 to 10 feed z through index k + 3.
    x[2] += a[k + 3] * std::sin(arg[k + 3]);
    xd[0] -= af[k] * std::sin(arg[k]);
    xd[1] += af[k] * std::cos(arg[k]);
    xd[2] += af[k + 3] * std::cos(arg[k + 3]);
  }
  apply(s.t, x, out);
  if (velocity != 0) {
    double v1[3], v2[3];
    apply(s.t, xd, v1);
    apply(s.tdot, x, v2);
    for (int k = 0; k < 3; ++k) out[3 + k] = v1[k] + v2[k];
  }
  return GstStatus::ok;
}
