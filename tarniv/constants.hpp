// constants.hpp - fixed numbers of tarniv, each with its unit and source.
#pragma once

namespace tarniv {

inline constexpr double kPi = 3.141592653589793;          // as the program writes it
inline constexpr double kGauss = 0.01720209895;           // Gaussian gravitational constant, au^1.5/day
inline constexpr double kLightTime = 0.0057786;           // light time, day per au
inline constexpr double kObliquityJ2000 = 23.43929111111111;  // mean obliquity of J2000, degrees
inline constexpr double kJ2000 = 2451545.0;               // Julian date of J2000.0
inline constexpr double kDaysPerCentury = 36525.0;        // Julian century, days

// Bands of the header constants of an ephemeris file, ends taken: no real
// ephemeris lies outside them, and they are generous enough for every DE
// series. The Earth-Moon mass ratio is about 81.3 in all; the AU, in km as the
// files hold it, is 149597870 to nine digits (none in m or au, nor one read in
// the wrong byte order, comes inside). They are the bands by which make_pleph
// and the project's readers judge the same constants (solar_system's
// constants.hpp, which tarniv does not include); a whole-program test feeds
// the same headers to make_pleph and tarniv and holds them to one verdict.
inline constexpr double kEmratMin = 70.0;                 // Earth-Moon mass ratio, lowest accepted
inline constexpr double kEmratMax = 90.0;                 // Earth-Moon mass ratio, highest accepted
inline constexpr double kAuMinKm = 1.49e8;                // AU, km, lowest accepted
inline constexpr double kAuMaxKm = 1.50e8;                // AU, km, highest accepted

}  // namespace tarniv
