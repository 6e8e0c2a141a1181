// nongrav.hpp - cometary nongravitational acceleration: the sublimation law
// g(r), the heliocentric distance delayed along the two-body orbit (mradv),
// and the rotation-averaged reaction of jets on a spinning nucleus (jet).
//
// Orbital frame at the object (r, v heliocentric): R = r/|r| (radial),
// N = (r x v)/|r x v| (normal), T = N x R (transverse).
// Jet frame: pole P = (cos ALF cos DEL, sin ALF cos DEL, sin DEL);
// U = (R x P)/|R x P|; W = U x P; reference direction
// E = sin DTH U + cos DTH W.
//
// The acceleration is g(r') (A1 R + A2 T + A3 N + AJ1 J1 + AJ2 J2), r' the
// heliocentric distance DT days earlier on the two-body orbit through (r, v)
// (|r| when DT is 0), J1 and J2 the jet directions at co-latitudes ET1, ET2.
//
// Units: au, au/day, days, radians; A and AJ terms in au/day^2.
#pragma once

#include <array>

// Sublimation law g(r) = ALN / (x^NM (1 + x^NN)^NK), x = r/R0 (water ice).
struct NongravLaw {
  double r0 = 2.808;          // scale distance, au
  double aln = 0.1112620426;  // normalisation: g(1 au) is close to 1
  double nm = 2.15;           // exponent m
  double nn = 5.093;          // exponent n
  double nk = 4.6142;         // exponent k
};

// nongrav_g - the sublimation law and its derivative.
// Given:     r      double      heliocentric distance, au
//            law    NongravLaw  constants
// Returned:  dg_dr  double*     dg/dr, per au (optional)
//            double             g(r)
double nongrav_g(double r, const NongravLaw& law, double* dg_dr = nullptr);

// Statuses of mradv.
inline constexpr int kMradvOk = 0;               // r' (and partials) set
inline constexpr int kMradvZeroMomentum = 1;     // |r x v| = 0: outputs untouched
inline constexpr int kMradvNotElliptic = 2;      // a <= 0 or e = 0: outputs untouched
inline constexpr int kMradvKeplerFailed = 3;     // Kepler's equation not solved: outputs untouched

// mradv - heliocentric distance on the two-body orbit dt days from now.
// Given:     r, v   double[3]  heliocentric position au, velocity au/day
//            mu     double     the Sun's GM, au^3/day^2
//            dt     double     days (the force model passes -DT)
//            want   bool       partials wanted
// Returned:  rp        double     distance at the shifted time, au
//            partials  double[7]  when want: dr'/dr (3), dr'/dv (3), then
//                                 dr'/dt at the shifted time (au/day)
//            int       status: kMradvOk ... kMradvKeplerFailed
// Notes:     1) Kepler's equation is solved from E = M by corrections
//               f/(1 - e cos(E + f/2)), f = e sin E - E + M, until |f| is at
//               most 1e-9 (that correction still applied), for at most 99
//               evaluations of f, or until |E| reaches 1e10.
//            2) The partials are the exact derivatives of r' on the two-body
//               orbit with mu and dt fixed.
//            3) An orbit with e exactly 0 is refused (status 2).
int mradv(const double r[3], const double v[3], double mu, double dt, bool want, double& rp,
          double partials[7]);

// jet - rotation-averaged acceleration direction of one jet.
// Given:     r    double[3]  heliocentric position, au
//            alf, del  double  right ascension and declination of the spin pole, rad
//            et   double     co-latitude of the jet, rad
//            dth  double     lag angle, rad
// Returned:  j    double[3]  direction (length at most 1)
// Notes:     1) The reaction of a jet at co-latitude et on a nucleus spinning
//               about P, weighted by the cosine of the Sun's zenith distance
//               while the Sun is above the jet's horizon, turned by dth.
//            2) The frames are cached: a call recomputes only what depends on
//               arguments that changed since the last call.
//            3) With R along P (U undefined), U is taken perpendicular to P
//               along the coordinate axis least aligned with P; the jet then
//               points along P alone.
void jet(const double r[3], double alf, double del, double et, double dth, double j[3]);

// jet_part_r - partial derivatives of the jet direction by the position.
// Returned:  d  double[3][3]  d[i][k] = dJ_i/dr_k (central differences,
//                             step 1e-8 au)
void jet_part_r(const double r[3], double alf, double del, double et, double dth, double d[3][3]);

// jet_part_p - partial derivative of the jet direction by one angle.
// Given:     i  int  1 ALF, 2 DEL, 3 the co-latitude et, 4 DTH
// Returned:  d  double[3]  dJ/dp (central difference, step 1e-6 rad)
// Notes:     Another i ends the run: errabt("jet_part_p", "Illegal value of i_param.").
void jet_part_p(const double r[3], double alf, double del, double et, double dth, int i, double d[3]);

// Module state of jet (cache of the last call).
struct JetState {
  double alf = 9e9, del = 9e9;      // pole angles of the cached frame, rad
  double r[3] = {0, 0, 0};          // position of the cached frame, au
  double dth = 9e9;                 // lag of the cached reference direction, rad
  double et = 9e9;                  // co-latitude of the cached direction, rad
  // work
  double p[3] = {0, 0, 0};          // pole
  double u[3] = {0, 0, 0}, w[3] = {0, 0, 0}, e[3] = {0, 0, 0};  // jet frame
  double cos_t = 0, sin_t = 0;      // Sun's direction against the pole: -R.P and its sine
  double j[3] = {0, 0, 0};          // last direction
  long frame_builds = 0;            // times the position-dependent frame was built
};

// jet_state - read-only view; jet_reset - forget the cache (tests).
const JetState& jet_state();
void jet_reset();

// Parameters of the nongravitational model whose partials can be asked for,
// in the order the force model adds them to its columns.
enum NongravParam : int {
  kNgA1, kNgA2, kNgA3, kNgDT, kNgAJ1, kNgAJ2, kNgALF, kNgDEL, kNgET1, kNgET2, kNgDTH, kNgCount
};
inline constexpr unsigned kNgAllParams = (1u << kNgCount) - 1;

// Settings of the model, filled by the force model from its settings.
struct NongravParams {
  NongravLaw law;
  double a1 = 0, a2 = 0, a3 = 0;  // radial, transverse, normal, au/day^2
  double dt = 0;                  // delay of the law, days
  double aj1 = 0, aj2 = 0;        // jet strengths, au/day^2
  double alf = 0, del = 0;        // spin pole, rad
  double et1 = 0, et2 = 0;        // jet co-latitudes, rad
  double dth = 0;                 // jet lag, rad
  bool law_on = false;            // an A-term is active (A-terms count only then)
  bool jet1_on = false, jet2_on = false;  // jets active (a jet that is off gives 0)
};

// Partial derivatives of the nongravitational acceleration.
struct NongravPartials {
  double pos[3][3] = {};          // pos[i][k] = da_i/dr_k, per day^2
  double vel[3][3] = {};          // vel[i][k] = da_i/dv_k, per day
  bool vel_on = false;            // vel is to be applied to the velocity part of every
                                  // partial column (set when the law is on, or a jet
                                  // is on and DT is not 0)
  double param[kNgCount][3] = {}; // da/dp for the parameters asked for, else 0
};

// nongrav_accel - nongravitational acceleration and its partials.
// Given:     r, v    double[3]      heliocentric position au, velocity au/day
//            p       NongravParams  settings
//            wanted  unsigned       bit (1 << NongravParam) per parameter
//                                   partial asked for (with part)
// Returned:  acc     double[3]      au/day^2
//            part    NongravPartials*  partials, or nullptr for none
//            int     the status of mradv (0 when DT is 0); on a nonzero
//                    status acc and part are untouched and the force model
//                    ends the run with "MRADV Error " and the status
// Notes:     1) The Sun's GM is kGmSun.
//            2) dJ/dr comes from jet_part_r, the angle partials from
//               jet_part_p; all other derivatives are analytic.
//            3) d/dDT = -g'(r') S dr'/dt at the delayed time, S the
//               direction sum; (r.v)/|r| stands for dr'/dt when DT is 0.
//            4) The A2 and A3 partials need the orbital frame, built only
//               when law_on (0 otherwise); the jet-angle partials cost two
//               jet evaluations per jet each: ask only for those in use.
//            5) The caller adds vel times the velocity part of every partial
//               column whenever vel_on, the jets-only delayed case included.
int nongrav_accel(const double r[3], const double v[3], const NongravParams& p, double acc[3],
                  NongravPartials* part = nullptr, unsigned wanted = kNgAllParams);
