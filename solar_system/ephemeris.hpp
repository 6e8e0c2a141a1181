// ephemeris.hpp - the planetary and small-body ephemerides: Chebyshev
// coefficients in fixed-length time records of two KESTO keyed files.
//
// Planetary ephemeris (internal name "PE"): positions and velocities of the
// Sun, the planets and the Moon, the nutation angles and the named constants
// of the ephemeris. Ephemeris body numbers: 1 Mercury, 2 Venus, 3 Earth-Moon
// barycentre, 4 Mars, 5 Jupiter, 6 Saturn, 7 Uranus, 8 Neptune, 9 Pluto,
// 10 Moon (geocentric), 11 Sun, 12 nutations. Bodies 1 to 9 and 11 are
// stored relative to the solar-system barycentre. Layout of the file:
//
//   ID           FILE-NUMBER (character 7), EQUINOX (double, optional)
//   CONSTANTS    START-JED, STOP-JED, DAY-SPAN, RECORD-SPAN (doubles),
//                WQLMB-NAMES (character 6, up to 250), WQLMB-VALUES
//   POINTER      COEFF-PTR, NCOEFFS, NCOEFF-SETS (12 integers each)
//   COEFFICIENTS DATA-RECORD: record n covers START-JED + (n-1) DAY-SPAN to
//                START-JED + n DAY-SPAN; values 1-2 its first and last date,
//                then per body NCOEFFS x components x NCOEFF-SETS values,
//                coefficient index fastest (at most 900 values)
//
// Small-body ephemeris (internal name "SBF"): heliocentric positions and
// velocities of up to 128 massive asteroids, with names, masses (GM, km^3/s^2)
// and radii (km). Layout version 1 holds the per-body tables as one record
// of N values; version 2 holds NCOEFFS, GM and RADIUS as one record per body
// and counts the bodies in NCOMBINED instead of NBODIES.
//
// Times are two-part times t1 + t2 = Julian ephemeris date; callers give
// (days from the base epoch, base epoch). Every test against a record
// boundary is formed as t1 - (boundary - t2), so that the small part is
// never added to the large part first. Results are in km and km/s in the
// mean equator and equinox of the ephemeris frame; nutations in radians and
// radians per second.
//
// Request codes, one per body: 0 or negative nothing, 1 position (only the
// first three values of the body's six-value slot are written), 2 or more
// position and velocity.
//
// Failures end the run: errabt with the routine's upper-case tag and its
// text, or a KESTO error report (exit status 1) for a damaged container. No
// routine allocates after its file is open.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "force_model_settings.hpp"

inline constexpr int kPeBodies = 12;          // bodies of the pointer tables
inline constexpr int kPeSlotValues = 900;     // values per cached planetary record
inline constexpr int kPeSlots = 960;          // slots of the planetary record cache
inline constexpr int kPeMaxConstants = 250;   // named constants of the planetary file
inline constexpr int kChebyMax = 32;          // largest NCOEFFS that intchb takes
inline constexpr int kSbMaxBodies = 128;      // bodies of a small-body file
inline constexpr int kSbSlotValues = 13772;   // largest small-body BUFFER-SIZE
inline constexpr int kSbNameLength = 56;      // characters of OBJ-NAME
inline constexpr double kDefaultEquinox = 2433282.5;  // JED, B1950 as the files hold it; a planetary
                                                      // file without EQUINOX is on it

// equinox_known - whether an EQUINOX (JED) is one of the two systems the
// ephemeris files hold: J2000 (kJ2000, 2451545.0) or B1950
// (kDefaultEquinox, 2433282.5), exactly. The readers refuse any other: a
// run would take it for B1950 and change every result without a word.
bool equinox_known(double jed);

// equinox_expected - how a refusal of an EQUINOX goes on after the value:
// "is neither J2000 (2451545.0) nor B1950 (2433282.5), the two systems the
// files hold", the dates written from kJ2000 and kDefaultEquinox.
std::string equinox_expected();

// pe_constant_fault - why a named constant of a planetary file is one no
// real ephemeris has, against the bands of constants.hpp.
// Given:     name  string_view  the constant's name, trimmed
//            v     double       its value
// Returned:  string  empty when the value may stand; else what was
//                    expected ("expected ..."). A mass (au^3/day^2: a
//                    name beginning "GM", or "MA" and four digits, the
//                    asteroids' of the DE series) must be normal, positive
//                    and no greater than the Sun's; AU within
//                    [1.49E+08, 1.50E+08] km; BETA and GAMMA within
//                    [0.5, 1.5]; EMRAT within [70, 90]; CLIGHT 299792.458
//                    km/s within 1e-6 relative; any other finite (the
//                    bands of constants.hpp).
// Notes:     The one judge of the planetary reader and of the converter
//            that writes the planetary file.
std::string pe_constant_fault(std::string_view name, double v);

// sb_mass_fault - why the GM (km^3/s^2) of a small body is no body's: not
// normal and positive, or greater than the Sun's. Empty when it may stand.
// The one judge of the small-body reader and of its writer.
std::string sb_mass_fault(double gm);
// Magnitude (2^512) from which a value of a data record is refused: no position
// in km or angle in radians comes near it, and the Chebyshev sums of larger
// values overflow.
inline constexpr double kCoefficientLimit = 0x1p512;

// first_bad_coefficient - the first value of a data record that cannot be a
// Chebyshev coefficient.
// Given:     v  double[n]  the values
//            n  int
// Returned:  int  position (from 0) of the first value that is not finite or
//                 of magnitude kCoefficientLimit or more; -1 when there is none
// Notes:     The one check of the planetary and small-body readers, and of the
//            converter that writes the planetary file.
int first_bad_coefficient(const double* v, int n);
inline constexpr double kEmptyStart = 1.0e30;  // start date of an empty cache slot
inline constexpr double kEmptyEnd = -1.0e30;   // end date of an empty cache slot

// ---------------------------------------------------------------------------
// Planetary ephemeris

// pecach - ask for a run of consecutive records to be read into the cache
// when the file is opened.
// Given:     t1, t2  double  JED: the run starts with the record holding t1
//                            and goes forward to t2 (t2 >= t1) or backward
// Notes:     Only a call before peopen has an effect; nothing is read when
//            t1 lies outside the file's span. At most 958 records are kept.
void pecach(double t1, double t2);

// peopen - open the planetary ephemeris.
// Given:     file     string_view  file name (an environment variable named
//                                  like it replaces it, as for every keyed file)
// Returned:  id       string       identifier, 7 characters, normalised to
//                                  DE-0nnn (DE405, DE-405, DE0405 give DE-0405)
//            equinox  double       JED of the frame's equinox; 2433282.5 when
//                                  the file has none
//            start, stop  double   JED span of the file
// Notes:     1) A second call aborts (tag "PEOPEN").
//            2) The pointer tables must describe bodies that lie inside a
//               data record and have at most kChebyMax coefficients per
//               component, one after the other in body order from value 3
//               to the last value of the record (each pointer is the one
//               before plus components x coefficients x sets of the body
//               before), and both spans must be positive; otherwise the
//               run ends (tag "PEOPEN") naming the file, the body and the
//               values found.
//            3) A missing group, item or record ends the run through nnfnd.
//            4) An EQUINOX other than J2000 or B1950 (equinox_known) ends
//               the run (tag "PEOPEN"), naming the file and the value.
void peopen(std::string_view file, std::string& id, double& equinox, double& start,
            double& stop);

// pstath - heliocentric states of the planets and the geocentric Moon.
// Given:     t1, t2  double   two-part time, JED
//            codes   int[10]  request code of slot i (i = 0..9)
// Returned:  states  double[10][6]  slot i = body i + 1 relative to the Sun
//                                   for i = 0..8; slot 9 the geocentric Moon;
//                                   km, km/s
// Notes:     Codes above 2 count as 2 for the planets; with no planet asked
//            for, the Sun is not evaluated.
void pstath(double t1, double t2, const int codes[10], double states[10][6]);

// pstatb - barycentric states of the Sun and planets, and the geocentric Moon.
// Given:     t1, t2  double   two-part time, JED
//            codes   int[11]  request code of slot i (i = 0..10)
// Returned:  states  double[11][6]  slot 0 the Sun, slot i body i for
//                                   i = 1..10 (slot 10 the geocentric Moon);
//                                   km, km/s
// Notes:     A time before the start or after the stop of the file ends the
//            run: a line "Requested time too early:" (or "too late:") with
//            the time, then errabt("PSTATB", the file's start or stop time).
//            The stop time itself is served by the last record.
void pstatb(double t1, double t2, const int codes[11], double states[11][6]);

// penut - nutation angles from the ephemeris (body 12).
// Given:     t1, t2  double  two-part time, JED
//            code    int     2 or more: also the rates
// Returned:  nut     double[4]  nutation in longitude and in obliquity (rad);
//                               with code >= 2 their rates (rad/s)
void penut(double t1, double t2, int code, double nut[4]);

// pecon - values of named constants of the planetary ephemeris.
// Given:     names   texts   names compared as blank-padded texts ("AU"
//                            matches "AU    "); "PESTRT" and "PESTOP" give
//                            the file's start and stop
// Returned:  values  double[names.size()]
// Notes:     1) The constant table is read at the first call. A name found
//               nowhere ends the run: errabt("PECON", "Unrecognized name: "
//               and the name cut or padded to 12 characters).
//            2) The table is checked when it is read: a value that no
//               real ephemeris has (pe_constant_fault) ends the run (tag
//               "PECON") naming the file, the constant and the value: so
//               no AU that is none divides a state, and no mass that is
//               none reaches the force model.
void pecon(std::span<const std::string> names, std::span<double> values);
// pecon - the value of one named constant.
double pecon(std::string_view name);

// earth - heliocentric state of the Earth.
// Given:     t1, t2  double     two-part time, JED
// Returned:  pv      double[6]  au, au/day, mean equator and equinox of the
//                               ephemeris frame
// Notes:     Keeps the states of its pstatb call for moon.
void earth(double t1, double t2, double pv[6]);

// moon - geocentric state of the Moon at the time of the last earth call.
// Returned:  pv  double[6]  au, au/day
void moon(double pv[6]);

// pegetr - read the data record that holds a time into a cache slot.
// Given:     t1, t2  double       two-part time, JED
//            tag     string_view  caller tag for the range aborts
// Returned:  slot    double[900]  the record
// Notes:     1) A time outside the file's span ends the run as pstatb says.
//            2) The record must hold every body of the pointer tables and
//               cover its own interval; otherwise the run ends under the
//               caller's tag naming the record.
void pegetr(double t1, double t2, std::string_view tag, double slot[kPeSlotValues]);

// pegeti - read START-JED, STOP-JED and DAY-SPAN of the open file.
// Returned:  start, stop  double  JED
void pegeti(double& start, double& stop);

// intchb - evaluate one body's Chebyshev series.
// Given:     coef      double[]  ncf x ncm x na coefficients, coefficient
//                                index fastest, then component, then
//                                sub-interval
//            tau       double    normalised time in the record, 0..1
//            span_sec  double    record span, seconds
//            ncf       int       coefficients per component (1..kChebyMax)
//            ncm       int       components
//            na        int       sub-intervals
//            code      int       2 or more: also the rates
// Returned:  out       double[2 ncm]  the components, then (code >= 2) their
//                                     rates per second
// Notes:     tau = 1 is the end of the last sub-interval. Polynomial values
//            are kept between calls, so bodies evaluated at the same
//            Chebyshev time reuse them.
void intchb(const double* coef, double tau, double span_sec, int ncf, int ncm, int na, int code,
            double* out);

// nnfnd - report a missing group, item or record of a keyed ephemeris file
// and end the run.
// Given:     iname, group, item  string_view; recno  int
// Notes:     errmsg("KESTO record not found on file " + iname in 9
//            characters), then errabt("NNFND", "GROUP= " + group in 12 +
//            "  ITEM= " + item in 12 + "  RECNO= " + recno).
[[noreturn]] void nnfnd(std::string_view iname, std::string_view group, std::string_view item,
                        int recno);

// ---------------------------------------------------------------------------
// Small-body ephemeris

// sbopen - open and check the small-body ephemeris, load its tables.
// Given:     file     string_view  file name
// Returned:  id       string       FILE-ID, 12 characters
//            equinox  double       JED of the frame's equinox
//            start, stop  double   JED span
//            n        int          number of bodies
// Notes:     Ends the run (tag "SBOPEN"): a FILE-NAME other than "SMALL BODY
//            EPHEMERIS FILE"; fewer than 1 or more than 128 bodies; records
//            longer than 13772 values; pointer tables that do not fit the
//            records or do not lay the bodies one after the other in file
//            order from value 3 to value BUFFER-SIZE (naming the file, the
//            body and the values); a body with GM 0 or -0 (naming the
//            file, "GM undefined for" and its name); an EQUINOX other
//            than J2000 or B1950
//            (equinox_known), a GM that no body has (sb_mass_fault) or a
//            RADIUS that is negative or not finite (naming the file, the
//            body and the value; a zero radius is one not known). Missing
//            items end it through nnfnd.
void sbopen(std::string_view file, std::string& id, double& equinox, double& start, double& stop,
            int& n);

// sbhpv - heliocentric states of small bodies.
// Given:     t1, t2  double  two-part time, JED
//            codes   int[N]  request code of body k at [k - 1]
// Returned:  states  double[6 N]  body k at [6 (k - 1)]; km, km/s
// Notes:     A time outside the span ends the run (tag "SBHPV"); the stop
//            time itself is served by the last record.
void sbhpv(double t1, double t2, const int* codes, double* states);

// sbcon - masses or radii of the small bodies.
// Given:     name    string_view  "GM" or "RD"
//            index   int          body 1..N, or 0 for all N bodies
// Returned:  values  double[]     one value, or N for index 0
void sbcon(std::string_view name, int index, double* values);

// sbsize - number of bodies on the small-body file.
int sbsize();

// sbfind - flag the bodies named in a list.
// Given:     names  texts  requested names (the first count are used; blank
//                          entries are passed over)
//            count  int
// Returned:  flags  int[N]  1 for each body named, 0 for all others
// Notes:     Names are compared upper-cased over 56 characters; a name whose
//            second character is not "/" also matches a stored name with a
//            one-letter-and-slash prefix, compared from its third character.
//            A name found nowhere ends the run (tag "SBFIND").
void sbfind(std::span<const std::string> names, int count, int* flags);

// sbget - the flagged bodies in file order.
// Given:     flags  int[N]   bodies with a flag above 0 are selected
// Returned:  count  int      number of flags above 0
//            names  texts    entry k := name of the k-th flagged body, cut or
//                            blank-padded to the entry's own length; at
//                            most names.size() entries are written
void sbget(const int* flags, int& count, std::span<std::string> names);

// sbonam - name of one body.
// Given:     index  int
// Returned:  name   string  cut or blank-padded to its own length; blank for
//                           an index outside 1..N
void sbonam(int index, std::string& name);

// ---------------------------------------------------------------------------
// Ephemeris set-up: the one place where a run opens its ephemerides, chooses
// its perturbers and its reference system, and fills the run's constants.

inline constexpr int kPerturberNameLength = 40;  // characters of an SBPERT entry

// Optional arguments of open_eph: inputs that may be absent, and results
// that are written only when asked for (a non-null pointer).
struct OpenEphArgs {
  const double* base_epoch = nullptr;  // JED of the run (jed_ref): the base epoch of the
                                       // force-model settings and the Galilean reference epoch
  const bool* quiet = nullptr;         // true: no lines printed (absent: printed)
  std::string* pe_file_id = nullptr;   // 7: planetary identifier, e.g. DE-0405
  std::string* pe_id = nullptr;        // 5: "DE" + characters 5-7 of it, e.g. DE405
  std::string* sb_file_id = nullptr;   // 12: small-body identifier, blank when none opened
  std::string* equinox_name = nullptr; // 5: "J2000" or "B1950"
  double* equinox = nullptr;           // EQUINOX of the planetary file, JED
  bool* j2000_flag = nullptr;          // equinox is 2451545.0 exactly
  bool* jgsep_flag = nullptr;          // keyword JGSEP
  bool* tspan_given = nullptr;         // keyword TSPAN was given
  int* num_small_bodies = nullptr;     // selected perturbers
  std::vector<std::string>* small_bodies = nullptr;  // 128 names of 40 characters,
                                       // the first num_small_bodies valid
  bool* asteroid_flag = nullptr;       // the designation is not a comet's ("C/", "P/")
  std::string* designation = nullptr; // 40: designation parsed from the title
  int* object_number = nullptr;        // number parsed from the title
  std::string* designation_part = nullptr;  // 13: name parsed from the title
};

// Modules open_eph sets up through callers' entries (tests give their own).
struct OpenEphLinks {
  IntparLinks intpar;  // driver and Yarkovsky entries of the force-model settings
                       // (its small-body list is filled by open_eph)
  // Galilean-satellite theory set-up, called when JGSEP is true: a free
  // unit, the J2000 flag and the reference epoch (JED). Empty: JGSEP true
  // ends the run.
  std::function<void(int unit, bool j2000, double tref)> gstini;
};

// open_eph_def - declare the keywords of the ephemeris set-up:
//   PEFILE:c SBFILE:c GSTFILE:c SBPERT(128):c SBNAM:c TREF:f
void open_eph_def();

// pe_file_name, sb_file_name - the planetary and small-body ephemeris files
// open_eph opens: keyword PEFILE (SBFILE), the environment variable of the
// same name, or "pleph.zqh" ("sbeph.zqh") in the data directory (QIRD_DATA).
std::string pe_file_name();
std::string sb_file_name();

// open_eph - open the planetary and (when wanted) the small-body ephemeris.
// Given:     object_title  string_view  title of the object (64), parsed for
//                                       its designation
//            args          OpenEphArgs  optional inputs and results
//            links         OpenEphLinks
// Returned:  eph_start, eph_stop  double  JED span common to the files
// Notes:     1) Files: keyword, else environment variable PEFILE (SBFILE),
//               else QIRD_DATA/pleph.zqh (sbeph.zqh); blank or missing
//               names abort under "open_eph".
//            2) SBPERT "F" (the default): no small bodies; "T" (also when
//               SBNAM is given): every body of the file; else the bodies
//               named. An object found among the perturbers is removed with
//               a warning.
//            3) Aborts (tag "open_eph"): "Equinox of planetary/small-body
//               ephemerides differ" (followed by both files and both
//               values, sb_equinox_check), "Small body and planetary
//               ephemerides do not overlap".
//            4) Afterwards the run's constants are filled (eph_const_ini),
//               the force-model settings read (intpar_ini) and the
//               planetary entries of the time and station routines point
//               at this reader.
void open_eph(std::string_view object_title, double& eph_start, double& eph_stop,
              const OpenEphArgs& args = {}, const OpenEphLinks& links = {});

// sb_equinox_check - the small-body file's equinox against the planetary
// file's: when they differ the run ends, errabt(tag, "Equinox of
// planetary/small-body ephemerides differ: " and both files with their
// values).
// Given:     tag      string_view  errabt tag
//            pe_file  string_view  the planetary file; pe_equinox its EQUINOX (JED)
//            sb_file  string_view  the small-body file; sb_equinox its EQUINOX (JED)
void sb_equinox_check(std::string_view tag, std::string_view pe_file, double pe_equinox, std::string_view sb_file,
                      double sb_equinox);

// eph_const_ini - fill the run's constants from the planetary ephemeris.
// Given:     system  string_view  "J2000" or "B1950" (blank-padded)
// Notes:     AU, CLIGHT (au/day), EMRAT, EMRAT1, KMS_PER_AUDAY, GM_KM_TO_AU
//            and the sine and cosine of the system's obliquity; another name
//            ends the run (errabt "eph_const_ini", "System NAME not
//            recognized.").
void eph_const_ini(std::string_view system);

// ---------------------------------------------------------------------------
// Module state (read-only views for reports and tests) and reset.

struct PlanetaryEphState {
  bool open = false;
  std::string file;               // name given to peopen, for messages
  double start = 0, stop = 0;     // JED: START-JED, STOP-JED
  double day_span = 0;            // days: DAY-SPAN (finds the record number)
  double record_span = 0;         // days: RECORD-SPAN (normalises the time)
  double span_seconds = 0;        // s: RECORD-SPAN x 86400
  int last_record = 0;            // number of the record holding STOP-JED
  int record_need = 2;            // values every data record must hold
  std::array<int, kPeBodies> coeff_ptr{};  // first coefficient of body b at [b - 1], from 1
  std::array<int, kPeBodies> ncoeffs{};    // coefficients per component
  std::array<int, kPeBodies> nsets{};      // sub-intervals per record
  int ncon = 0;                            // constants read (0 until the first pecon)
  std::array<std::array<char, 6>, kPeMaxConstants> con_names{};  // blank-padded
  std::array<double, kPeMaxConstants> con_values{};
  double prefill_t1 = -9.0e9, prefill_t2 = 0;  // JED: pecach request
  // work
  std::vector<double> cache;      // slots x 900 values; slot s at (s - 1) x 900
  int current = 1, next = 1;      // working slots 1 and 2
  int low = 3, high = 3;          // pre-filled run
  double tau = 0;                 // normalised time of the last lookup
  int records_read = 0;           // data records read since peopen
};

struct EarthMoonState {
  bool ready = false;             // constants read
  double au = 0;                  // km
  double au_per_day = 0;          // km/s in one au/day: AU / 86400
  double emrat1 = 0;              // EMRAT + 1
  double states[11][6] = {};      // last pstatb states of earth, km, km/s
};

struct SmallBodyEphState {
  bool open = false;
  std::string file;               // name given to sbopen, for messages
  int n = 0;                      // bodies
  int version = 1;                // layout version
  double start = 0, stop = 0;     // JED
  double record_span = 0;         // days
  double span_seconds = 0;        // s
  int buffer_size = 0;            // values per data record
  std::array<int, kSbMaxBodies> coeff_ptr{};
  std::array<int, kSbMaxBodies> ncoeffs{};
  std::array<int, kSbMaxBodies> nsets{};
  std::array<std::string, kSbMaxBodies> names;  // OBJ-NAME, 56 characters
  std::array<double, kSbMaxBodies> gm{};        // km^3/s^2
  std::array<double, kSbMaxBodies> radius{};    // km
  std::string message;                          // 80-character message buffer
  // work
  std::vector<double> cache;      // 3 slots of buffer_size values
  int current = 1;                // slot 1..3 tested first
  int records_read = 0;           // data records read since sbopen
};

struct OpenEphState {
  bool print = true, print_sb = true;   // lines are printed (two flags, both set from quiet)
  std::string pe_file_id = std::string(7, ' ');
  std::string penam = std::string(7, ' ');   // keyword PENAM
  std::string sbnam = std::string(12, ' ');  // keyword SBNAM
  std::string sb_file_id = std::string(12, ' ');
  double equinox = 0;                   // JED
  bool j2000 = false;
  double sb_start = 0, sb_stop = 0;     // JED span of the small-body file
  int sb_count = 0;                     // bodies on the small-body file
  int selected = 0;                     // selected perturbers
  std::array<int, kSbMaxBodies> flags{};  // selection flags by body
  std::vector<std::string> names;       // 128 names of 40 characters
  std::string designation = std::string(40, ' ');
  std::string designation_part = std::string(13, ' ');
  int number = 0;
  bool jgsep = false;
  bool tspan_given = false;
  double tref = 2446000.5;              // JED, Galilean reference epoch
  SmallBodyList bodies;                 // the small-body file's names and masses
};

const PlanetaryEphState& pleph_state();
const OpenEphState& open_eph_state();
const EarthMoonState& earth_moon_state();
const SmallBodyEphState& sbeph_state();

// ephemeris_reset - close both files (when open) and clear every state,
// including the saved polynomial values of intchb and the set-up (tests
// only; the run's constants and the force-model settings have resets of
// their own).
void ephemeris_reset();
