// constants.hpp - fixed constants of the solar-system model.
//
// Each constant gives its unit and where its value comes from. The AU, the
// speed of light and the Earth-Moon mass ratio that a run uses are those of
// the planetary ephemeris, taken at the ephemeris set-up; here are only the
// bands that the files' values must lie in (at the end).
#pragma once

// Angles.
inline constexpr double kPi = 3.141592653589793;                 // rad
inline constexpr double kTwoPi = 6.283185307179586;              // rad
inline constexpr double kDegToRad = 0.017453292519943295;        // rad/deg, pi/180
inline constexpr double kRadToDeg = 57.29577951308232;           // deg/rad, 180/pi
inline constexpr double kArcsecToRad = 4.84813681109536e-06;     // rad/arcsec, pi/648000
inline constexpr double kTenthMasToRad = 4.84813681109536e-10;   // rad per 0.0001 arcsec

// Epochs and time units.
inline constexpr double kJ2000 = 2451545.0;            // JD, J2000.0 (2000 Jan 1.5 TT)
inline constexpr double kB1950 = 2433282.423;          // JD, B1950.0 as the FK4 rotation counts it
inline constexpr double kJulianCentury = 36525.0;      // days
inline constexpr double kPerJulianCentury = 2.7378507871321012e-05;  // 1/36525 per day

// The Sun's gravitational parameter: the square of the Gaussian constant
// k = 0.01720209895 (IAU 1976), au^3/day^2.
inline constexpr double kGaussK = 0.01720209895;                  // au^1.5/day
inline constexpr double kGmSun = 0.00029591220828559115;          // au^3/day^2, k^2

// Radius of the Sun, au: the IAU 2015 nominal solar radius, 695700 km, over
// the IAU 2012 astronomical unit, 149597870.7 km.
inline constexpr double kSunRadiusAu = 695700.0 / 149597870.7;   // au

// Mean obliquities of the two reference systems, rad: IAU 1976 at J2000.0
// (84381.448 arcsec) and the FK4 value at B1950.0 (84404.836 arcsec).
inline constexpr double kObliquityJ2000 = 0.40909280422232897;    // rad
inline constexpr double kObliquityB1950 = 0.40920619366416117;    // rad

// Bands of the constants of the ephemeris files. A value outside its band
// belongs to no real ephemeris (every DE series and the project's own files
// lie well inside) and would change every result without a word, or stop
// the run deep in the integrator; the readers refuse it, naming the file, and
// the project's writers never write it.
//
// Masses (gravitational parameters: GMx and the asteroids' MAnnnn of a
// planetary file, GM of a small-body file): a positive normal double, no
// subnormal (5e-324 is a damaged value, not a body), and no body heavier than
// the Sun. The Sun's own parameter (GMS) is k^2 to within 1e-9 in every DE
// series; the band's top lets it pass with a margin of 1e-6.
inline constexpr double kGmSunKm = 1.32712440018e11;       // km^3/s^2, DE405: GMS x AU^3 / 86400^2
inline constexpr double kGmMaxAu = kGmSun * (1.0 + 1e-6);  // au^3/day^2: largest mass of a planetary file
inline constexpr double kGmMaxKm = kGmSunKm * (1.0 + 1e-6);  // km^3/s^2: largest mass of a small-body file
// Earth/Moon mass ratio EMRAT: 81.3006 to five digits in every DE series
// (81.30056 in DE405); the band is generous and takes no other moon's.
inline constexpr double kEmratLow = 70.0, kEmratHigh = 90.0;
// Speed of light CLIGHT, km/s as the files hold it: 299792.458 by the
// definition of the metre, within 1e-6 relative (the files round it in
// their last digit; au/day or m/s are refused).
inline constexpr double kSpeedOfLightKms = 299792.458;  // km/s
inline constexpr double kSpeedOfLightTolerance = 1e-6;  // relative
// Astronomical unit AU, km as the files hold it: 149597870 to nine digits
// in every DE series (149597870.691 in DE405); the band takes no unit in m
// or au.
inline constexpr double kAuLowKm = 1.49e8, kAuHighKm = 1.50e8;  // km, both ends taken
// PPN parameters BETA and GAMMA: 1 in general relativity and measured to
// within 1e-4 of it; the band is generous.
inline constexpr double kPpnLow = 0.5, kPpnHigh = 1.5;
