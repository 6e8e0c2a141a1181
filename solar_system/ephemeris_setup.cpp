// ephemeris_setup.cpp - the ephemeris set-up of a run: both ephemerides
// opened together, their common span, the perturber selection, the
// reference system and the run's astronomical constants.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "constants.hpp"
#include "constants_mod.hpp"
#include "designation.hpp"
#include "ephemeris.hpp"
#include "errmsg.hpp"
#include "filenames.hpp"
#include "planetary_source.hpp"
#include "textfmt.hpp"
#include "units.hpp"
#include "varlist.hpp"

void open_eph_clear();

namespace {

// The run counts as J2000 only when the planetary file's equinox equals this value exactly; any
// other value selects B1950.
constexpr double kJ2000Equinox = 2451545.0;  // JED
// Designations and perturber names are upper-cased and blank-padded to this length before they are
// compared, and the printed perturber list is cut to it.
constexpr std::size_t kListLength = 120;     // characters compared, and of the list line

// Filled by open_eph, read through open_eph_state and reset by open_eph_clear.
OpenEphState s;

// Cuts text to n characters, then pads with blanks: padded("F", 3) gives "F  ".
std::string padded(std::string_view text, std::size_t n) {
  std::string out(text.substr(0, std::min(text.size(), n)));
  out.resize(n, ' ');
  return out;
}

std::string trimmed(std::string_view text) {
  return std::string(text.substr(0, static_cast<std::size_t>(lentrm(text))));
}

std::string upper(std::string_view text) {
  std::string out(text);
  cucase(out);
  return out;
}

// A report line on standard output.
void write_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

const OpenEphState& open_eph_state() { return s; }

void open_eph_clear() { s = OpenEphState{}; }

// When QIRD_DATA is unset, an empty string is passed to getfn as the directory.
std::string pe_file_name() {
  const char* env = std::getenv("QIRD_DATA");
  return getfn("PEFILE", "PEFILE", env != nullptr ? env : "", "pleph", "zqh");
}

std::string sb_file_name() {
  const char* env = std::getenv("QIRD_DATA");
  return getfn("SBFILE", "SBFILE", env != nullptr ? env : "", "sbeph", "zqh");
}

// Declares the variables that open_eph reads later; SBPERT holds up to 128 names.
void open_eph_def() { vldef("PEFILE:c SBFILE:c GSTFILE:c SBPERT(128):c SBNAM:c TREF:f"); }

void sb_equinox_check(std::string_view tag, std::string_view pe_file, double pe_equinox, std::string_view sb_file,
                      double sb_equinox) {
  // Equinoxes must match exactly; any difference aborts and reports both files and both values.
  if (sb_equinox == pe_equinox) return;
  errabt(tag, "Equinox of planetary/small-body ephemerides differ: planetary " + std::string(pe_file) + " " +
                  free_real(pe_equinox) + ", small-body " + std::string(sb_file) + " " + free_real(sb_equinox));
}

void eph_const_ini(std::string_view system) {
  ConstantsMod& c = constants_mod();
  c.au = pecon("AU");
  // One au/day in km/s is au/86400: with au = 1.5e8 km this gives about 1736 km/s.
  c.kms_per_auday = (1.0 / 86400.0) * c.au;
  // Dividing by au^3/86400^2 turns a GM in km^3/s^2 into au^3/day^2.
  c.gm_km_to_au = 1.0 / (c.kms_per_auday * c.au * c.kms_per_auday);
  // The speed of light from the file, in km/s, becomes au/day.
  c.clight = pecon("CLIGHT") / c.kms_per_auday;
  c.emrat = pecon("EMRAT");
  c.emrat1 = c.emrat + 1.0;
  const std::string name = trimmed(system);
  double obliquity = 0;
  // Only J2000 and B1950 are accepted; any other name aborts.
  if (name == "J2000") {
    obliquity = kObliquityJ2000;
  } else if (name == "B1950") {
    obliquity = kObliquityB1950;
  } else {
    errabt("eph_const_ini", "System " + name + " not recognized.");
  }
  c.sin_obliquity = std::sin(obliquity);
  c.cos_obliquity = std::cos(obliquity);
}

void open_eph(std::string_view object_title, double& eph_start, double& eph_stop,
              const OpenEphArgs& args, const OpenEphLinks& links) {
  // 1. Printing.
  if (args.quiet != nullptr) s.print = s.print_sb = !*args.quiet;

  // 2-3. The planetary ephemeris.
  const std::string pe_name = pe_file_name();
  fcheck(pe_name, "PEFILE", "open_eph");
  std::string id;
  peopen(pe_name, id, s.equinox, eph_start, eph_stop);
  // Registers the four planetary accessors so that later lookups use this file.
  set_planetary_source({pstatb, pecon, pstath, penut});
  s.pe_file_id = id;
  s.j2000 = s.equinox == kJ2000Equinox;
  // Built from characters 5 to 7 of the file id: "430" there gives "DE430".
  const std::string pe_id = "DE" + id.substr(4, 3);
  if (args.equinox != nullptr) *args.equinox = s.equinox;
  if (args.pe_file_id != nullptr) *args.pe_file_id = id;
  if (args.pe_id != nullptr) *args.pe_id = pe_id;

  // 4.
  if (s.print) {
    write_line("0*******  Perturbing Bodies:");
    write_line("   Planetary Ephemeris: " + pe_id);
  }

  // 5. Which small bodies: SBNAM given switches them on, SBPERT decides.
  s.names.assign(kSbMaxBodies, std::string(kPerturberNameLength, ' '));
  s.names[0] = padded("F", kPerturberNameLength);
  // A non-blank SBNAM turns small bodies on; a later SBPERT read overrides the entries.
  if (vlrdc("SBNAM", s.sbnam, 12) && lentrm(s.sbnam) > 0) s.names[0] = padded("T", kPerturberNameLength);
  if (vlrdc("SBPERT", s.names, kPerturberNameLength)) cucase(s.names[0]);
  const bool use_sb = s.names[0] != padded("F", kPerturberNameLength);

  // 6. The object's designation.
  if (use_sb || args.asteroid_flag != nullptr || args.designation != nullptr ||
      args.object_number != nullptr || args.designation_part != nullptr) {
    parsob(object_title, 40, 13, s.designation, s.number, s.designation_part);
    if (args.designation != nullptr) *args.designation = s.designation;
    if (args.object_number != nullptr) *args.object_number = s.number;
    if (args.designation_part != nullptr) *args.designation_part = s.designation_part;
    // The object counts as an asteroid when the second character of its designation is not '/'.
    if (args.asteroid_flag != nullptr) *args.asteroid_flag = s.designation[1] != '/';
  }

  // 7. The small-body ephemeris and the perturbers.
  s.sb_file_id.assign(12, ' ');
  if (use_sb) {
    const std::string sb_name = sb_file_name();
    fcheck(sb_name, "SBFILE", "open_eph");
    double sb_equinox = 0;
    sbopen(sb_name, s.sb_file_id, sb_equinox, s.sb_start, s.sb_stop, s.sb_count);
    sb_equinox_check("open_eph", pe_name, s.equinox, sb_name, sb_equinox);
    // The run's span becomes the overlap of both files: planetary 2400000 to 2500000 and
    // small-body 2440000 to 2470000 give 2440000 to 2470000.
    eph_start = std::max(eph_start, s.sb_start);
    eph_stop = std::min(eph_stop, s.sb_stop);
    if (eph_stop <= eph_start) errabt("open_eph", "Small body and planetary ephemerides do not overlap");
    if (s.print_sb) write_line("  Small-Body Ephemeris: " + trimmed(s.sb_file_id));

    s.flags.fill(0);
    // "T" flags every body on the file; otherwise sbfind matches the names, starting from
    // kSbMaxBodies entries.
    if (s.names[0] == padded("T", kPerturberNameLength)) {
      for (int k = 0; k < s.sb_count; ++k) s.flags[k] = 1;
      s.selected = s.sb_count;
    } else {
      s.selected = kSbMaxBodies;
      sbfind(s.names, s.selected, s.flags.data());
    }
    // Rebuilds the name list from the flags, in file order.
    sbget(s.flags.data(), s.selected, s.names);

    // The object itself perturbs nothing: drop it from the list.
    if (lentrm(s.designation) > 0) {
      // The comparison ignores case and trailing blanks.
      const std::string desig = padded(upper(s.designation), kListLength);
      for (int i = 0; i < s.selected; ++i) {
        if (padded(upper(s.names[i]), kListLength) != desig) continue;
        errmsg("*** WARNING: object \"" + trimmed(s.names[i]) +
               "\" found on small-body ephemeris: excluded from perturber list.");
        s.names[i].assign(kPerturberNameLength, ' ');
        // Entry i names the (i+1)-th flagged body in file order.
        for (int k = 0, seen = 0; k < s.sb_count; ++k) {
          if (s.flags[k] > 0 && seen++ == i) {
            s.flags[k] = 0;
            break;
          }
        }
        // Only the first match is removed; the names are rebuilt from the changed flags.
        sbget(s.flags.data(), s.selected, s.names);
        break;
      }
    }
    // The list is printed only when the selection is a subset of the file.
    if (s.selected != s.sb_count && s.print_sb) {
      std::string list;
      for (int i = 0; i < s.selected; ++i) list += (i == 0 ? "" : ", ") + trimmed(s.names[i]);
      write_line(" Small-Body Perturbers: " + list.substr(0, std::min(list.size(), kListLength)));
    }

    // The list that the force-model settings select from.
    s.bodies.names.assign(s.sb_count, std::string());
    s.bodies.gm.assign(s.sb_count, 0.0);
    for (int k = 1; k <= s.sb_count; ++k) {
      std::string& name = s.bodies.names[k - 1];
      name.assign(kSbNameLength, ' ');
      sbonam(k, name);
      sbcon("GM", k, &s.bodies.gm[k - 1]);
    }
  }

  // 8.
  if (args.sb_file_id != nullptr) *args.sb_file_id = s.sb_file_id;

  // 9. The planetary ephemeris of the input solution.
  vlrdc("PENAM", s.penam, 7);
  // Compares characters 3 to 5 of PENAM with characters 5 to 7 of the file id; this is only a
  // warning, shown when printing.
  if (lentrm(s.penam) > 0 && s.penam.substr(2, 3) != id.substr(4, 3) && s.print) {
    errmsg("*** WARNING: Planetary ephemeris selected differs from that used with input solution: " +
           s.penam.substr(0, 5));
  }

  // 10. The small-body ephemeris of the input solution.
  if (s.print_sb) {
    // Three cases: a solution ephemeris but none chosen now, a different one chosen, or none at
    // all.
    if (s.sbnam != s.sb_file_id && lentrm(s.sbnam) > 0) {
      if (lentrm(s.sb_file_id) == 0) {
        errmsg("*** WARNING: Small-body ephemeris (" + trimmed(s.sbnam) +
               ") used with input solution, yet none selected for this run.");
      } else {
        errmsg("*** WARNING: Small-body ephemeris selected differs from that used with input solution: " +
               trimmed(s.sbnam) + ".");
      }
    } else if (lentrm(s.sb_file_id) == 0) {
      errmsg("*** WARNING: No small-body perturbers selected for this run.");
    }
  }

  // 11. Galilean satellites as separate perturbers.
  s.jgsep = false;
  vlrdl("JGSEP", s.jgsep);
  if (s.jgsep) {
    // A base epoch from the caller takes precedence over TREF.
    if (args.base_epoch != nullptr) {
      s.tref = *args.base_epoch;
    } else {
      vlrdd("TREF", s.tref);
    }
    // Separate Galilean satellites need the gstini link; without it the run aborts.
    if (!links.gstini) errabt("open_eph", "Galilean-satellite theory not available.");
    links.gstini(get_unit(), s.j2000, s.tref);
  }
  if (args.jgsep_flag != nullptr) *args.jgsep_flag = s.jgsep;

  // 12. The reference system and the run's constants.
  const std::string system = s.j2000 ? "J2000" : "B1950";
  eph_const_ini(system);
  if (args.equinox_name != nullptr) *args.equinox_name = system;
  if (args.j2000_flag != nullptr) *args.j2000_flag = s.j2000;

  // 13-14. The force-model settings select the perturbers again from the list.
  IntparLinks il = links.intpar;
  // The force-model settings see the small-body list only when small bodies are used.
  il.small_bodies = use_sb ? &s.bodies : nullptr;
  // A base epoch of 0.0 is passed when the caller gives none.
  intpar_ini(args.base_epoch != nullptr ? *args.base_epoch : 0.0, s.names, s.selected, s.tspan_given, il);
  if (args.small_bodies != nullptr) *args.small_bodies = s.names;
  if (args.num_small_bodies != nullptr) *args.num_small_bodies = s.selected;
  if (args.tspan_given != nullptr) *args.tspan_given = s.tspan_given;
}
