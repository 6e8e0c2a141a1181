// diva_setup.cpp - the integrator's set-up: option list, storage checks,
// equation orders and error-control groups.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "amach.hpp"
#include "diva.hpp"
#include "diva_internal.hpp"
#include "mess.hpp"

namespace {

// The single record behind every entry point: diva, divaa, divain and the helpers reach it through
// diva_mut or diva_state, so only one integration can be in progress at a time.
DivaState st;

// Upper bound on NTE checked in step 3; the accepted range is 1 to 1000000.
constexpr int kNteMax = 1000000;

// Entries of an option, its number included.
int option_entries(int j) {
  // Counts include the option number itself: "16 K L" takes 3 entries and "4 K" takes 2. A
  // negative option number does not use this count, because divaop advances past it by one entry.
  switch (std::abs(j)) {
    case 1: case 8: case 13: case 14: case 15: return 1;
    case 2: case 10: case 16: return 3;
    default: return 2;
  }
}

// Reads ev[7] and ev[4], so machine_constants must already have run. With the defaults, hmin =
// 10/huge and hmax = 0.1 huge, which leaves the step size practically unbounded.
void step_control_defaults() {
  st.grow = 2.0;
  st.shrink = 0.5;
  st.hmin = st.ev[7];
  st.hmax = st.ev[4];
  st.hmax09 = 0.9 * st.hmax;
}

// Refilled at every set-up, before the option list is read, because option 12 may call
// step_control_defaults while the list is being processed.
void machine_constants() {
  const double eps = d1mach(4), huge = d1mach(2);
  st.eps = eps;
  st.ev[0] = 2 * eps;
  st.ev[1] = std::pow(eps, 0.75);
  st.ev[2] = 2 * eps * huge;
  st.ev[3] = std::pow(huge, -0.75);
  st.ev[4] = 0.1 * huge;
  st.ev[5] = 10 * eps;
  st.ev[6] = 16 * eps;
  st.ev[7] = 10 / huge;
}

// Restores one option from a default-constructed DivaOptions. Numbers outside 1..20 change
// nothing. Case 2 clears only the flag and leaves the stored type and index as they were.
void reset_option(int j) {
  const DivaOptions d;
  DivaOptions& o = st.opt;
  switch (j) {
    case 1: o.no_initial_output = d.no_initial_output; break;
    case 2: o.next_out_given = false; break;
    case 3: o.stop_final = d.stop_final; break;
    case 4: o.out_every = d.out_every; break;
    case 5: o.extra_out = d.extra_out; break;
    case 6: o.out_each_step = d.out_each_step; break;
    case 7: o.opt7 = d.opt7; break;
    case 8: o.before_step = d.before_step; break;
    case 9: o.opt9 = d.opt9; break;
    case 10: o.diag_steps = d.diag_steps; o.diag_list = d.diag_list; break;
    case 11: o.opt11 = d.opt11; break;
    case 12: o.step_ctl = d.step_ctl; break;
    case 13: o.deriv_return = d.deriv_return; break;
    case 14: o.output_return = d.output_return; break;
    case 15: o.setup_only = d.setup_only; break;
    case 16: o.err_list = d.err_list; o.err_tol = d.err_tol; break;
    case 17: o.eq_order = d.eq_order; break;
    case 18: o.var_groups = d.var_groups; break;
    case 19: o.ord_groups = d.ord_groups; break;
    case 20: o.opt20 = d.opt20; break;
    default: break;
  }
}

// Option 12 with a positive K: F(K:K+3) replace the step-control values
// whose entries are not 0.
void apply_option12(int k, std::span<const double> f) {
  // If no positive option 12 is in force, the defaults are installed first, so a zero entry in
  // F(K:K+3) means the default. After an earlier positive option 12, a zero entry keeps the value
  // set then, since these fields persist across set-ups.
  if (st.opt.step_ctl <= 0) step_control_defaults();
  // An out-of-range K leaves the values unchanged; the F storage check in step 9 covers region 12
  // and reports it.
  if (k < 1 || static_cast<size_t>(k) + 3 > f.size()) return;  // reported by the F check
  const double* v = f.data() + (k - 1);
  // Clamped ranges, for example: F(K) = 10 gives a growth factor of 4, and 1.0 gives 1.125; F(K+1)
  // = 0.1 gives a shrink factor of 0.25.
  if (v[0] != 0) st.grow = std::clamp(v[0], 1.125, 4.0);
  if (v[1] != 0) st.shrink = std::clamp(v[1], 0.25, 0.875);
  // Only magnitudes are kept, because the direction of integration comes from the sign of H.
  if (v[2] != 0) st.hmin = std::fabs(v[2]);
  if (v[3] != 0) {
    st.hmax = std::fabs(v[3]);
    st.hmax09 = 0.9 * st.hmax;
  }
}

void divaop_error(std::span<const int> iopt, size_t count) {
  // count is the number of IOPT entries that go with the report: the whole list when no
  // terminating 0 was found, otherwise the entries up to the end of the faulty option.
  std::vector<int> act{52, 88, 24, 0, 53, 57, static_cast<int>(count), 51};
  mess(act, "DIVAOP$BError in IOPT() specifications: IOPT =$E", iopt);
}

// Processes the option list; false after a reported error.
bool divaop(std::span<const int> iopt, std::span<const double> f) {
  // j is a 0-based position in IOPT; each option advances it by its own entry count.
  size_t j = 0;
  for (;;) {
    if (j >= iopt.size()) {  // no terminating 0
      divaop_error(iopt, iopt.size());
      return false;
    }
    const int jo = iopt[j];
    if (jo == 0) {
      // Counts the terminating 0 as well; for example, {4, 10, 0} gives 3. Step 11 of diva uses
      // this value when printing the list.
      st.iopt_count = static_cast<int>(j + 1);
      return true;
    }
    // 1111 ends the list without updating iopt_count, so it keeps the value 1 that diva set.
    if (jo == 1111) return true;
    if (std::abs(jo) > 20) {
      divaop_error(iopt, j + 1);
      return false;
    }
    // A negative option takes one entry and no argument. For -2, options 3..20 are reset, and then
    // reset_option(2) also clears option 2, so option 1 alone keeps its value.
    if (jo < 0) {
      if (jo == -2) {
        for (int k = 3; k <= 20; ++k) reset_option(k);
      }
      reset_option(-jo);
      j += 1;
      continue;
    }
    const size_t n = static_cast<size_t>(option_entries(jo));
    if (j + n > iopt.size()) {
      divaop_error(iopt, iopt.size());
      return false;
    }
    // These flags stay set until their negative option number appears in a later list.
    if (n == 1) {
      switch (jo) {
        case 1: st.opt.no_initial_output = true; break;
        case 8: st.opt.before_step = true; break;
        case 13: st.opt.deriv_return = true; break;
        case 14: st.opt.output_return = true; break;
        case 15: st.opt.setup_only = true; break;
        default: break;
      }
      j += 1;
      continue;
    }
    const int k = iopt[j + 1];
    const int l = n == 3 ? iopt[j + 2] : 0;
    bool bad = false;
    // For option 2 only L is checked, and it must index F; K is stored as given.
    if (jo == 2) {
      // The output point F(L) must exist.
      bad = l < 1 || static_cast<size_t>(l) > f.size();
    } else {
      // Examples: "4 0" and "4 -1" are faults; "5 -7" and "17 -7" pass because they name KORD
      // positions; "12 -1" passes, while "12 -3" is a fault. Option 16 additionally needs L >= 1.
      if (k > 500 && (jo == 6 || jo == 7)) bad = true;
      if (k == 0 && (jo == 4 || jo == 11 || jo == 16 || jo == 18 || jo == 19 || jo == 20)) bad = true;
      if (k == -1 && (jo == 4 || jo == 7 || jo == 11 || jo == 16 || jo == 18 || jo == 19 || jo == 20)) bad = true;
      if (k <= -2 && jo != 5 && jo != 17) bad = true;
      if (jo == 10 && l < 0) bad = true;
      if (jo == 16 && l < 1) bad = true;
    }
    if (bad) {
      divaop_error(iopt, j + n);
      return false;
    }
    DivaOptions& o = st.opt;
    switch (jo) {
      case 2: o.next_out_given = true; o.next_out_type = k; o.next_out_index = l; break;
      case 3: o.stop_final = k; break;
      case 4: o.out_every = k; break;
      case 5: o.extra_out = k; break;
      case 6: o.out_each_step = k; break;
      case 7: o.opt7 = k; break;
      case 9: o.opt9 = k; break;
      case 10: o.diag_steps = k; o.diag_list = l; break;
      case 11: o.opt11 = k; break;
      // K > 0 reads F now, at set-up time. K < 0 turns on the return before every step, which lets
      // the caller set the step. K = 0 is stored, so diva later reinstalls the defaults.
      case 12:
        if (k > 0) {
          apply_option12(k, f);
        } else if (k < 0) {
          o.before_step = true;
        }
        o.step_ctl = k;
        break;
      case 16: o.err_list = k; o.err_tol = l; break;
      case 17: o.eq_order = k; break;
      case 18: o.var_groups = k; break;
      case 19: o.ord_groups = k; break;
      case 20: o.opt20 = k; break;
      default: break;
    }
    j += n;
  }
}

// Messages of the set-up; each stays open so that the option list can be
// printed after the last one.
struct SetupReport {
  // Set while a report was left open, so that the next report, or the IOPT print in step 11, can
  // continue or close it.
  bool open = false;
  void close() {
    if (open) {
      std::vector<int> act{51};
      mess(act, "", {});
      open = false;
    }
  }
  void error(const std::string& text, std::span<const int> ints, std::span<const double> reals = {}) {
    close();
    diva_message(text, ints, reals, 38, 24, true);
    open = true;
    // Every set-up error marks the set-up failed; diva then sets KORD(1) = 24.
    st.setup_failed = true;
  }
};

// Reads a list of increasing group ends from KORD(start) up to the entry NTE;
// entries codemin..0 may stand before a group end (codemin > 0: no codes).
bool read_list(std::span<const int> kord, int start, int nte, int codemin, int option,
               const char* what, std::vector<int>& vals, SetupReport& rep) {
  // prev is the last group end read. Group ends must rise strictly and the list must end exactly
  // at NTE.
  int prev = 0;
  bool after_code = false;
  const int size = static_cast<int>(kord.size());
  // pos is 1-based, as KORD positions are in the messages.
  for (int pos = start;; ++pos) {
    int v = 0;
    bool fault = false;
    int lo = prev + 1;
    const int hi = nte;
    int at = pos;
    // Running past either end of KORD before NTE is reached is a fault, reported at the nearest
    // valid position.
    if (pos < 1 || pos > size) {
      fault = true;
      at = std::clamp(pos, 1, std::max(size, 1));
      v = (at >= 1 && at <= size) ? kord[static_cast<size_t>(at - 1)] : 0;
    } else {
      v = kord[static_cast<size_t>(pos - 1)];
      // Example: with nte = 6, the list 2, 5, 6 reads three entries and stops; the list 2, 2 fails
      // at the second entry.
      if (v > 0) {
        fault = v <= prev || v > nte;
      } else {
        // A code (value <= 0) is allowed only when codemin <= 0, only if it is not below codemin,
        // and never twice in a row. lo is widened so the message shows the full range. With
        // codemin -5, the list -1, 3, 6 passes but -1, -2 fails.
        fault = codemin > 0 || after_code || v < codemin;
        if (fault && codemin <= 0 && !after_code) lo = codemin;
      }
    }
    if (fault) {
      std::vector<int> ints{option, lo, hi, at, v};
      const int from = std::max(start, 1);
      // The report shows the list from its start up to two entries past the faulty one, limited by
      // the size of KORD.
      const int to = std::min(at + 2, size);
      for (int k = from; k <= to; ++k) ints.push_back(kord[static_cast<size_t>(k - 1)]);
      std::string text =
          "DIVA$BFor option $I, the interval [$I, $I] bounds the allowed values for KORD($I)=$I, "
          "which is used to specify an ";
      text += what;
      text += "$EKORD values for this option starting at KORD($M) are:$B";
      rep.close();
      std::vector<int> act{27, from, 52, 38, 24, 0, 53, 53, 57, std::max(to - from + 1, 0), 50};
      mess(act, text, ints);
      rep.open = true;
      st.setup_failed = true;
      return false;
    }
    // Codes are kept in vals with the group ends, so callers can pair each code with the end that
    // follows it.
    vals.push_back(v);
    if (v > 0) {
      prev = v;
      after_code = false;
      // The list is closed by the entry NTE; nothing after it is read.
      if (v == nte) return true;
    } else {
      after_code = true;
    }
  }
}

// One region of an array handed to optchk as a triple: option number, 1-based first place and
// length.
struct Region {
  int opt, first, len;
};

// Runs optchk on one array; returns false on a storage fault. The flexible
// region, when asked for, comes back in flex_first and flex_len.
bool check_storage(int code, int declared, int lead, const std::vector<Region>& regions, bool flexible,
                   int wanted, int least, const char* name, std::span<const int> iopt, SetupReport& rep,
                   int* flex_first = nullptr, int* flex_len = nullptr) {
  // Layout: code, length of chk (set below), declared size, size of the leading part, region
  // triples, then an optional flexible triple holding the negated wanted and least sizes. After
  // optchk, a negative chk[1] means a fault.
  std::vector<int> chk{code, 0, declared, lead};
  for (const Region& r : regions) {
    chk.push_back(r.opt);
    chk.push_back(r.first);
    chk.push_back(r.len);
  }
  size_t flex_slot = 0;
  if (flexible) {
    flex_slot = chk.size();
    chk.push_back(0);
    chk.push_back(-wanted);
    chk.push_back(-least);
  }
  chk[1] = static_cast<int>(chk.size());
  // An open set-up message is closed by optchk only when it reports.
  optchk(chk, iopt, name);
  // optchk may leave a message open; recording that lets rep close it before the next report.
  if (mess_message_open()) rep.open = true;
  if (flexible && flex_first != nullptr) {
    *flex_first = chk[flex_slot + 1];
    *flex_len = chk[flex_slot + 2];
  }
  if (chk[1] < 0) {
    st.setup_failed = true;
    return false;
  }
  return true;
}

}  // namespace

DivaState& diva_mut() { return st; }

// Replaces every field with its default, including the persistent options and the work vectors.
void diva_reset() { st = DivaState{}; }

const DivaState& diva_state() { return st; }

void diva_message(std::string_view text, std::span<const int> ints, std::span<const double> reals,
                  int level, int index, bool leave_open) {
  std::vector<int> act{52, level, index, 0};
  // One text action per part ended by "$B" after the routine name.
  size_t parts = 1;
  const size_t first = text.find("$B");
  for (size_t p = text.find("$B", first + 2); first != std::string_view::npos && p != std::string_view::npos;
       p = text.find("$B", p + 2))
    ++parts;
  for (size_t k = 0; k < parts; ++k) act.push_back(53);
  act.push_back(leave_open ? 50 : 51);
  dmess(act, text, ints, reals);
}

void diva(std::span<double> tspecs, std::span<double> y, std::span<double> f, std::span<int> kord,
          int nte, DivaRoutine divaf, DivaRoutine divao, std::span<const int> iopt) {
  if (kord.empty()) return;
  // A nonzero KORD(1) means the call continues an existing integration rather than setting up a
  // new one.
  if (kord[0] != 0) {
    divaa(tspecs, y, f, kord, divaf, divao);
    return;
  }
  // 1. Counters and protocol.
  st.kstep = 0;
  st.phase = DivaPhase::begin;
  if (kord.size() >= 2) kord[1] = -1;
  st.nte = st.nte_full = nte;
  st.setup_failed = false;
  st.err_groups.clear();
  st.ord_groups.clear();
  st.var_ends.clear();
  st.diag_ends.clear();
  st.yoff.clear();
  // A value this low makes divain refuse to interpolate until stepping has produced tables.
  st.ldt = -4;  // no tables until the integration has started
  SetupReport rep;
  // 2. Options, then the machine constants and step-control values.
  // Option 12 reads its defaults from the machine constants: these come first.
  machine_constants();
  // Default count for an empty list, or one whose first entry is 0.
  st.iopt_count = 1;
  if (!iopt.empty() && iopt[0] != 0) {
    // Options not named in this list keep their values from earlier set-ups.
    if (!divaop(iopt, f)) st.setup_failed = true;
  }
  // step_ctl = 0 reinstalls the defaults at each set-up. A negative value keeps whatever values
  // are already held, and a positive one was handled inside divaop.
  if (st.opt.step_ctl == 0) step_control_defaults();
  const bool diag_print = st.opt.diag_steps != 0;
  const int code = diag_print ? 247 : 245;
  const DivaOptions& o = st.opt;

  // 3. Number of equations.
  if (nte < 1 || nte > kNteMax) {
    const int ints[] = {nte};
    rep.error("DIVA$BThe interval [1, 10**6], bounds the allowed values for NTE=$I.$E", ints);
  } else {
    // 4. TSPECS, and the TSPECS indices of option-5 triples.
    {
      std::vector<Region> reg;
      // Option 5 with K > 4 reserves TSPECS(5:K); for example, K = 8 gives a region of length 4.
      if (o.extra_out > 4) reg.push_back({5, 5, o.extra_out - 4});
      check_storage(code, static_cast<int>(tspecs.size()), 4, reg, false, 0, 0, "DIVA / TSPECS", iopt, rep);
    }
    std::vector<Region> kreg;
    // A negative K points to triples at KORD(-K). A 0 in the first place ends the list and counts
    // as one entry; for example, 5,6,x, 7,7,x, 0 gives a length of 7.
    if (o.extra_out < 0) {
      const int start = -o.extra_out;
      const int size = static_cast<int>(kord.size());
      const int ntspecs = static_cast<int>(tspecs.size());
      int pos = start, len = 0;
      for (;;) {
        if (pos > size || pos < 1) {
          const int at = std::clamp(pos, 1, std::max(size, 1));
          const int ints[] = {5, 4, ntspecs, at, size >= at ? kord[static_cast<size_t>(at - 1)] : 0};
          rep.error("DIVA$BFor option $I, the interval [$I, $I] bounds the allowed values for KORD($I)=$I, "
                    "which is used to specify an output type for printing.$E", ints);
          break;
        }
        const int first = kord[static_cast<size_t>(pos - 1)];
        if (first == 0) {
          len += 1;
          break;
        }
        // A triple running past KORD moves pos beyond the array, so the next pass reports the
        // fault.
        if (pos + 2 > size) {
          pos = size + 1;
          continue;
        }
        const int last = kord[static_cast<size_t>(pos)];
        // A positive first index must lie in [4, size of TSPECS]. The last index must lie between
        // the first index and the size of TSPECS. A negative first entry is accepted without
        // checks.
        if (first > 0 && (first < 4 || first > ntspecs)) {
          const int ints[] = {5, 4, ntspecs, pos, first};
          rep.error("DIVA$BFor option $I, the interval [$I, $I] bounds the allowed values for KORD($I)=$I, "
                    "which is used to specify an output type for printing.$E", ints);
          break;
        }
        if (first > 0 && (last < first || last > ntspecs)) {
          const int ints[] = {5, first, ntspecs, pos + 1, last};
          rep.error("DIVA$BFor option $I, the interval [$I, $I] bounds the allowed values for KORD($I)=$I, "
                    "which is used to specify an output group for$ printing.$E", ints);
          break;
        }
        len += 3;
        pos += 3;
      }
      kreg.push_back({5, start, len});
    }
    // 5. KORD lists.
    std::vector<int> l16, l18, l19, l10;
    bool ok16 = false;
    // If the list is faulty, ok16 stays false; err_groups then stays empty and step 9 marks the
    // set-up failed.
    if (o.err_list > 0) {
      ok16 = read_list(kord, o.err_list, nte, -5, 16, "equation group for error control.", l16, rep);
      kreg.push_back({16, o.err_list, static_cast<int>(l16.size())});
    }
    int nyny = 0, maxdif = 0;
    bool orders_ok = true;
    if (o.eq_order < 0) {
      const int start = -o.eq_order;
      kreg.push_back({17, start, nte});
      for (int i = 0; i < nte; ++i) {
        const int pos = start + i;
        // Positions past the end of KORD read as 0 and are therefore reported.
        const int v = pos <= static_cast<int>(kord.size()) ? kord[static_cast<size_t>(pos - 1)] : 0;
        if (v < 1 || v > 2) {
          std::vector<int> ints{17, 1, 2, pos, v};
          const int to = std::min(pos + 2, static_cast<int>(kord.size()));
          for (int k = start; k <= to; ++k) ints.push_back(kord[static_cast<size_t>(k - 1)]);
          rep.close();
          std::vector<int> act{27, start, 52, 38, 24, 0, 53, 53, 57, std::max(to - start + 1, 0), 50};
          mess(act,
               "DIVA$BFor option $I, the interval [$I, $I] bounds the allowed values for KORD($I)=$I, "
               "which is used to specify an order for a differential equation.$EKORD values for this "
               "option starting at KORD($M) are:$B",
               ints);
          rep.open = true;
          st.setup_failed = true;
          orders_ok = false;
          break;
        }
      }
    }
    if (o.var_groups > 0) {
      // codemin 1 admits no codes, so option 18 lists only group ends.
      read_list(kord, o.var_groups, nte, 1, 18, "equation group for variational equations.", l18, rep);
      kreg.push_back({18, o.var_groups, static_cast<int>(l18.size())});
    }
    if (o.ord_groups > 0) {
      read_list(kord, o.ord_groups, nte, -30, 19, "equation group for integration order control.", l19, rep);
      kreg.push_back({19, o.ord_groups, static_cast<int>(l19.size())});
    }
    if (o.diag_list > 0) {
      read_list(kord, o.diag_list, nte, 0, 10, "equation group for diagnostic print.", l10, rep);
      kreg.push_back({10, o.diag_list, static_cast<int>(l10.size())});
    }
    // KORD must hold the three protocol entries, NTE orders and every list region read above.
    check_storage(code, static_cast<int>(kord.size()), nte + 3, kreg, false, 0, 0, "DIVA / KORD", iopt, rep);

    // 6. Equation orders.
    if (o.eq_order > 0) {
      // An order above 2 is reported, but clamped to 2 so that the remaining checks still run.
      if (o.eq_order > 2) {
        const int ints[] = {17, 1, 2, o.eq_order};
        rep.error("DIVA$BFor option $I, the interval [$I, $I], bounds the$ allowed values for the "
                  "integration order which is set to $I.$E",
                  ints);
      }
      st.uniform_order = std::clamp(o.eq_order, 1, 2);
      nyny = st.uniform_order * nte;
      maxdif = st.uniform_order;
    } else if (o.eq_order == 0) {
      const int ints[] = {17, 1, 2, 0};
      rep.error("DIVA$BFor option $I, the interval [$I, $I], bounds the$ allowed values for the "
                "integration order which is set to $I.$E",
                ints);
      st.uniform_order = 1;
      nyny = nte;
      maxdif = 1;
    } else if (orders_ok) {
      // For mixed orders, yoff[i] is where equation i starts in Y and yoff[nte] = NYNY. For orders
      // 2, 1, 2 this gives yoff 0, 2, 3, 5. If every order is the same, the table is dropped and
      // diva_yoff multiplies instead.
      st.uniform_order = 0;
      st.yoff.resize(static_cast<size_t>(nte) + 1);
      int first_order = 0;
      bool same = true;
      for (int i = 0; i < nte; ++i) {
        const int d = kord[static_cast<size_t>(-o.eq_order + i - 1)];
        if (i == 0) first_order = d;
        same = same && d == first_order;
        st.yoff[static_cast<size_t>(i)] = nyny;
        nyny += d;
        maxdif = std::max(maxdif, d);
      }
      st.yoff[static_cast<size_t>(nte)] = nyny;
      if (same) {
        st.uniform_order = first_order;
        st.yoff.clear();
      }
    } else {
      st.uniform_order = 1;
      nyny = nte;
      maxdif = 1;
    }
    st.nyny = nyny;
    st.maxdif = maxdif;
    // The integration order of every equation starts at 1, written only where KORD is long enough.
    for (int i = 0; i < nte && static_cast<size_t>(i) + 3 < kord.size(); ++i) kord[static_cast<size_t>(i) + 3] = 1;

    // 7. Error control.
    if (o.err_list <= 0) {
      rep.error("DIVA$BOption 16 must be used for error control.$E", {});
    } else if (ok16) {
      // Indexed by -v-2 for the codes -2 to -5; for example, v = -3 gives 0.9375.
      static constexpr double kScaleFactor[4] = {1.0, 0.9375, 0.75, 0.5};
      // There is one tolerance per list entry, taken from F(L+j). With L = 20 and the list 3, -1,
      // 6: the first group uses F(20); the second group (kind 2) uses F(21) and F(22) and ends at
      // equation 6.
      for (size_t j = 0; j < l16.size(); ++j) {
        DivaErrGroup g;
        const int v = l16[j];
        g.fa = o.err_tol - 1 + static_cast<int>(j);
        g.entry = static_cast<int>(j) + 1;
        if (v > 0) {
          g.kind = 1;
          g.last = v - 1;
        } else {
          // Cannot trigger for a list read by read_list, since that list ends at the entry NTE;
          // the break only guards a trailing code.
          if (j + 1 >= l16.size()) break;
          g.fb = g.fa + 1;
          g.last = l16[j + 1] - 1;
          if (v == 0) {
            g.kind = 0;
            // Kind 0 requires its tolerance entry to be -1.0.
            if (static_cast<size_t>(g.fa) < f.size() && f[static_cast<size_t>(g.fa)] != -1.0) {
              const int ints[] = {g.fa + 1};
              const double reals[] = {f[static_cast<size_t>(g.fa)]};
              rep.error("DIVA$BF($I) = $F, but it must be -1.0 when skipping the error check.$E", ints, reals);
            }
          } else if (v == -1) {
            g.kind = 2;
          } else {
            g.kind = 3;
            g.factor = kScaleFactor[-v - 2];
          }
          ++j;
        }
        st.err_groups.push_back(g);
      }
    }
    for (size_t j = 0; j < l18.size(); ++j) st.var_ends.push_back(l18[j] - 1);
    // The last group always ends at NTE-1; without option 18, all equations form a single group.
    if (st.var_ends.empty() || st.var_ends.back() != nte - 1) st.var_ends.push_back(nte - 1);
    for (size_t j = 0; j < l19.size(); ++j) {
      if (l19[j] > 0) {
        st.ord_groups.push_back({l19[j] - 1, 1});
      } else if (j + 1 < l19.size()) {
        st.ord_groups.push_back({l19[j + 1] - 1, l19[j]});
        ++j;
      }
    }
    // The same closing rule applies as for var_ends; the added group uses code 1, individual
    // orders.
    if (st.ord_groups.empty() || st.ord_groups.back().last != nte - 1) st.ord_groups.push_back({nte - 1, 1});
    for (size_t j = 0; j < l10.size(); ++j) {
      if (l10[j] > 0) {
        // Ends stay 1-based here, unlike the other lists; a code 0 marks the following group by
        // storing its end negated.
        st.diag_ends.push_back(l10[j]);
      } else if (j + 1 < l10.size()) {
        st.diag_ends.push_back(-l10[j + 1]);  // negative: group not printed
        ++j;
      }
    }

    // 8. Y: the solution and its saved copy.
    check_storage(code, static_cast<int>(y.size()), 2 * nyny, {}, false, 0, 0, "DIVA / Y", iopt, rep);

    // 9. F: derivatives, tolerances, step-control values and the difference tables.
    {
      std::vector<Region> reg;
      // The tolerance region is at least one entry long, even when the list is empty.
      if (o.err_list > 0) reg.push_back({16, o.err_tol, static_cast<int>(std::max<size_t>(l16.size(), 1))});
      if (o.step_ctl > 0) reg.push_back({12, o.step_ctl, 4});
      int first = 0, len = 0;
      // The difference tables want 20*NTE places and need at least 5*NTE. numdt is the free length
      // divided by NTE, capped at kDivaMaxCols; for example, nte = 3 with 50 free places gives 16
      // columns.
      const bool ok = check_storage(code, static_cast<int>(f.size()), nte, reg, true, 20 * nte, 5 * nte,
                                    "DIVA / F", iopt, rep, &first, &len);
      if (ok) {
        st.dstart = first - 1;
        st.numdt = std::min(len / nte, kDivaMaxCols);
      } else {
        st.numdt = 0;
      }
    }
    // Every group must have a tolerance: option 16 read up to NTE.
    if (o.err_list > 0 && !ok16) st.setup_failed = true;

    // 10. Cleared tables for the diagnostic print and the stiff mode.
    if (!st.setup_failed && (o.opt9 != 0 || diag_print)) {
      std::fill(f.begin() + st.dstart, f.begin() + st.dstart + static_cast<long>(nte) * st.numdt, 0.0);
    }
    if (!st.setup_failed) {
      // The work vectors are sized only after a set-up that succeeded.
      st.kq_step.assign(static_cast<size_t>(nte), 1);
      st.c_step.assign(static_cast<size_t>(nte), 0.0);
    }
  }
  // 11. The option list after a fault, or with the diagnostic print.
  if (st.setup_failed || diag_print) {
    std::vector<int> act;
    // When a report is still open, the IOPT print continues it; otherwise it stands alone.
    if (rep.open) act = {23, 1, 24, 1, 53, 57, st.iopt_count, 51};
    else act = {53, 57, st.iopt_count, 51};
    mess(act, "IOPT()= $B", iopt);
    rep.open = false;
  }
  rep.close();
  st.diag_left = o.diag_steps;
  // From the setup_error phase, the next divaa returns (-1, 24).
  if (st.setup_failed) {
    kord[0] = 24;
    st.phase = DivaPhase::setup_error;
  }
  // 13. Return, or go on stepping.
  if (o.deriv_return || o.output_return || o.setup_only) return;
  divaa(tspecs, y, f, kord, divaf, divao);
}

DivaCells diva_cells() { return DivaCells{st.nte, st.ldt, st.y_dirty}; }

void diva_set_cells(const DivaCells& cells) {
  // The count is clamped to [0, nte_full], so a saved value can never name more equations than are
  // being integrated.
  st.nte = std::clamp(cells.nte, 0, st.nte_full);
  st.ldt = cells.ldt;
  st.y_dirty = cells.y_dirty;
}

void divaco(std::span<int> id, std::span<double> rd) {
  // Only as many entries are filled as each span holds; KSTEP is narrowed to int.
  if (id.size() >= 1) id[0] = st.kemax;
  if (id.size() >= 2) id[1] = static_cast<int>(st.kstep);
  if (id.size() >= 3) id[2] = st.numdt;
  if (!rd.empty()) rd[0] = st.emax;
}
