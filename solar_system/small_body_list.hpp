// small_body_list.hpp - the bodies of an open small-body ephemeris as the
// perturber selection sees them: names and masses, and the two selection
// operations on them (flag the bodies named in a list; list the flagged
// bodies in file order).
//
// The ephemeris set-up hands such a list, taken from the open small-body
// file, to the force-model settings; tests build one by hand.
#pragma once

#include <span>
#include <string>
#include <vector>

// Largest number of bodies a small-body file may hold.
inline constexpr int kMaxSmallBodies = 128;

struct SmallBodyList {
  std::vector<std::string> names;  // name of body k at [k - 1], as on the file (56 characters)
  std::vector<double> gm;          // gravitational parameter of body k at [k - 1], km^3/s^2
  int size() const { return static_cast<int>(names.size()); }
};

// sblist_find - flag the bodies named in a list.
// Given:     list   SmallBodyList
//            names  texts       requested names; blank entries are passed over
// Returned:  flags  int[N]      1 for every body named, 0 for all others
//                               (N = list.size(); flags.size() >= N)
// Notes:     1) Names are compared upper-cased over 56 characters, the first
//               equal body in file order is taken.
//            2) A name whose second character is not "/" also matches a
//               stored name that has a one-letter-and-slash prefix, compared
//               from the stored name's third character ("Ceres" finds
//               "A/Ceres"); a name with such a prefix is compared whole.
//            3) A name found on no body ends the run:
//               errabt("SBFIND", "Requested designation not found: " and
//               the name cut to 47 characters).
void sblist_find(const SmallBodyList& list, std::span<const std::string> names,
                 std::span<int> flags);

// sblist_get - the flagged bodies in file order.
// Given:     list   SmallBodyList
//            flags  int[N]   bodies with a flag above 0 are selected
// Returned:  count  int      number of selected bodies
//            names  texts    entries 1..count := the selected names, each
//                            cut or blank-padded to the entry's own length;
//                            entries after count are left as they were
// Notes:     At most names.size() entries are written.
void sblist_get(const SmallBodyList& list, std::span<const int> flags, int& count,
                std::span<std::string> names);
