// constants.hpp - fixed numbers of tarniv, each with its unit and source.
#pragma once

namespace tarniv {

inline constexpr double kPi = 3.141592653589793;          // as the program writes it
inline constexpr double kGauss = 0.01720209895;           // Gaussian gravitational constant, au^1.5/day
inline constexpr double kLightTime = 0.0057786;           // light time, day per au
inline constexpr double kObliquityJ2000 = 23.43929111111111;  // mean obliquity of J2000, degrees
inline constexpr double kJ2000 = 2451545.0;               // Julian date of J2000.0
inline constexpr double kDaysPerCentury = 36525.0;        // Julian century, days

// Constants of an ephemeris file no real ephemeris lies outside of, generous
// enough for every DE series: the Earth-Moon mass ratio (about 81.3 in all).
inline constexpr double kEmratMin = 70.0;                 // Earth-Moon mass ratio, lowest accepted
inline constexpr double kEmratMax = 90.0;                 // Earth-Moon mass ratio, highest accepted

}  // namespace tarniv
