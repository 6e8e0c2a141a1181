// estpar_mod.cpp - the list of estimated and consider parameters of the fit.
#include "estpar_mod.hpp"

#include <cctype>
#include <new>
#include <optional>
#include <span>

#include "constants_mod.hpp"
#include "errmsg.hpp"
#include "fit_params.hpp"
#include "textfmt.hpp"
#include "varlist.hpp"

namespace {

EstparState s;

constexpr double kNoSigma = -1.0;      // a-priori sigma not given
constexpr double kNoValue = -9e99;     // a-priori value not given
constexpr double kValueGiven = -1e99;  // a value above this counts as given
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr std::size_t kMessageLength = 256;

// How the a-priori input of a fixed code becomes internal units.
enum class Conv { unchanged, angle, velocity };

struct FixedCode {
  ParCode code;
  Conv conv;
};

// Fixed codes of the table, S0 excepted (it has no partial column).
constexpr std::array<FixedCode, 16> kFixed{{
    {ParCode::A1, Conv::unchanged},  {ParCode::A2, Conv::unchanged},
    {ParCode::A3, Conv::unchanged},  {ParCode::DT, Conv::unchanged},
    {ParCode::AJ1, Conv::unchanged}, {ParCode::AJ2, Conv::unchanged},
    {ParCode::ALF, Conv::angle},     {ParCode::DEL, Conv::angle},
    {ParCode::ET1, Conv::angle},     {ParCode::ET2, Conv::angle},
    {ParCode::DTH, Conv::angle},     {ParCode::LGK, Conv::unchanged},
    {ParCode::RHO, Conv::unchanged}, {ParCode::DVX, Conv::velocity},
    {ParCode::DVY, Conv::velocity},  {ParCode::DVZ, Conv::velocity},
}};

std::string blank3() { return std::string(3, ' '); }

bool is_blank(std::string_view t) { return t.find_first_not_of(' ') == std::string_view::npos; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string num(long long v) {
  std::string b(24, ' ');
  int p = 0;
  fmtint(v, b, p);
  return b.substr(0, static_cast<std::size_t>(p));
}

void set_message(std::string text) {
  if (text.size() > kMessageLength) text.resize(kMessageLength);
  s.message = std::move(text);
}

// fail - set the status and the message "estpar (N): sentence".
void fail(int& status, int code, const std::string& sentence) {
  status = code;
  set_message("estpar (" + num(code) + "): " + sentence);
}

// count_list - entries before the first blank one, upper-cased; later
// non-blank entries are passed over with a warning pair.
int count_list(std::vector<std::string>& list, std::string_view name) {
  int n = 0;
  while (n < kEstparListLength && !is_blank(list[std::size_t(n)])) {
    cucase(list[std::size_t(n)]);
    ++n;
  }
  for (int k = n; k < kEstparListLength; ++k) {
    const std::string& e = list[std::size_t(k)];
    if (is_blank(e)) continue;
    errmsg("*** WARNING: Skipping " + e + " in " + std::string(name) + " list.");
    errmsg("List entries must start with 1st element and be contiguous.");
  }
  return n;
}

// Index (from 0) of the first duplicate of entry i among entries i+1..n-1,
// for i = 0, 1, ...: the entry named in the message.
std::optional<int> first_duplicate(const std::vector<std::string>& list, int n) {
  for (int i = 0; i + 1 < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (list[std::size_t(i)] == list[std::size_t(j)]) return i;
  return std::nullopt;
}

std::optional<ParCode> fixed_code(std::string_view p) {
  for (const FixedCode& f : kFixed)
    if (kParCodeName[std::size_t(f.code)] == p) return f.code;
  return std::nullopt;
}

Conv conversion_of(ParCode c) {
  for (const FixedCode& f : kFixed)
    if (f.code == c) return f.conv;
  return Conv::unchanged;
}

// One pass over a list (EST or CON), filling table positions s0+1 .. and
// the records and mass lists. Returns false on a failure (status set).
struct Pass {
  std::string_view list_name;            // "EST" or "CON"
  const std::vector<std::string>* list;  // upper-cased codes
  int n;                                 // entries
  const std::vector<double>* sigs;       // a-priori sigmas, input units
  const std::vector<double>* vals;       // a-priori values (null: none, CON)
  int start;                             // section start s: entries go to s + 1 ..
  int col_offset;                        // column = position + col_offset
  bool estimated;                        // EST pass: planet and satellite masses refused
};

bool run_pass(const Pass& ps, int& status, int& skipped) {
  FitParams& fp = fit_params();
  const ConstantsMod& cm = constants_mod();
  const std::string L(ps.list_name);
  int e = ps.start + ps.n;  // section end: where S0 goes
  skipped = 0;
  for (int k = 1; k <= ps.n; ++k) {
    const std::string& p = (*ps.list)[std::size_t(k - 1)];
    const double g = (*ps.sigs)[std::size_t(k - 1)];
    const double v = ps.vals ? (*ps.vals)[std::size_t(k - 1)] : kNoValue;
    const int i = ps.start + k - skipped;
    const std::size_t at = std::size_t(i - 1);

    if (p == kParCodeName[std::size_t(ParCode::S0)]) {
      // S0 has no partial column: it takes the last position of the section.
      ++skipped;
      const std::size_t last = std::size_t(e - 1);
      s.estpar_name[last] = p;
      s.apr_sigs[last] = g;
      s.apr_vals[last] = v;
      ParRecord& r = fp[ParCode::S0];
      r.in_fit = true;
      r.index = e;
      --e;
      continue;
    }

    if (const auto code = fixed_code(p)) {
      double factor = 1.0;
      double sig = g;
      double val = v;
      switch (conversion_of(*code)) {
        case Conv::unchanged:
          break;
        case Conv::angle:
          // Degrees in, radians inside; a missing value stays the marker.
          factor = kRadToDeg;
          sig = g * kDegToRad;
          if (v > kValueGiven) val = v * kDegToRad;
          break;
        case Conv::velocity:
          // Input already in au/day; output in km/s.
          factor = cm.kms_per_auday;
          break;
      }
      s.estpar_name[at] = p;
      s.io_conversion[at] = factor;
      s.apr_sigs[at] = sig;
      s.apr_vals[at] = val;
      ParRecord& r = fp[*code];
      r.in_fit = true;
      r.column = i + ps.col_offset;
      r.index = i;
      r.io_conversion = factor;
      continue;
    }

    // Masses: km^3/s^2 in, au^3/day^2 inside.
    auto store_mass = [&]() {
      const double factor = 1.0 / cm.gm_km_to_au;
      s.estpar_name[at] = p;
      s.io_conversion[at] = factor;
      s.apr_sigs[at] = g / factor;
      s.apr_vals[at] = v > kValueGiven ? v / factor : v;
    };
    auto read_number = [&](std::string_view digits, int& number) -> int {
      return static_cast<int>(read_int(digits, number));
    };

    if (p[0] == 'M' && is_digit(p[1]) && is_digit(p[2])) {
      if (int(fp.sb_mass.size()) >= kMaxSbMassParams) {
        fail(status, kEstparTooManySbMasses,
             "Cannot estimate more than " + num(kMaxSbMassParams) + " small bodies. Cannot " + L +
                 " parameter " + p);
        return false;
      }
      store_mass();
      int body = 0;
      if (const int rc = read_number(std::string_view(p).substr(1, 2), body); rc != 0) {
        fail(status, kEstparSbIndexRead, "iostat=" + num(rc) + " while reading index from " + p);
        return false;
      }
      // Small bodies count from 1: M00 would name no body of the file.
      if (body < 1) {
        fail(status, kEstparNoSuchSmallBody,
             "Small body " + num(body) + " does not exist. Cannot " + L + " parameter " + p);
        return false;
      }
      fp.sb_mass.push_back({i, i + ps.col_offset, body});
      continue;
    }

    if (p[0] == 'P' && is_digit(p[1]) && is_digit(p[2])) {
      if (ps.estimated) {
        fail(status, kEstparPlanetInEst,
             "Planetary mass estimation is not supported. Cannot " + L + " parameter " + p);
        return false;
      }
      store_mass();
      int planet = 0;
      if (const int rc = read_number(std::string_view(p).substr(1, 2), planet); rc != 0) {
        fail(status, kEstparPlIndexRead, "iostat=" + num(rc) + " while reading index from " + p);
        return false;
      }
      // Planet masses are bodies 1 to 10 (Mercury ... Pluto, Moon).
      if (planet < 1 || planet > kMaxPlMassParams) {
        fail(status, kEstparNoSuchPlanet,
             "There are only " + num(kMaxPlMassParams) + " planets. Cannot " + L + " parameter " + p);
        return false;
      }
      fp.pl_mass.push_back({i, i + ps.col_offset, planet});
      continue;
    }

    if (p[0] == 'G' && p[1] == 'S' && is_digit(p[2])) {
      if (ps.estimated) {
        fail(status, kEstparGsInEst,
             "Galilean Sat. mass estimation is not supported. Cannot " + L + " parameter " + p);
        return false;
      }
      store_mass();
      int sat = 0;
      if (const int rc = read_number(std::string_view(p).substr(2, 1), sat); rc != 0) {
        fail(status, kEstparGsIndexRead, "iostat=" + num(rc) + " while reading index from " + p);
        return false;
      }
      if (sat < 1 || sat > kMaxGsMassParams) {
        fail(status, kEstparNoSuchSatellite,
             "Galilean sat " + num(sat) + " does not exist. Cannot " + L + " parameter " + p);
        return false;
      }
      fp.gs_mass.push_back({i, i + ps.col_offset, sat});
      continue;
    }

    fail(status, kEstparUnknownCode, "Cannot recognize " + L + " parameter " + p);
    return false;
  }
  return true;
}

}  // namespace

void estpar_def() {
  const std::string n = put_int(3, kEstparListLength);
  vldef("EST(" + n + "):c CON(" + n + "):c");
  vldef("APR_EST_SIGS(" + n + "):f APR_CON_SIGS(" + n + "):f");
  vldef("APR_EST_VALS(" + n + "):f");
  vldef("APR_ELE_SIGS(6):f APR_ELE_VALS(6):f");
}

void estpar(int& status) {
  FitParams& fp = fit_params();

  // 1. Start from an empty list.
  status = kEstparOk;
  set_message("estpar: No error.");
  for (ParRecord& r : fp.rec) r.in_fit = false;
  fp.sb_mass.clear();
  fp.pl_mass.clear();
  fp.gs_mass.clear();
  fp.n_est = fp.n_est_col = fp.n_est_nocol = 0;
  fp.n_con = fp.n_con_col = fp.n_con_nocol = 0;

  // 2. The lists and their a-priori arrays.
  const std::size_t len = kEstparListLength;
  std::vector<std::string> est(len, blank3()), con(len, blank3());
  std::vector<double> est_sigs(len, kNoSigma), con_sigs(len, kNoSigma), est_vals(len, kNoValue);
  const bool est_given = vlrdc("EST", est, 3);
  const bool con_given = vlrdc("CON", con, 3);
  const bool est_sigs_given = vlrdd("APR_EST_SIGS", est_sigs);
  const bool con_sigs_given = vlrdd("APR_CON_SIGS", con_sigs);
  const bool est_vals_given = vlrdd("APR_EST_VALS", est_vals);

  // 3. A-priori arrays need their list; a CON list needs its sigmas.
  if ((!est_given && (est_sigs_given || est_vals_given)) || (!con_given && con_sigs_given)) {
    fail(status, kEstparAprioriWithoutList,
         "Found a priori sigmas or values but no associated EST or CON list.");
    return;
  }
  if (con_given && !con_sigs_given) {
    fail(status, kEstparConWithoutSigmas, "Need APR_CON_SIGS to go with CON list.");
    return;
  }

  // 4. Lengths of the lists.
  if (est_given) fp.n_est = count_list(est, "EST");
  if (con_given) fp.n_con = count_list(con, "CON");

  // 5. No code twice.
  if (const auto d = first_duplicate(est, fp.n_est)) {
    fail(status, kEstparTwiceInEst, "Found " + est[std::size_t(*d)] + " twice in EST list.");
    return;
  }
  if (const auto d = first_duplicate(con, fp.n_con)) {
    fail(status, kEstparTwiceInCon, "Found " + con[std::size_t(*d)] + " twice in CON list.");
    return;
  }
  if (est_given && con_given) {
    for (int i = 0; i < fp.n_est; ++i)
      for (int j = 0; j < fp.n_con; ++j)
        if (est[std::size_t(i)] == con[std::size_t(j)]) {
          fail(status, kEstparInBothLists,
               "Found " + est[std::size_t(i)] + " in both EST and CON lists.");
          return;
        }
  }

  // 6. Every consider parameter needs a positive a-priori sigma.
  if (con_given) {
    for (int k = 0; k < fp.n_con; ++k)
      if (!(con_sigs[std::size_t(k)] > 0)) {
        fail(status, kEstparConSigmaNotPositive,
             "All CON variables must have positive APR_CON_SIGS associated with them.");
        return;
      }
  }

  // 7. The table, with its defaults.
  fp.n_par = 6 + fp.n_est + fp.n_con;
  if (s.built) {
    // The table is allocated once per run.
    fail(status, kEstparAllocation, "Memory allocation error. stat=" + num(1));
    return;
  }
  try {
    const std::size_t n = std::size_t(fp.n_par);
    s.estpar_name.assign(n, blank3());
    s.io_conversion.assign(n, 1.0);
    s.apr_sigs.assign(n, kNoSigma);
    s.apr_vals.assign(n, kNoValue);
  } catch (const std::bad_alloc&) {
    fail(status, kEstparAllocation, "Memory allocation error. stat=" + num(2));
    return;
  }
  s.built = true;

  // 8. A-priori values and sigmas of the orbital values (given entries only).
  vlrdd("APR_ELE_VALS", std::span<double>(s.apr_vals.data(), 6));
  vlrdd("APR_ELE_SIGS", std::span<double>(s.apr_sigs.data(), 6));

  // 9. The two passes.
  int skipped = 0;
  const Pass est_pass{"EST", &est, fp.n_est, &est_sigs, &est_vals, 6, 1, true};
  if (!run_pass(est_pass, status, skipped)) return;
  if (fp.n_est > 0) {
    fp.n_est_nocol = skipped;
    fp.n_est_col = fp.n_est - skipped;
  }
  const Pass con_pass{"CON", &con, fp.n_con, &con_sigs, nullptr, 6 + fp.n_est, 1 - fp.n_est_nocol,
                      false};
  if (!run_pass(con_pass, status, skipped)) return;
  if (fp.n_con > 0) {
    fp.n_con_nocol = skipped;
    fp.n_con_col = fp.n_con - skipped;
  }

  // 10. Counts.
  fp.n_par1 = fp.n_par + 1;
  fp.n_tri = fp.n_par * (fp.n_par + 1) / 2;
  fp.n_sri = fp.n_tri + fp.n_par + 1;
  fp.n_solve = 6 + fp.n_est;
  fp.n_partial = 6 + fp.n_est_col + fp.n_con_col;
  fp.n_nocol = fp.n_est_nocol + fp.n_con_nocol;
  fp.n_col = fp.n_partial + 1;
  fp.n_solve_col = fp.n_est_col + 7;

  // The integrator holds at most 21 columns: refuse a longer list here
  // rather than at the first integration.
  if (fp.n_col > kMaxIntegrationColumns) {
    fail(status, kEstparTooManyColumns,
         "The parameter list needs " + num(fp.n_col) + " integration columns; at most " +
             num(kMaxIntegrationColumns) + " fit (" + num(kMaxIntegrationColumns - 7) +
             " parameters with partial derivatives).");
    return;
  }
}

const std::string& estpar_msg() { return s.message; }

void estpar_set_orbit_names(const std::array<std::string_view, 6>& names) {
  for (std::size_t i = 0; i < 6 && i < s.estpar_name.size(); ++i) {
    std::string n(names[i].substr(0, 3));
    n.resize(3, ' ');
    s.estpar_name[i] = n;
  }
}

void estpar_dump(std::string& buffer, int& pos) {
  const FitParams& fp = fit_params();
  if (!s.built) return;
  if (fp.n_est > 0) {
    fmtstr("  EST=", buffer, pos);
    linchk(buffer, pos);
    for (int i = 7; i <= fp.n_solve; ++i) {
      fmtstr(" " + s.estpar_name[std::size_t(i - 1)], buffer, pos);
      linchk(buffer, pos);
    }
    linwrt(buffer, pos);
  }
  if (fp.n_con > 0) {
    fmtstr("  CON=", buffer, pos);
    linchk(buffer, pos);
    for (int i = fp.n_solve + 1; i <= fp.n_par; ++i) {
      fmtstr(" " + s.estpar_name[std::size_t(i - 1)], buffer, pos);
      linchk(buffer, pos);
    }
    linwrt(buffer, pos);
    fmtstr("  APR_CON_SIGS=", buffer, pos);
    linchk(buffer, pos);
    for (int i = fp.n_solve + 1; i <= fp.n_par; ++i) {
      const std::size_t at = std::size_t(i - 1);
      fmtstr(" ", buffer, pos);
      fmtdps(s.apr_sigs[at] * s.io_conversion[at], 16, buffer, pos);
      linchk(buffer, pos);
    }
    linwrt(buffer, pos);
  }
}

const EstparState& estpar_state() { return s; }

void estpar_reset() {
  s = EstparState{};
  fit_params_reset();
}
