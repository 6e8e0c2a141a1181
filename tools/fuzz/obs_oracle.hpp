// obs_oracle.hpp - the value oracle of the observation store, shared by the
// targets whose input ends in the store.
#pragma once

#include <string>

namespace fuzz {

// obs_setup - a scratch directory with a small observatory table
// (codes 500, 123, 568, 245 and radar 251), named by QIRD_DATA; made once.
const std::string& obs_setup();

// check_slot - every record of a slot of the store: its date exists (for
// radar also its clock time), its right ascension text is below 24 h and
// its declination text at most 90 degrees with minutes and seconds below 60,
// the decoded angles are in [0, 2 pi) and [-pi/2, pi/2], and times,
// positions and observables are finite. A value outside stops the target.
void check_slot(int file_no);

}  // namespace fuzz
