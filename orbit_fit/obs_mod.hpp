// obs_mod.hpp - the observation store: observations held as the texts of
// their file records, validated, read from and written to observation files,
// ordered latest first, with their comments and fit residuals.
//
// The store has max_files slots (file numbers from 1), each holding at most
// 20000 observations in store order (observation numbers from 1). Every
// field of an observation is the fixed-width, blank-padded text of its file
// column, so a record read and written back keeps its columns; numbers are
// decoded on request (obs_get) and numbers handed in are written into the
// field's width (obs_put, get_str). Times are UTC, in days from the store's
// reference epoch (a Julian date given to obs_ini and obs_load).
//
// Status protocol: every public routine sets its status to 0 and the
// module's message (obs_message, at most 180 characters) to its name and
// ": No error."; on failure it sets a positive code and the message
// "name(code): sentence"; a refused operation leaves the store as it was.
// Warnings go through errmsg and leave the status at 0.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obscode_mod.hpp"

// ---------------------------------------------------------------------------
// Fixed-width texts
// ---------------------------------------------------------------------------

// ObsText - a blank-padded text of N characters (a record field).
template <std::size_t N>
struct ObsText {
  std::array<char, N> c;

  ObsText() { c.fill(' '); }
  // From a text: left-aligned, cut to N characters or padded with blanks.
  ObsText(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose
  void assign(std::string_view s) {
    const std::size_t n = std::min(N, s.size());
    std::copy_n(s.data(), n, c.data());
    std::fill(c.begin() + std::ptrdiff_t(n), c.end(), ' ');
  }
  std::string_view view() const { return {c.data(), N}; }
  // trimmed - without trailing blanks.
  std::string_view trimmed() const {
    std::size_t n = N;
    while (n > 0 && c[n - 1] == ' ') --n;
    return {c.data(), n};
  }
  bool blank() const { return trimmed().empty(); }
  char operator[](std::size_t i) const { return c[i]; }
  bool operator==(const ObsText&) const = default;
};

// ---------------------------------------------------------------------------
// The observation record
// ---------------------------------------------------------------------------

inline constexpr int kObsMaxPerSlot = 20000;   // observations per slot
inline constexpr int kObsMessageLength = 180;  // length of the module message
inline constexpr int kObsMaxHeader = 5;        // free "$" header comments per file

// Optical part (every type but "R" and "P").
struct ObsOptical {
  bool hp_flag = false;     // high precision: time text > 15 or an angle text > 10 characters
  char field_n = ' ';       // carried, not validated
  char field_c = ' ';       // carried, not validated
  char frame = ' ';         // blank or "J" J2000, "B" B1950, "b"
  ObsText<12> ra_text;      // "HHMMSS.sssss" or "HHMM.mmmmmm"
  ObsText<12> dec_text;     // "GDDMMSS.ssss" or "GDDMM.mmmmm", G the sign
  ObsText<5> ra_sigma;      // arcsec, positive
  char ra_sigma_flag = ' ';
  ObsText<7> ra_resid;      // arcsec
  ObsText<5> dec_sigma;     // arcsec, positive
  char dec_sigma_flag = ' ';
  ObsText<7> dec_resid;     // arcsec
  char mag_reject = ' ';    // same letters as reject
  ObsText<7> magnitude;     // letter, value in five columns, band letter
  ObsText<3> mag_sigma;     // positive
  char mag_sigma_flag = ' ';
  ObsText<5> mag_resid;
  char discovery = ' ';     // blank or "*"
  ObsText<10> ert_delay;    // "S" only: days added to the time for ordering, F10.7
  bool operator==(const ObsOptical&) const = default;
};

// Radar part ("R" delay, "P" Doppler).
struct ObsRadar {
  ObsText<3> obs_code_trx;  // transmitter code
  int trx_index = 0;        // its position in the observatory table, 0 unknown
  char bounce_pt = ' ';     // "C", "P" or "?"
  ObsText<13> observable;   // delay ("R", positive) or Doppler value
  ObsText<13> freq;         // transmitter frequency, Hz, positive
  ObsText<5> sigma;         // positive
  char sigma_flag = ' ';
  ObsText<7> resid;
  bool operator==(const ObsRadar&) const = default;
};

// The fixed texts and values of one observation (no comments, no location):
// copied whole when a change must be undone.
struct ObsFields {
  char reject = ' ';         // "a", "d", blank, "D", "#"
  char obs_type = ' ';       // "R", "P", "S", "V" or an optical kind
  ObsText<3> obs_code;       // observatory (receiver of a radar observation)
  int code_index = 0;        // its position in the observatory table, 0 unknown
  ObsText<6> rss_resid;      // arcsec
  ObsText<12> field_m;       // carried, not validated
  ObsText<19> time_string;   // "YYYYMMDD.DDDDDDDDDD" or "YYYYMMDD HHMMSS.SSS"
  ObsText<6> field_f;        // carried, not validated
  double time_utc = 0;       // days from the reference epoch, UTC
  bool radar = false;        // which part the record has: radar or optical
  ObsOptical opt;            // blank for a radar record
  ObsRadar rad;              // blank for an optical record
  bool operator==(const ObsFields&) const = default;
};

// One observation.
struct ObsRecord {
  ObsFields f;
  ObsText<130> first_comment;              // inline comment of the record line
  std::vector<ObsText<130>> comments;      // comment lines that followed it
  std::unique_ptr<ObservatoryRecord> observatory;  // "V" and "S": observer location
  // Where the record was read, for messages; kept through a copy by obs_put.
  std::string file_name;                   // empty: not read from a file
  int file_line = 0;                       // line of the record, 0 not read
};

// One slot of the store.
struct ObsSlot {
  std::vector<std::unique_ptr<ObsRecord>> obs;  // store order; size is num_obs
  bool ini = false;        // initialised: read, created empty or given an observation
  bool complete = false;   // read, written, loaded or marked complete since the last put_resid
  bool hp = false;         // some optical record has high precision
  int num_header = 0;      // free header comments, 0..5
  std::array<ObsText<100>, kObsMaxHeader> header_comment;
  ObsText<50> version, cmod_str, cmod_soln, obsgen_str;
};

// Module state.
struct ObsState {
  int max_files = 1;         // slots created with the store
  bool created = false;      // the store exists (first obs_ini or obs_load)
  int allocated = 0;         // slot count, fixed when the store is created
  std::vector<ObsSlot> slot; // slot i at index i - 1
  double ref_epoch = 0;      // Julian date: base of every time_utc
  std::string msg;           // module message, at most 180 characters
};

// obs_state - read-only view of the store (reports, tests).
const ObsState& obs_state();

// obs_reset - the store back to its start: no slots, max_files 1 (tests).
void obs_reset();

// obs_set_max_files - number of slots created with the store; no effect
// once the store exists.
void obs_set_max_files(int n);

// obs_message - the module message, trimmed.
std::string_view obs_message();

// num_obs - observations in a slot; 0 for a slot that does not exist.
int num_obs(int file_no = 1);

// ---------------------------------------------------------------------------
// Field texts: validation and conversion
// ---------------------------------------------------------------------------

// obs_check - validate a record; the first failing rule decides.
// Given:     rec  ObsRecord
// Returned:  status  0, or the code of the failing rule (a read_ra or
//                    read_dec failure passes on that routine's code)
// Notes:     Message "obs_check: No error." on entry, the rule's sentence on
//            failure. A time string must name a calendar day (no negative
//            year, month 1-12, the day within its month; radar: hour 0-23,
//            minute 0-59, seconds below 60), else codes 3 or 4 with read
//            status 2.
void obs_check(const ObsRecord& rec, int& status);

// read_ra - right ascension from "HHMMSS.sssss" or "HHMM.mmmmmm".
// Given:     text        the field (its whole length is shown in messages)
// Returned:  ra          radians (untouched on failure)
//            status      set only on failure (1 too long, 2 too short,
//                        3/4 or 6/7 read failures, 5/8 resolution, 9 form)
//            resolution  when not null: seconds of time
// Notes:     The message is set only on failure. A value outside its range
//            (hours 0-23, minutes 0-59, seconds or the minutes of the
//            second form below 60) fails as a read failure of its part,
//            with read status 2 (number out of range).
void read_ra(std::string_view text, double& ra, int& status, double* resolution = nullptr);

// read_dec - declination from "GDDMMSS.ssss" or "GDDMM.mmmmm" (G the sign).
// As read_ra; resolution in seconds of arc; codes 41 and 71 for a bad sign;
// degrees 0-90, and nothing after 90 degrees.
void read_dec(std::string_view text, double& dec, int& status, double* resolution = nullptr);

// get_time_utc - UTC time of a validated time string in days from the
// store's reference epoch; the radar form for "R" and "P".
double get_time_utc(std::string_view time_string, char obs_type);

// get_str - a number into a field of the given width.
// Given:     value   double
//            sign    bool  a signed field (Fw.w-3), else Fw.w-2
//            width   int   field width
//            opt     when given and not high precision: one column less
// Returned:  field   the text, blank-padded to the width
void get_str(double value, bool sign, std::string& field, int width,
             const ObsOptical* opt = nullptr);

// ---------------------------------------------------------------------------
// Field access
// ---------------------------------------------------------------------------

// Requested outputs of obs_get; a null pointer is not requested. The order
// is that of the record; the number of a field comes before its text.
struct ObsGet {
  char* reject = nullptr;
  char* obs_type = nullptr;
  ObsText<3>* obs_code = nullptr;
  double* rss_resid = nullptr;
  ObsText<6>* rss_resid_text = nullptr;
  ObsText<12>* field_m = nullptr;
  double* time_utc = nullptr;
  ObsText<19>* time_string = nullptr;
  ObsText<6>* field_f = nullptr;
  // optical
  char* field_n = nullptr;
  char* field_c = nullptr;
  char* frame = nullptr;
  double* ra = nullptr;               // radians
  ObsText<12>* ra_text = nullptr;
  double* dec = nullptr;              // radians
  ObsText<12>* dec_text = nullptr;
  double* ra_sigma = nullptr;
  ObsText<5>* ra_sigma_text = nullptr;
  char* ra_sigma_flag = nullptr;
  double* ra_resid = nullptr;
  ObsText<7>* ra_resid_text = nullptr;
  double* dec_sigma = nullptr;
  ObsText<5>* dec_sigma_text = nullptr;
  char* dec_sigma_flag = nullptr;
  double* dec_resid = nullptr;
  ObsText<7>* dec_resid_text = nullptr;
  char* mag_reject = nullptr;
  ObsText<7>* magnitude = nullptr;
  double* mag_sigma = nullptr;
  ObsText<3>* mag_sigma_text = nullptr;
  char* mag_sigma_flag = nullptr;
  double* mag_resid = nullptr;
  ObsText<5>* mag_resid_text = nullptr;
  char* discovery = nullptr;
  // radar
  ObsText<3>* obs_code_trx = nullptr;
  char* bounce_pt = nullptr;
  double* observable = nullptr;
  ObsText<13>* observable_text = nullptr;
  double* freq = nullptr;
  ObsText<13>* freq_text = nullptr;
  double* sigma = nullptr;
  ObsText<5>* sigma_text = nullptr;
  char* sigma_flag = nullptr;
  double* resid = nullptr;
  ObsText<7>* resid_text = nullptr;
  // satellite observer
  ObsText<10>* ert_delay_text = nullptr;
  double* ert_delay = nullptr;        // days
  // where the record was read: file name (empty) and line (0) when not read from a file
  std::string* file_name = nullptr;
  int* file_line = nullptr;
};

// Inputs of obs_put; an empty optional is not given. Texts are stored
// left-aligned in the field's width; numbers are written by get_str.
struct ObsPut {
  std::optional<char> reject{};
  std::optional<char> obs_type{};
  std::optional<std::string_view> obs_code{};
  std::optional<double> rss_resid{};
  std::optional<std::string_view> rss_resid_text{};
  std::optional<std::string_view> field_m{};
  std::optional<std::string_view> time_string{};
  std::optional<std::string_view> field_f{};
  // optical
  std::optional<char> field_n{};
  std::optional<char> field_c{};
  std::optional<char> frame{};
  std::optional<std::string_view> ra_text{};
  std::optional<std::string_view> dec_text{};
  std::optional<double> ra_sigma{};
  std::optional<std::string_view> ra_sigma_text{};
  std::optional<char> ra_sigma_flag{};
  std::optional<double> ra_resid{};
  std::optional<std::string_view> ra_resid_text{};
  std::optional<double> dec_sigma{};
  std::optional<std::string_view> dec_sigma_text{};
  std::optional<char> dec_sigma_flag{};
  std::optional<double> dec_resid{};
  std::optional<std::string_view> dec_resid_text{};
  std::optional<char> mag_reject{};
  std::optional<std::string_view> magnitude{};
  std::optional<double> mag_sigma{};
  std::optional<std::string_view> mag_sigma_text{};
  std::optional<char> mag_sigma_flag{};
  std::optional<double> mag_resid{};
  std::optional<std::string_view> mag_resid_text{};
  std::optional<char> discovery{};
  // radar
  std::optional<std::string_view> obs_code_trx{};
  std::optional<char> bounce_pt{};
  std::optional<std::string_view> observable{};
  std::optional<std::string_view> freq{};
  std::optional<double> sigma{};
  std::optional<std::string_view> sigma_text{};
  std::optional<char> sigma_flag{};
  std::optional<double> resid{};
  std::optional<std::string_view> resid_text{};
  // satellite observer
  std::optional<double> ert_delay{};    // days, written as F10.7
  // where the record was read (a copy keeps its origin for messages)
  std::optional<std::string_view> file_name{};
  std::optional<int> file_line{};
};

// obs_get - copy or decode the requested fields of one observation.
// Status:    check_index codes; 1 an optical field of a radar observation,
//            a radar field of an optical one, or ert_delay of a type other
//            than "S"; a read_ra or read_dec failure (outputs filled before
//            it are set)
// Notes:     Allocates nothing.
void obs_get(int obs_no, int& status, int file_no, const ObsGet& out);
inline void obs_get(int obs_no, int& status, const ObsGet& out) { obs_get(obs_no, status, 1, out); }

// obs_put - change fields of an observation, or add observation num_obs+1.
// Status:    check_index codes; 1/2 adding without every field; 21 ert_delay
//            when adding; 7 the slot is full; 3 a change of type to or from
//            "S", "V", "R", "P"; 4 a field of the other part or ert_delay
//            of a type other than "S"; minus the obs_check code when the
//            result is invalid. On any failure the slot is unchanged.
void obs_put(int obs_no, int& status, int file_no, const ObsPut& in);
inline void obs_put(int obs_no, int& status, const ObsPut& in) { obs_put(obs_no, status, 1, in); }

// obs_load - append an optical observation built from numbers.
// Given:     reject, obs_type, obs_code
//            time        days from the reference epoch, UTC
//            ra, dec     radians; ra_sigma, dec_sigma  arcsec
//            file_no     slot (creates the store when needed)
//            epoch       reference epoch, Julian date
// Returned:  obs_no      number of the new observation
// Status:    1 no such slot (check_index); 7 the slot is full; 10 radar type
// Notes:     High precision; the record is not validated.
void obs_load(char reject, char obs_type, std::string_view obs_code, double time, int& obs_no,
              int& status, double ra, double ra_sigma, double dec, double dec_sigma,
              int file_no = 1, double epoch = 0);

// obs_get_coords - body-fixed geocentric position of the observer (au), and
// of the radar transmitter when xyz_trx is given.
// Status:    check_index codes; 1 transmitter code unknown; 2 xyz_trx of a
//            non-radar observation; 3 "V" or "S" without location; 4 code unknown
void obs_get_coords(int obs_no, double xyz[3], int& status, int file_no = 1,
                    double* xyz_trx = nullptr);

// obs_get_observatory - copy of the location of a "V" or "S" observation.
// Status:    check_index codes; 1 another type; 7 no location stored
void obs_get_observatory(int obs_no, ObservatoryRecord& rec, int& status, int file_no = 1);

// obs_put_observatory - store the location of a "V" or "S" observation.
// Notes:     A blank name takes the table's name of the observation's code,
//            "Roving Observatory" for code "247", blank for "S/C"; any other
//            code unknown to the table gives status 4.
void obs_put_observatory(int obs_no, const ObservatoryRecord& rec, int& status, int file_no = 1);

// check_index - validate a file number and, when n > 0, an observation number.
// Status:    1 no such slot; 2 slot not initialised; 3 n = 1 and the slot is
//            empty; 4 n negative or above num_obs
void check_index(int file_no, int& status, int n = 0);

// obs_clear - free every observation of a slot (uninitialised afterwards
// when it held any).
// Status:    check_index codes; 2 a "V" or "S" observation without location
//            (checked before anything is freed)
void obs_clear(int& status, int file_no = 1);

// obs_clear_resid - blank every residual text of a slot.
void obs_clear_resid(int& status, int file_no = 1);

// obs_complete - mark a slot complete and store the header texts given.
void obs_complete(int& status, int file_no = 1, std::optional<std::string_view> cmod = {},
                  std::optional<std::string_view> soln = {},
                  std::optional<std::string_view> obsgen = {});

// ---------------------------------------------------------------------------
// Observation files
// ---------------------------------------------------------------------------

// obs_ini - read an observation file into an uninitialised slot.
// Given:     name     file name (trailing blanks dropped); blank: the slot
//                     is created empty
//            file_no  slot; epoch  reference epoch (Julian date)
// Status:    1 no such slot; 2 slot already initialised; 3 cannot open;
//            4 no record; 5 unsupported version; 6 more than 5 header
//            comments; 7 more than 20000 records; 13/16 allocation;
//            14 end of file before a location line; 15 bad location line;
//            30 read error after the first record; observatory_ini and
//            obs_check codes with the line and file appended.
// Notes:     1) Creates the store (and loads the observatory table) when
//               needed. On success the slot is initialised, complete and
//               sorted latest first; on failure it is left uninitialised
//               and empty. The header values are those of this file.
//            2) A record is wide when its text before an inline comment
//               (a "!" in column 116 or later), trimmed, is longer than 115
//               columns. A text that ends by column 115 but reaches column
//               127 (obs_write keeps a wide record whose last columns are
//               blank at 127 columns; a narrow record may be padded as far)
//               is narrow when column 18 is blank and columns 19-21 hold
//               the observatory code, else wide.
//            3) Carriage returns at line ends are dropped; lines are cut
//               to 150 characters. Text cut after column 150 gives an
//               "OBS_INI WARNING" line: at once for the first such line,
//               with its number, and the count at the end when there are
//               more; the rest of a line is skipped, never held.
void obs_ini(std::string_view name, int& status, int file_no = 1, double epoch = 0);

// obs_write - write a slot as an observation file (sorting it first).
// Given:     open_status  "unknown", "new", "old" or "replace"
//            backup       copy an existing file to name + ".bak" first
//            hp           when false, only high-precision optical records
//                         and records whose texts do not fit the narrow
//                         columns are wide
// Status:    check_index codes; 2-5 open or backup failures; 6 writing a
//            record (or formatting it); 7 "V"/"S" without location; 8
//            writing a location line
// Notes:     Lines are written without trailing blanks, except that a wide
//            record keeps its 127 columns. The backup is a byte copy.
void obs_write(std::string_view name, int& status, int file_no = 1,
               std::string_view open_status = "unknown", bool backup = true,
               std::optional<bool> hp = {});

// obs_wrt_rec - one observation as a record line.
// Returned:  line  the fixed columns followed by the inline comment, without
//                  trailing blanks
// Notes:     Wide when hp is true, when an optical record has high
//            precision, or when a text of the record is longer than its
//            narrow columns (a radar time with decimals of seconds, a
//            seven-character residual); with no_resid the residual columns
//            are blank.
void obs_wrt_rec(int obs_no, int file_no, std::string& line, int& status, bool hp = false,
                 bool no_resid = false);

// is_comment - the first non-blank character is "!" or "$", or the line is blank.
bool is_comment(std::string_view line);

// ---------------------------------------------------------------------------
// Order, epoch, comments, residuals
// ---------------------------------------------------------------------------

// obs_sort - order a slot latest first: by time_utc (plus ert_delay for "S")
// through the heap index sort (equal times keep that sort's order).
void obs_sort(int& status, int file_no = 1);

// obs_epoch - whole-day epoch from the weighted mean time of the optical
// observations (weight 1 / (ra_sigma^2 + dec_sigma^2)).
// Given:     epoch    used unchanged when compute is 0
// Returned:  epoch    days from the reference epoch, a whole number
//            split    when not null: position of the first observation
//                     later than the epoch (num_obs + 1 when none)
// Status:    check_index codes; 5 no optical observation with a finite
//            weight (epoch unchanged)
void obs_epoch(double& epoch, int& status, int compute = 1, int file_no = 1, int* split = nullptr);

// obs_n_comment - number of comment lines attached to an observation.
void obs_n_comment(int obs_no, int& n_comment, int& status, int file_no = 1);

// obs_get_comment - text of comment i_comment (from 1).
void obs_get_comment(int obs_no, int i_comment, ObsText<130>& text, int& status, int file_no = 1);

// obs_put_comment - append a comment (i_comment absent or n + 1) or replace
// comment i_comment; a text that is not a comment line gets "! " in front.
void obs_put_comment(int obs_no, std::string_view text, int& status,
                     std::optional<int> i_comment = {}, int file_no = 1);

// Fit results of one observation for put_resid; empty: not given.
struct ObsResid {
  std::optional<double> rss_resid{};
  std::optional<double> ra_resid{};
  std::optional<double> dec_resid{};
  std::optional<double> resid{};
  std::optional<char> reject{};
  std::optional<char> mag_reject{};
  std::optional<double> mag_resid{};
};

// put_resid - store fit results; the first call after the slot was read,
// loaded or written blanks every residual of the slot first.
// Status:    check_index codes; the first failing obs_put's status
void put_resid(int obs_no, int& status, int file_no, const ObsResid& r);
