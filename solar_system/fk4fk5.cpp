// fk4fk5.cpp - conversions between the B1950 (FK4) and J2000 (FK5) systems.
#include "fk4fk5.hpp"

#include <cmath>

#include "constants.hpp"

namespace {

// FK4 to FK5 for a direction with no FK5 proper motion: A + T B, T in Julian
// centuries from B1950.0.
constexpr double kA[3][3] = {
    {0.9999256794956877, -0.0111814832204662, -0.0048590038153592},
    {0.0111814832391717, 0.9999374848933135, -2.71625947142e-05},
    {0.0048590037723143, -2.7170293744e-05, 0.9999881946023742},
};
constexpr double kB[3][3] = {
    {-2.6455262e-09, -1.1539918689e-06, 2.111134619e-06},
    {1.1540628161e-06, -1.29042997e-08, 2.36021478e-08},
    {-2.1112979048e-06, -5.6024448e-09, 1.02587734e-08},
};

void fk_matrix(double t, double m[3][3]) {
  const double T = (t - kB1950) * kPerJulianCentury;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = kA[i][j] + T * kB[i][j];
}

void to_angles(const double r[3], double& ra, double& dec) {
  ra = std::atan2(r[1], r[0]);
  dec = std::atan2(r[2], std::sqrt(r[0] * r[0] + r[1] * r[1]));
}

// Sines and cosines of the fixed angles between the two mean systems,
// computed once and shared by both rotations.
struct EclipticAngles {
  double ce50, se50;   // obliquity of B1950
  double ce20, se20;   // obliquity of J2000
  double cpi, spi;     // angle between the B1950 and J2000 ecliptics
  double cn50, sn50;   // node of the J2000 ecliptic from the B1950 equinox
  double cn20, sn20;   // the same node from the J2000 equinox
};

const EclipticAngles& ecliptic_angles() {
  static const EclipticAngles a = [] {
    const double pi_ecl = 0.00011378953311057351;  // rad
    const double node50 = 0.09073202483985779;     // rad
    const double node20 = 0.07854011095132257;     // rad
    return EclipticAngles{std::cos(kObliquityB1950), std::sin(kObliquityB1950),
                          std::cos(kObliquityJ2000), std::sin(kObliquityJ2000),
                          std::cos(pi_ecl),          std::sin(pi_ecl),
                          std::cos(node50),          std::sin(node50),
                          std::cos(node20),          std::sin(node20)};
  }();
  return a;
}

// Rx(p) with cos c and sin s: (x, c y + s z, c z - s y).
inline void rot_x(double c, double s, double& y, double& z) {
  const double y0 = y;
  y = c * y0 + s * z;
  z = c * z - s * y0;
}

// Rz(p): (c x + s y, c y - s x, z).
inline void rot_z(double c, double s, double& x, double& y) {
  const double x0 = x;
  x = c * x0 + s * y;
  y = c * y - s * x0;
}

}  // namespace

void obstj2(double t, double ra, double dec, double& ra_out, double& dec_out) {
  double m[3][3];
  fk_matrix(t, m);
  const double r[3] = {std::cos(ra) * std::cos(dec), std::sin(ra) * std::cos(dec), std::sin(dec)};
  double rp[3];
  for (int i = 0; i < 3; ++i) rp[i] = m[i][0] * r[0] + m[i][1] * r[1] + m[i][2] * r[2];
  to_angles(rp, ra_out, dec_out);
}

void obst50(double t, double ra, double dec, double& ra_out, double& dec_out) {
  double m[3][3];
  fk_matrix(t, m);
  double b[3] = {std::cos(ra) * std::cos(dec), std::sin(ra) * std::cos(dec), std::sin(dec)};
  // Eliminate column 1 from rows 2 and 3, then column 2 from row 3.
  for (int i = 1; i < 3; ++i) {
    const double f = m[i][0] / m[0][0];
    for (int j = 0; j < 3; ++j) m[i][j] -= f * m[0][j];
    b[i] -= f * b[0];
  }
  {
    const double f = m[2][1] / m[1][1];
    for (int j = 1; j < 3; ++j) m[2][j] -= f * m[1][j];
    b[2] -= f * b[1];
  }
  double r[3];
  r[2] = b[2] / m[2][2];
  r[1] = (b[1] - m[1][2] * r[2]) / m[1][1];
  r[0] = (b[0] - m[0][1] * r[1] - m[0][2] * r[2]) / m[0][0];
  to_angles(r, ra_out, dec_out);
}

void rottj2(const double in[3], double out[3]) {
  const EclipticAngles& a = ecliptic_angles();
  double x = in[0], y = in[1], z = in[2];
  rot_x(a.ce50, a.se50, y, z);    // Rx(eps1950)
  rot_z(a.cn50, -a.sn50, x, y);   // Rz(-Pi)
  rot_x(a.cpi, -a.spi, y, z);     // Rx(-pi)
  rot_z(a.cn20, a.sn20, x, y);    // Rz(Pi')
  rot_x(a.ce20, -a.se20, y, z);   // Rx(-eps2000)
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

void rott50(const double in[3], double out[3]) {
  const EclipticAngles& a = ecliptic_angles();
  double x = in[0], y = in[1], z = in[2];
  rot_x(a.ce20, a.se20, y, z);    // Rx(eps2000)
  rot_z(a.cn20, -a.sn20, x, y);   // Rz(-Pi')
  rot_x(a.cpi, a.spi, y, z);      // Rx(pi)
  rot_z(a.cn50, a.sn50, x, y);    // Rz(Pi)
  rot_x(a.ce50, -a.se50, y, z);   // Rx(-eps1950)
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
