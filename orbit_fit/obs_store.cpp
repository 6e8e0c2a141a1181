// obs_store.cpp - the observation store: slots, records, field access.
#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <string_view>

#include "dates.hpp"
#include "errmsg.hpp"
#include "obs_impl.hpp"
#include "obscode_mod.hpp"
#include "textfmt.hpp"

using namespace obs_detail;

namespace {

// The one store shared by every routine in this file: slots, message, table state and the created
// flag. obs_reset replaces it whole, and st() and obs_state() hand it out.
ObsState s;

// A type whose record shape cannot change: radar, or an observer location.
bool fixed_kind(char t) { return t == 'S' || t == 'V' || t == 'R' || t == 'P'; }

// The 3-character text of an observatory code.
std::string code3(std::string_view code) {
  // Keeps at most the first three characters and pads shorter codes with blanks, so "G9" becomes
  // "G9 " and a five-character text is cut to three.
  std::string c(code.substr(0, std::min<std::size_t>(3, code.size())));
  c.resize(3, ' ');
  return c;
}

// The code-1 refusal of check_index (the slot number alone).
bool check_slot_range(int file_no, int& status) {
  // Slots are numbered from 1 to s.allocated. While the store has not been created, allocated is
  // whatever ObsState starts with or what create_store last set.
  if (file_no >= 1 && file_no <= s.allocated) return true;
  fail(status, 1, "check_index(", 1, "): Cannot access file no. ", file_no, " of ", s.allocated,
       " allocated files.");
  return false;
}

// A number written into a field by get_str.
template <std::size_t N>
void put_number(ObsText<N>& field, double v, bool sign, const ObsOptical* opt = nullptr) {
  // get_str writes the number into N characters. When opt is given, get_str sees the optical
  // record, which lets the angle sigmas and residuals follow the record's precision.
  std::string t;
  get_str(v, sign, t, int(N), opt);
  field.assign(t);
}

// The decoded number of a field: xtrdbl over its whole width.
template <std::size_t N>
void get_number(const ObsText<N>& field, double* out) {
  if (!out) return;
  double v = 0;
  // When xtrdbl does not report ok, *out keeps whatever the caller already had in it. A failed
  // decode therefore gives neither an error nor a zero.
  if (xtrdbl(field.view(), int(N), v) == ReadStatus::ok) *out = v;
}

// A null pointer means the caller did not ask for that field, so nothing is written.
template <std::size_t N>
void get_text(const ObsText<N>& field, ObsText<N>* out) {
  if (out) *out = field;
}

void get_char(char c, char* out) {
  if (out) *out = c;
}

const ObservatoryRecord* table_entry(int index) {
  const ObscodeState& t = obscode_state();
  // Table positions are 1-based. An index of 0, which is what obscode_index gives for an unknown
  // code, or any index past the end returns nullptr. Callers turn nullptr into an "unknown code"
  // failure.
  if (index < 1 || index > int(t.table.size())) return nullptr;
  return &t.table[std::size_t(index - 1)];
}

bool asks_optical(const ObsGet& g) {
  // True when any optical-only output pointer is set. obs_get uses it to refuse such requests on
  // radar records. ert_delay is not listed because obs_get checks it separately against type 'S'.
  return g.field_n || g.field_c || g.frame || g.ra || g.ra_text || g.dec || g.dec_text ||
         g.ra_sigma || g.ra_sigma_text || g.ra_sigma_flag || g.ra_resid || g.ra_resid_text ||
         g.dec_sigma || g.dec_sigma_text || g.dec_sigma_flag || g.dec_resid ||
         g.dec_resid_text || g.mag_reject || g.magnitude || g.mag_sigma || g.mag_sigma_text ||
         g.mag_sigma_flag || g.mag_resid || g.mag_resid_text || g.discovery;
}

// True when any radar-only output is requested. For a record that is not radar, this makes obs_get
// refuse.
bool asks_radar(const ObsGet& g) {
  return g.obs_code_trx || g.bounce_pt || g.observable || g.observable_text || g.freq ||
         g.freq_text || g.sigma || g.sigma_text || g.sigma_flag || g.resid || g.resid_text;
}

// The optical inputs that make a put inconsistent with a radar record. ert_delay is checked
// separately by obs_put.
bool gives_optical(const ObsPut& p) {
  return p.field_n || p.field_c || p.frame || p.ra_text || p.dec_text || p.ra_sigma ||
         p.ra_sigma_text || p.ra_sigma_flag || p.ra_resid || p.ra_resid_text || p.dec_sigma ||
         p.dec_sigma_text || p.dec_sigma_flag || p.dec_resid || p.dec_resid_text ||
         p.mag_reject || p.magnitude || p.mag_sigma || p.mag_sigma_text || p.mag_sigma_flag ||
         p.mag_resid || p.mag_resid_text || p.discovery;
}

bool gives_radar(const ObsPut& p) {
  return p.obs_code_trx || p.bounce_pt || p.observable || p.freq || p.sigma || p.sigma_text ||
         p.sigma_flag || p.resid || p.resid_text;
}

// Every field needed to add an observation of the given part.
bool complete_optical(const ObsPut& p) {
  // A sigma counts when it comes either as a number or as text. Residuals are not required to add
  // an observation.
  return p.field_n && p.field_c && p.frame && p.ra_text && p.dec_text &&
         (p.ra_sigma || p.ra_sigma_text) && p.ra_sigma_flag && (p.dec_sigma || p.dec_sigma_text) &&
         p.dec_sigma_flag && p.mag_reject && p.magnitude && (p.mag_sigma || p.mag_sigma_text) &&
         p.mag_sigma_flag && p.discovery;
}

// All radar inputs except the residual must be present to add a radar observation.
bool complete_radar(const ObsPut& p) {
  return p.obs_code_trx && p.bounce_pt && p.observable && p.freq && (p.sigma || p.sigma_text) &&
         p.sigma_flag;
}

// Store the given inputs in record order (angle sigma and residual numbers
// are written afterwards, once the precision is known).
void store_inputs(ObsFields& f, const ObsPut& in) {
  // Order matters here. obs_type is stored before obs_code, so the unknown-code warning tests the
  // new type. Where both a number and a text are given for the same field, the text is assigned
  // later and wins.
  if (in.reject) f.reject = *in.reject;
  if (in.obs_type) f.obs_type = *in.obs_type;
  if (in.obs_code) {
    f.obs_code.assign(*in.obs_code);
    f.code_index = obscode_index(f.obs_code.view());
    // An unknown code only warns: code_index stays 0, and a later obs_get_coords on a type without
    // its own location fails with status 4.
    if (f.code_index == 0 && f.obs_type != 'V' && f.obs_code.view() != "S/C")
      errmsg(cat("OBS_PUT WARNING: Observatory code '", f.obs_code.view(), "' unknown."));
  }
  if (in.rss_resid) put_number(f.rss_resid, *in.rss_resid, true);
  if (in.rss_resid_text) f.rss_resid.assign(*in.rss_resid_text);
  if (in.field_m) f.field_m.assign(*in.field_m);
  if (in.time_string) f.time_string.assign(*in.time_string);
  if (in.field_f) f.field_f.assign(*in.field_f);
  // The branch follows f.radar, which allocate_obs set from the type at creation. store_inputs
  // itself does not change it.
  if (!f.radar) {
    ObsOptical& o = f.opt;
    if (in.field_n) o.field_n = *in.field_n;
    if (in.field_c) o.field_c = *in.field_c;
    if (in.frame) o.frame = *in.frame;
    if (in.ra_text) o.ra_text.assign(*in.ra_text);
    if (in.dec_text) o.dec_text.assign(*in.dec_text);
    if (in.ra_sigma_text) o.ra_sigma.assign(*in.ra_sigma_text);
    if (in.ra_sigma_flag) o.ra_sigma_flag = *in.ra_sigma_flag;
    if (in.ra_resid_text) o.ra_resid.assign(*in.ra_resid_text);
    if (in.dec_sigma_text) o.dec_sigma.assign(*in.dec_sigma_text);
    if (in.dec_sigma_flag) o.dec_sigma_flag = *in.dec_sigma_flag;
    if (in.dec_resid_text) o.dec_resid.assign(*in.dec_resid_text);
    if (in.mag_reject) o.mag_reject = *in.mag_reject;
    if (in.magnitude) o.magnitude.assign(*in.magnitude);
    // A magnitude sigma and its flag exist only beside a magnitude.
    const bool has_mag = !o.magnitude.blank();
    if (in.mag_sigma) {
      if (has_mag)
        put_number(o.mag_sigma, *in.mag_sigma, false);
      else
        o.mag_sigma = {};
    }
    if (in.mag_sigma_text) {
      if (has_mag)
        o.mag_sigma.assign(*in.mag_sigma_text);
      else
        o.mag_sigma = {};
    }
    if (in.mag_sigma_flag) o.mag_sigma_flag = has_mag ? *in.mag_sigma_flag : ' ';
    if (in.mag_resid) put_number(o.mag_resid, *in.mag_resid, true);
    if (in.mag_resid_text) o.mag_resid.assign(*in.mag_resid_text);
    if (in.discovery) o.discovery = *in.discovery;
  } else {
    ObsRadar& r = f.rad;
    if (in.obs_code_trx) {
      r.obs_code_trx.assign(*in.obs_code_trx);
      r.trx_index = obscode_index(r.obs_code_trx.view());
      if (r.trx_index == 0)
        errmsg(cat("OBS_PUT WARNING: Observatory code '", r.obs_code_trx.view(), "' unknown."));
    }
    if (in.bounce_pt) r.bounce_pt = *in.bounce_pt;
    if (in.observable) r.observable.assign(*in.observable);
    if (in.freq) r.freq.assign(*in.freq);
    // put_number formats the number into the width of sigma. A sigma_text given in the same call
    // then overwrites it.
    if (in.sigma) put_number(r.sigma, *in.sigma, false);
    if (in.sigma_text) r.sigma.assign(*in.sigma_text);
    if (in.sigma_flag) r.sigma_flag = *in.sigma_flag;
    if (in.resid) put_number(r.resid, *in.resid, true);
    if (in.resid_text) r.resid.assign(*in.resid_text);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

namespace obs_detail {

// Gives the obs_detail routines in other files write access to the same store.
ObsState& st() { return s; }

void set_msg(std::string text) {
  // Cuts messages longer than kObsMessageLength, so obs_message never returns more than that.
  if (text.size() > std::size_t(kObsMessageLength)) text.resize(std::size_t(kObsMessageLength));
  s.msg = std::move(text);
}

void no_error(std::string_view routine) {
  // Reuses the message's storage: the per-observation routines allocate nothing.
  s.msg.assign(routine);
  s.msg.append(": No error.");
}

void create_store(int& status) {
  // Runs at most once: after a success, every later call returns at once. A failure leaves created
  // false, so the next call tries again.
  if (s.created) return;
  // open_memory: the slots, each uninitialised, empty and with blank headers.
  s.allocated = std::max(s.max_files, 0);
  s.slot.clear();
  try {
    s.slot.resize(std::size_t(s.allocated));
  } catch (const std::bad_alloc&) {
    s.allocated = 0;
    fail(status, 1, "open_memory(", 1, "): stat=", ENOMEM, " Memory allocation failure.");
    return;
  }
  // Loads the observatory table. If that fails, the slots just made are dropped and allocated goes
  // back to 0, so no half-built store remains.
  obscode_ini(status);
  if (status != 0) {
    // Whole: past its first line (180 characters at most) the table's
    // message names the file, line and text of a damaged record.
    s.msg = obscode_state().message;
    s.slot.clear();
    s.allocated = 0;
    return;
  }
  s.created = true;
}

// obs_no must be either count+1, which appends, or an existing position, which replaces and
// destroys the old record. Callers check this. With 4 records, obs_no 5 appends and obs_no 3
// replaces the third.
void allocate_obs(char obs_type, int obs_no, int file_no, int& status) {
  status = 0;
  try {
    auto rec = std::make_unique<ObsRecord>();
    rec->f.obs_type = obs_type;
    rec->f.radar = is_radar(obs_type);
    ObsSlot& sl = slot_at(file_no);
    if (obs_no == int(sl.obs.size()) + 1)
      sl.obs.push_back(std::move(rec));
    else
      sl.obs[std::size_t(obs_no - 1)] = std::move(rec);
  } catch (const std::bad_alloc&) {
    // The slot is as it was.
    fail(status, 1, "allocate_obs(", 1, "): stat=", ENOMEM, " Memory allocation failure of obs.");
  }
}

}  // namespace obs_detail

const ObsState& obs_state() { return s; }

// Clears everything, including created and max_files. The next obs_load or create_store builds the
// slots and reloads the table again.
void obs_reset() { s = ObsState{}; }

// Ignored once the store exists, because the slot vector has already been sized by create_store.
void obs_set_max_files(int n) {
  if (!s.created) s.max_files = n;
}

// Trailing blanks are trimmed. The view points into s.msg, so it changes with the next
// message-setting call.
std::string_view obs_message() {
  std::string_view m = s.msg;
  while (!m.empty() && m.back() == ' ') m.remove_suffix(1);
  return m;
}

// Unlike check_index, an out-of-range slot yields 0 here rather than a status.
int num_obs(int file_no) {
  if (file_no < 1 || file_no > s.allocated) return 0;
  return int(slot_at(file_no).obs.size());
}

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

void check_index(int file_no, int& status, int n) {
  // Failures are tested in order: slot range (1), never initialised (2), empty when n is 1 (3),
  // then n outside 0..count (4).
  status = 0;
  no_error("check_index");
  if (!check_slot_range(file_no, status)) return;
  const ObsSlot& sl = slot_at(file_no);
  if (!sl.ini) {
    fail(status, 2, "check_index(", 2, "): ", "File no. ", file_no, " of ", s.allocated,
         " was never initialized.");
    return;
  }
  const int count = int(sl.obs.size());
  // n equal to 1 asks for a non-empty slot, so a slot with no records fails with 3 instead of 4.
  if (n == 1 && count == 0) {
    fail(status, 3, "check_index(", 3, "): ", "File no. ", file_no, " of ", s.allocated,
         " is empty.");
    return;
  }
  // n equal to 0 passes whenever the slot is initialised. With 3 records, n of 4 fails with status
  // 4, while n of 0, 1, 2 or 3 passes.
  if (n < 0 || n > count)
    fail(status, 4, "check_index(", 4, "): File no. ", file_no, ": Requested obs = ", n, " of ",
         count, " does not exist.");
}

// ---------------------------------------------------------------------------
// Field access
// ---------------------------------------------------------------------------

void obs_get(int obs_no, int& status, int file_no, const ObsGet& g) {
  status = 0;
  no_error("obs_get");
  if (!check_obs(file_no, obs_no, status)) return;
  no_error("obs_get");
  const ObsRecord& rec = rec_at(file_no, obs_no);
  const ObsFields& f = rec.f;
  // The origin of the record is copied before the consistency check, so even a refused request
  // receives file_name and file_line.
  if (g.file_name) *g.file_name = rec.file_name;
  if (g.file_line) *g.file_line = rec.file_line;
  // Every output is refused as a whole before anything else is written, whenever the request mixes
  // in fields of the other kind or asks for an ert delay from a type other than 'S'.
  if ((f.radar && asks_optical(g)) || (!f.radar && asks_radar(g)) ||
      ((g.ert_delay || g.ert_delay_text) && f.obs_type != 'S')) {
    fail(status, 1, "obs_get(", 1, "): Request is inconsistent with obs_type '", f.obs_type, "'.");
    return;
  }
  get_char(f.reject, g.reject);
  get_char(f.obs_type, g.obs_type);
  get_text(f.obs_code, g.obs_code);
  get_number(f.rss_resid, g.rss_resid);
  get_text(f.rss_resid, g.rss_resid_text);
  get_text(f.field_m, g.field_m);
  if (g.time_utc) *g.time_utc = f.time_utc;
  get_text(f.time_string, g.time_string);
  get_text(f.field_f, g.field_f);
  if (!f.radar) {
    const ObsOptical& o = f.opt;
    get_char(o.field_n, g.field_n);
    get_char(o.field_c, g.field_c);
    get_char(o.frame, g.frame);
    // If read_ra fails, the outputs filled above keep their values and nothing below is written.
    if (g.ra) {
      read_ra(o.ra_text.view(), *g.ra, status);
      if (status != 0) return;
    }
    get_text(o.ra_text, g.ra_text);
    if (g.dec) {
      read_dec(o.dec_text.view(), *g.dec, status);
      if (status != 0) return;
    }
    get_text(o.dec_text, g.dec_text);
    get_number(o.ra_sigma, g.ra_sigma);
    get_text(o.ra_sigma, g.ra_sigma_text);
    get_char(o.ra_sigma_flag, g.ra_sigma_flag);
    get_number(o.ra_resid, g.ra_resid);
    get_text(o.ra_resid, g.ra_resid_text);
    get_number(o.dec_sigma, g.dec_sigma);
    get_text(o.dec_sigma, g.dec_sigma_text);
    get_char(o.dec_sigma_flag, g.dec_sigma_flag);
    get_number(o.dec_resid, g.dec_resid);
    get_text(o.dec_resid, g.dec_resid_text);
    get_char(o.mag_reject, g.mag_reject);
    get_text(o.magnitude, g.magnitude);
    get_number(o.mag_sigma, g.mag_sigma);
    get_text(o.mag_sigma, g.mag_sigma_text);
    get_char(o.mag_sigma_flag, g.mag_sigma_flag);
    get_number(o.mag_resid, g.mag_resid);
    get_text(o.mag_resid, g.mag_resid_text);
    get_char(o.discovery, g.discovery);
    get_text(o.ert_delay, g.ert_delay_text);
    // ert_delay_days is called whenever the caller asks for the delay. The check above allows this
    // only for type 'S'.
    if (g.ert_delay) *g.ert_delay = ert_delay_days(o);
  } else {
    const ObsRadar& r = f.rad;
    get_text(r.obs_code_trx, g.obs_code_trx);
    get_char(r.bounce_pt, g.bounce_pt);
    get_number(r.observable, g.observable);
    get_text(r.observable, g.observable_text);
    get_number(r.freq, g.freq);
    get_text(r.freq, g.freq_text);
    get_number(r.sigma, g.sigma);
    get_text(r.sigma, g.sigma_text);
    get_char(r.sigma_flag, g.sigma_flag);
    get_number(r.resid, g.resid);
    get_text(r.resid, g.resid_text);
  }
}

void obs_put(int obs_no, int& status, int file_no, const ObsPut& in) {
  status = 0;
  no_error("obs_put");
  check_index(file_no, status);
  if (status != 0) return;
  no_error("obs_put");
  ObsSlot& sl = slot_at(file_no);
  const int count = int(sl.obs.size());
  // Putting at count+1 adds a record, and any lower number edits an existing one. Anything else is
  // refused by check_obs.
  const bool adding = obs_no == count + 1;
  ObsFields saved;
  if (adding) {
    // A new record needs all the common fields. The part-specific check below then asks for every
    // field of its own kind and none of the other.
    if (!(in.reject && in.obs_type && in.obs_code && in.field_m && in.time_string && in.field_f)) {
      fail(status, 1, "obs_put(", 1, "): All obs data is required to add an observation.");
      return;
    }
    const bool radar = is_radar(*in.obs_type);
    if (radar ? (gives_optical(in) || !complete_radar(in))
              : (gives_radar(in) || !complete_optical(in))) {
      fail(status, 2, "obs_put(", 2, "): Need all fields to add a new observation.");
      return;
    }
    if (in.ert_delay) {
      fail(status, 21, "obs_put(", 21, "): Cannot put SAT data when initializing observation.");
      return;
    }
    // The cap is tested only when adding. Edits of existing records never hit it.
    if (count >= kObsMaxPerSlot) {
      fail(status, 7, "obs_put(", 7, "): Cannot add more than ", kObsMaxPerSlot, " observations.");
      return;
    }
    allocate_obs(*in.obs_type, obs_no, file_no, status);
    if (status != 0) return;
  } else {
    if (!check_obs(file_no, obs_no, status)) return;
    no_error("obs_put");
    const ObsFields& f = rec_at(file_no, obs_no).f;
    const char cur = f.obs_type;
    // Any type may change into another, except when the old or new type is one of S, V, R or P,
    // whose record shape is fixed.
    if (in.obs_type && *in.obs_type != cur && (fixed_kind(cur) || fixed_kind(*in.obs_type))) {
      fail(status, 3, "obs_put(", 3,
           "): It is not permitted to change the type of an existing obs to or from type S, V, R, "
           "or P.",
           " Current: ", cur, " Requested: ", *in.obs_type);
      return;
    }
    if ((f.radar && gives_optical(in)) || (!f.radar && gives_radar(in)) ||
        (in.ert_delay && cur != 'S')) {
      fail(status, 4, "obs_put(", 4, "): Request is inconsistent with obs_type '", cur, "'.");
      return;
    }
    // A copy of the fields taken before any input is stored, so a failed obs_check can restore the
    // record.
    saved = f;
  }
  ObsRecord& rec = rec_at(file_no, obs_no);
  ObsFields& f = rec.f;
  // Saved because compute_hp below may set the slot's flag, and a rollback must clear it again.
  const bool slot_hp_before = sl.hp;
  store_inputs(f, in);
  if (!f.radar) {
    ObsOptical& o = f.opt;
    o.hp_flag = compute_hp(f);
    if (o.hp_flag) sl.hp = true;
    // Angle sigmas and residuals as numbers: narrow on a narrow record.
    if (in.ra_sigma) put_number(o.ra_sigma, *in.ra_sigma, false, &o);
    if (in.ra_resid) put_number(o.ra_resid, *in.ra_resid, true, &o);
    if (in.dec_sigma) put_number(o.dec_sigma, *in.dec_sigma, false, &o);
    if (in.dec_resid) put_number(o.dec_resid, *in.dec_resid, true, &o);
    if (in.ert_delay) o.ert_delay.assign(put_fixed(10, 7, *in.ert_delay));
  }
  // obs_check judges the record after all inputs are stored. A nonzero result is returned negated,
  // so 5 becomes status -5, and the message gains the observation and slot numbers.
  int check = 0;
  obs_check(rec, check);
  if (check != 0) {
    status = -check;
    set_msg(cat(obs_message(), " Observation ", obs_no, " of internal file number ", file_no));
    sl.hp = slot_hp_before;
    // An added record is always the last one, so pop_back removes exactly it. An edited record
    // gets its saved fields back.
    if (adding)
      sl.obs.pop_back();
    else
      f = saved;
    return;
  }
  // time_utc is derived from the text only after the check passes, and only when the text was
  // given. A put without time_string keeps the old time.
  if (in.time_string) f.time_utc = get_time_utc(f.time_string.view(), f.obs_type);
  if (in.file_name) rec.file_name.assign(*in.file_name);
  if (in.file_line) rec.file_line = *in.file_line;
  no_error("obs_put");
}

void obs_load(char reject, char obs_type, std::string_view obs_code, double time, int& obs_no,
              int& status, double ra, double ra_sigma, double dec, double dec_sigma, int file_no,
              double epoch) {
  status = 0;
  no_error("obs_load");
  // The first load creates the store. ref_epoch is overwritten by every call and is shared by all
  // slots.
  create_store(status);
  if (status != 0) return;
  s.ref_epoch = epoch;
  if (!check_slot_range(file_no, status)) return;
  ObsSlot& sl = slot_at(file_no);
  if (int(sl.obs.size()) >= kObsMaxPerSlot) {
    fail(status, 7, "obs_load(", 7, "): Cannot load more than ", kObsMaxPerSlot, " observations.");
    return;
  }
  // Radar types are refused before the slot is marked initialised or any record is made.
  if (is_radar(obs_type)) {
    fail(status, 10, "obs_load(", 10, "): Radar not ready yet.");
    return;
  }
  sl.ini = true;
  // The new record is always appended, and its number goes back to the caller through obs_no.
  obs_no = int(sl.obs.size()) + 1;
  allocate_obs(obs_type, obs_no, file_no, status);
  if (status != 0) return;
  ObsFields& f = rec_at(file_no, obs_no).f;
  f.reject = reject;
  f.obs_code.assign(obs_code);
  f.time_utc = time;
  // "YYYY-MM-DD.DDDDDDDDDD" without its hyphens.
  std::string t = jdtfmt(s.ref_epoch + time, 1, false, '_', 0, 21);
  std::erase(t, '-');
  f.time_string.assign(t);
  ObsOptical& o = f.opt;
  // Sigmas are written as fixed-point text with three decimals in five characters.
  o.ra_sigma.assign(fmtdpf(ra_sigma, 3, 5));
  o.dec_sigma.assign(fmtdpf(dec_sigma, 3, 5));
  // The RA is formatted in hours with four decimals, and its colons are then removed. The
  // declination below drops spaces, apostrophes and quote marks.
  std::string a = fmtrad(ra, "R2", 4);
  std::erase(a, ':');
  o.ra_text.assign(a);
  std::string d = fmtrad(dec, "D2", 3);
  std::erase_if(d, [](char c) { return c == ' ' || c == '\'' || c == '"'; });
  o.dec_text.assign(d);
  // Loaded records are marked with the hp flag, and so is the slot.
  o.hp_flag = true;
  f.code_index = obscode_index(f.obs_code.view());
  if (f.code_index == 0 && obs_type != 'V' && f.obs_code.view() != "S/C")
    errmsg(cat("OBS_LOAD WARNING: Observatory code '", f.obs_code.view(),
               "' unknown at array index ", obs_no));
  sl.hp = true;
  // Marks the slot complete, so the next put_resid first clears the residuals of the whole slot.
  sl.complete = true;
}

// ---------------------------------------------------------------------------
// Observer positions and locations
// ---------------------------------------------------------------------------

void obs_get_coords(int obs_no, double xyz[3], int& status, int file_no, double* xyz_trx) {
  status = 0;
  no_error("obs_get_coords");
  if (!check_obs(file_no, obs_no, status)) return;
  no_error("obs_get_coords");
  const ObsRecord& rec = rec_at(file_no, obs_no);
  const ObsFields& f = rec.f;
  // A transmitter position exists only for radar. It is written before the receiver is looked up,
  // so a later failure still leaves xyz_trx filled.
  if (xyz_trx) {
    if (!f.radar) {
      fail(status, 2, "obs_get_coords(", 2, "): ", "Cannot request coords_xyz_trx with obs_type '",
           f.obs_type, "'.");
      return;
    }
    const ObservatoryRecord* t = table_entry(f.rad.trx_index);
    if (!t) {
      fail(status, 1, "obs_get_coords: Observatory code '", f.rad.obs_code_trx.view(), "' unknown.");
      return;
    }
    xyz_trx[0] = t->x, xyz_trx[1] = t->y, xyz_trx[2] = t->z;
  }
  // Types that have a location take their coordinates from the record's own observatory. All other
  // types take them from the table entry of their code.
  if (!has_location(f.obs_type)) {
    const ObservatoryRecord* t = table_entry(f.code_index);
    if (!t) {
      fail(status, 4, "obs_get_coords: Observatory code '", f.obs_code.view(), "' unknown.");
      return;
    }
    xyz[0] = t->x, xyz[1] = t->y, xyz[2] = t->z;
  } else {
    if (!rec.observatory) {
      fail(status, 3, "obs_get_coords (", 3, "): ", "Observatory not allocated for obs_type '",
           f.obs_type, "'.");
      return;
    }
    xyz[0] = rec.observatory->x, xyz[1] = rec.observatory->y, xyz[2] = rec.observatory->z;
  }
}

void obs_get_observatory(int obs_no, ObservatoryRecord& out, int& status, int file_no) {
  status = 0;
  no_error("obs_get_observatory");
  if (!check_obs(file_no, obs_no, status)) return;
  no_error("obs_get_observatory");
  const ObsRecord& rec = rec_at(file_no, obs_no);
  if (!has_location(rec.f.obs_type)) {
    fail(status, 1, "obs_get_observatory(", 1, "): Cannot get observatory data with obs_type '",
         rec.f.obs_type, "'.");
    return;
  }
  // A location type may exist without a location set. That case is refused here rather than
  // returning an empty record.
  if (!rec.observatory) {
    fail(status, 7, "obs_get_observatory(", 7, "): ", " Observatory not allocated for obs_type '",
         rec.f.obs_type, "'. Observation number ", obs_no);
    return;
  }
  out = *rec.observatory;
}

void obs_put_observatory(int obs_no, const ObservatoryRecord& in, int& status, int file_no) {
  status = 0;
  no_error("obs_put_observatory");
  if (!check_obs(file_no, obs_no, status)) return;
  no_error("obs_put_observatory");
  ObsRecord& rec = rec_at(file_no, obs_no);
  if (!has_location(rec.f.obs_type)) {
    fail(status, 1, "obs_put_observatory(", 1, "): Cannot put observatory data with obs_type '",
         rec.f.obs_type, "'.");
    return;
  }
  // All changes are made to a copy, so a refusal for an unknown code leaves the record's current
  // observatory as it was.
  ObservatoryRecord copy = in;
  if (lentrm(copy.name) == 0) {
    // A blank name: the table's name of the observation's code, else the
    // names of the roving and spacecraft codes; refused before anything is
    // stored.
    const ObservatoryRecord* t = table_entry(rec.f.code_index);
    const std::string c = code3(copy.code);
    if (t)
      copy.name = t->name;
    else if (c == "247")
      copy.name = "Roving Observatory";
    else if (c == "S/C")
      copy.name.clear();
    else {
      fail(status, 4, "obs_put_observatory(", 4, "): ", "Observatory code '", rec.f.obs_code.view(),
           "' unknown.");
      return;
    }
    // Every filled-in name is padded or cut to 60 characters. A name the caller gave is stored as
    // it came.
    copy.name.resize(60, ' ');
  }
  // Any location set earlier for this record is replaced.
  rec.observatory = std::make_unique<ObservatoryRecord>(std::move(copy));
}

// ---------------------------------------------------------------------------
// Whole slots
// ---------------------------------------------------------------------------

void obs_clear(int& status, int file_no) {
  status = 0;
  no_error("obs_clear");
  check_index(file_no, status);
  if (status != 0) return;
  no_error("obs_clear");
  ObsSlot& sl = slot_at(file_no);
  // Every location is checked before anything is freed, so a refusal
  // leaves the slot whole.
  for (std::size_t i = 0; i < sl.obs.size(); ++i) {
    const ObsRecord& r = *sl.obs[i];
    if (has_location(r.f.obs_type) && !r.observatory) {
      fail(status, 2, "obs_clear (", 2, "): ", " Observatory not allocated for obs_type '",
           r.f.obs_type, "'. Observation number ", int(i + 1));
      return;
    }
  }
  // An empty slot keeps ini set. A non-empty slot is freed and marked uninitialised, so
  // check_index then fails with 2 until the slot is filled again.
  if (sl.obs.empty()) return;
  sl.obs.clear();
  // Releases the vector's capacity as well as its records.
  sl.obs.shrink_to_fit();
  sl.ini = false;
}

void obs_clear_resid(int& status, int file_no) {
  status = 0;
  no_error("obs_clear_resid");
  check_index(file_no, status);
  if (status != 0) return;
  no_error("obs_clear_resid");
  for (auto& r : slot_at(file_no).obs) {
    // Blanks only the residuals. Sigmas, flags and all observed values are kept.
    r->f.rss_resid = {};
    if (r->f.radar) {
      r->f.rad.resid = {};
    } else {
      r->f.opt.ra_resid = {};
      r->f.opt.dec_resid = {};
      r->f.opt.mag_resid = {};
    }
  }
}

void obs_complete(int& status, int file_no, std::optional<std::string_view> cmod,
                  std::optional<std::string_view> soln, std::optional<std::string_view> obsgen) {
  status = 0;
  no_error("obs_complete");
  check_index(file_no, status);
  if (status != 0) return;
  no_error("obs_complete");
  ObsSlot& sl = slot_at(file_no);
  // The flag makes the next put_resid blank all residuals before its first write. Texts left out
  // keep their old values.
  sl.complete = true;
  if (cmod) sl.cmod_str.assign(*cmod);
  if (soln) sl.cmod_soln.assign(*soln);
  if (obsgen) sl.obsgen_str.assign(*obsgen);
}

namespace obs_detail {

bool check_obs(int file_no, int obs_no, int& status) {
  // check_index accepts obs_no of 0 and fails on negative values, so the test below only has to
  // catch 0. Both end with status 4.
  check_index(file_no, status, obs_no);
  if (status != 0) return false;
  if (obs_no < 1) {
    fail(status, 4, "check_index(", 4, "): File no. ", file_no, ": Requested obs = ", obs_no, " of ",
         num_obs(file_no), " does not exist.");
    return false;
  }
  return true;
}

}  // namespace obs_detail
