// fmtcds.hpp - a Julian date as calendar text "yyyy-Mon-dd[.ddd]", appended
// at a running position (the date formatter of nv_eph).
#pragma once

#include <string>

// fmtcds - append a Julian date as a calendar date.
// Given:     jd    double  Julian date (the calendar of jdcds)
//            ndec  int     < 0: "yyyy-Mon-dd" (11 characters, the day
//                          truncated); >= 0: the same with a point and at
//                          most min(ndec, 12) decimals of the day, rounded,
//                          trailing zeros and a trailing point dropped
// Given and returned:
//            text  std::string  its size is the room, never exceeded
//            pos   int          characters already used; advanced over the
//                               date
// Notes:     1) When the date does not fit (fewer than 11 columns after pos
//               for ndec < 0, fewer than 12 for ndec >= 0) the remaining
//               columns are filled with "*" and pos is not changed.
//            2) With less room than ndec asks for, fewer decimals are written.
//            3) A one-digit day gets a leading zero ("2004-Jan-05").
//            4) The columns of dropped trailing zeros are blanked.
void fmtcds(double jd, int ndec, std::string& text, int& pos);
