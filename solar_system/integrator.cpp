// integrator.cpp - the integrator driver over the variable-order integrator.
#include "integrator.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dates.hpp"
#include "diva.hpp"
#include "errmsg.hpp"
#include "fit_params.hpp"
#include "force_model.hpp"
#include "header.hpp"
#include "textfmt.hpp"
#include "units.hpp"

namespace {

// State shared by every entry point; intfin sets steps to -1, which require_active treats as no
// integration under way.
IntegratorState s;

// Option list of the integrator: TFINAL a stop point, output at every step
// end, TSPECS(5) an output point (trajectory file), error control groups from
// KORD(67) with tolerances from F(1009), second-order equations, variational
// groups corrected after the orbit (KORD(70)), order control by groups
// (KORD(72)), returns for derivatives and output.
constexpr int kOptions[] = {3, 1, 4, 1, 5, 5, 16, 67, 1009, 17, 2, 18, 70, 19, 72, 14, 13, 0, 0};
// KORD(67..74); the entries 0 below become 3n at each start.
constexpr int kKord67[8] = {3, 21, 0, 3, 0, -1, 3, 0};

constexpr int kUnit10 = 10;
constexpr const char* kFile10Name = "fort.10";

void write_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

// "   " and the three coordinates of column 1 in 1PE23.15.
void write_coordinates() {
  std::string line = "   ";
  // Column 1 is stored interleaved: position j at y[2j], its velocity at y[2j+1].
  for (int i = 0; i < 3; ++i) line += put_exp(23, 15, s.y[2 * i], 0, 1);
  write_line(line);
}

// One unformatted sequential record: length marker, the bytes, length marker.
void f10_record(const unsigned char* bytes, std::uint32_t len) {
  // Each record carries its 4-byte length before and after the bytes, in native byte order.
  std::fwrite(&len, 4, 1, s.f10);
  std::fwrite(bytes, 1, len, s.f10);
  std::fwrite(&len, 4, 1, s.f10);
}

void f10_ints(const std::int32_t* v, int count) {
  f10_record(reinterpret_cast<const unsigned char*>(v), static_cast<std::uint32_t>(4 * count));
}

// Data record: 6n + 1, the time as JED, the integrator's values of every column.
void f10_data() {
  // Sized for the largest column count; only 12 + 48n bytes are written.
  unsigned char buf[4 + 8 + 8 * 6 * kIntMaxColumns];
  const std::int32_t count = 6 * s.n + 1;
  const double jed = s.base + s.tspecs[0];
  std::memcpy(buf, &count, 4);
  std::memcpy(buf + 4, &jed, 8);
  // The integrator's interleaved layout is written as it stands, six values per column.
  std::memcpy(buf + 12, s.y, static_cast<std::size_t>(8 * 6 * s.n));
  f10_record(buf, static_cast<std::uint32_t>(12 + 8 * 6 * s.n));
}

void f10_close() {
  if (s.f10 == nullptr) return;
  std::fclose(s.f10);
  s.f10 = nullptr;
  unit_disconnect(kUnit10);
}

// Progress line: JED F12.3, 17 blanks, H F10.5, the calendar date of the
// JED over columns 15 to 29.
void progress_line() {
  const double jed = s.base + s.tspecs[0];
  std::string line = put_fixed(12, 3, jed) + std::string(17, ' ') + put_fixed(10, 5, s.tspecs[1]);
  // The date replaces 0-based positions 14 to 28, inside the 17 blanks after the 12-character JED,
  // leaving two blanks before it.
  line.replace(14, 15, jdcds(jed, 15));
  prgdsp(line);
}

void require_active(const char* tag) {
  // Every entry but intini calls this, so an integration must be started before it is stepped,
  // interpolated or finished.
  if (s.steps < 0) errabt(tag, "INTINI not called first");
}

}  // namespace

const IntegratorState& integrator_state() { return s; }

void integrator_reset() {
  f10_close();
  s = IntegratorState{};
}

// Heading cut to 80 characters.
void intdhd(std::string_view text) { s.heading = std::string(text.substr(0, 80)); }
void inttol(const std::array<double, 3>& tol) { s.tol = tol; }
void intf10(double cstep, const std::array<double, 2>& tspan) {
  s.cstep = cstep;
  s.tspan = tspan;
}
void intdin(int nstep) { s.nstep = nstep; }

void intpar_driver_links(IntparLinks& links) {
  links.inttol = [](const std::array<double, 3>& tol) { inttol(tol); };
  links.intf10 = [](double cstep, const std::array<double, 2>& tspan) { intf10(cstep, tspan); };
  links.intdin = [](int nstep) { intdin(nstep); };
}

void intini(double t0, double tend, double epoch, std::span<const double> state, int n, bool file10,
            bool print, bool closeapp) {
  // The arrays hold 21 columns, and the error-control groups need 1 or 7 to 21.
  if (n != 1 && (n < 7 || n > kIntMaxColumns)) {
    char text[96];
    std::snprintf(text, sizeof text, "Number of integration columns must be 1 or 7 to 21, not %d", n);
    errabt("INTINI", text);
  }
  if (state.size() < static_cast<std::size_t>(6 * n))
    errabt("INTINI", "State array shorter than 6 values per column");
  s.n = n;
  s.nte = 3 * n;
  // Input is x, y, z, vx, vy, vz per column; the integrator holds x, vx, y, vy, z, vz.
  for (int c = 0; c < n; ++c)
    for (int j = 0; j < 3; ++j) {
      s.y[6 * c + 2 * j] = state[static_cast<std::size_t>(6 * c + j)];
      s.y[6 * c + 2 * j + 1] = state[static_cast<std::size_t>(6 * c + 3 + j)];
    }
  // Impulsive velocity change at the start of a forward integration from DVT.
  const FitParams& fp = fit_params();
  const ImpulseSettings& dv = impulse_settings();
  const ParCode dvc[3] = {ParCode::DVX, ParCode::DVY, ParCode::DVZ};
  const double dvv[3] = {dv.dvx, dv.dvy, dv.dvz};
  const bool any_dv = fp[dvc[0]].in_fit || fp[dvc[1]].in_fit || fp[dvc[2]].in_fit;
  // The impulse applies only when the run starts exactly at DVT and goes forward.
  if (any_dv && t0 == dv.dvt && t0 < tend) {
    for (int i = 0; i < 3; ++i) {
      const ParRecord& r = fp[dvc[i]];
      if (!r.in_fit) continue;
      s.y[2 * i + 1] += dvv[i];
      // The column assigned to that parameter gets a unit velocity derivative for its component.
      if (n > 1 && r.column >= 2 && r.column <= n) s.y[6 * (r.column - 1) + 2 * i + 1] = 1.0;
    }
  }
  s.tspecs[0] = t0;
  if (tend - t0 == 0) errabt("INTINI", "T=TEND");
  // Only the sign of tend - t0 is used: +1 or -1 becomes the first step and the direction of the
  // far points.
  const double h = tend - t0 < 0 ? -1.0 : 1.0;
  s.tspecs[1] = h;
  s.tspecs[2] = h * 1e10;
  s.tspecs[3] = tend;
  // The output point starts far ahead, so no file-10 record is written unless a span sets it
  // below.
  s.tspecs[4] = s.tspecs[2];
  // Tolerances go into F(1009..1011) counted from 1, the slots named by option 1009.
  s.f[1008] = s.tol[0];
  s.f[1009] = s.tol[1];
  s.f[1010] = s.tol[2];
  // Reversed extremes, so the first recorded step sets both.
  s.hmax = -1e30;
  s.hmin = 1e30;
  s.tmax = s.tmin = t0;
  s.base = epoch;
  s.derivs = 0;
  derivs_ini(s.base, n, h > 0);
  if (closeapp && derivs_hooks().casrch == nullptr)
    errabt("INTINI", "Close-approach search not available.");
  f10_close();
  s.file10 = file10;
  if (file10) {
    if (s.cstep == 0) errabt("INTINI", "File 10 step size = 0");
    if (s.tspan[0] == 0 || s.tspan[1] == 0) errabt("INTINI", "Invalid file 10 time span");
    // Work on copies: the saved spacing and span stay as given.
    double cstep = std::fabs(s.cstep);
    if (h < 0) cstep = -cstep;
    double span[2] = {s.tspan[0], s.tspan[1]};
    // The span is ordered along the signed spacing; with h = -1, cstep 0.5 becomes -0.5 and {100,
    // 200} becomes {200, 100}.
    if ((span[1] - span[0]) * cstep < 0) std::swap(span[0], span[1]);
    s.cstep_run = cstep;
    s.tspan_end = span[1] - s.base;
    // Only a span not wholly behind t0 schedules output: from t0 = 250, end 100 gives (100 -
    // 250)·(-0.5) = 75 >= 0, and the first point is 200.
    if ((s.tspan_end - t0) * cstep >= 0) {
      double next = span[0] - s.base;
      // A span start already passed begins output at t0 itself.
      if ((next - t0) * h < 0) next = t0;
      s.tspecs[4] = next;
    }
    s.f10 = std::fopen(kFile10Name, "wb");
    if (s.f10 == nullptr) errabt("INTINI", "Cannot open file 10");
    unit_connect(kUnit10, kFile10Name, s.f10);
    const std::int32_t head[5] = {12 * n + 3, 2, 0, 106, 0};
    f10_ints(head, 5);
    s.records = 0;
  }
  // KORD(67..74) counted from 1; zero entries become 3n equations.
  for (int i = 0; i < 8; ++i) s.kord[66 + i] = kKord67[i] == 0 ? s.nte : kKord67[i];
  // kord[0] = 0 tells diva this is a fresh start.
  s.kord[0] = 0;
  diva(std::span<double>(s.tspecs, 5), std::span<double>(s.y, kIntY), std::span<double>(s.f, kIntF),
       std::span<int>(s.kord, kIntKord), s.nte, nullptr, nullptr, kOptions);
  s.print = print;
  if (print) {
    write_line("0Initial coordinates to integrator at T=" + put_fixed(14, 5, s.base + t0));
    write_coordinates();
  }
  s.steps = 0;
  s.closeapp = closeapp;
  if (s.nstep > 0) {
    // A heading starting with '^' skips prgini.
    if (s.heading.empty() || s.heading[0] != '^') prgini(s.heading);
    // Countdown 1 makes the first step print a progress line.
    s.countdown = 1;
  }
}

void intgrt(double tout, bool single, double& t_out, double state_out[6], int& found) {
  require_active("INTGRT");
  found = 0;
  const std::span<double> ts(s.tspecs, 5), y(s.y, kIntY), f(s.f, kIntF);
  const std::span<int> kord(s.kord, kIntKord);
  for (;;) {
    divaa(ts, y, f, kord, nullptr, nullptr);
    // kord[1] == 0 is a request for derivatives at the integrator's current point.
    if (s.kord[1] == 0) {
      derivs_f(ts, y, f, kord);
      ++s.derivs;
      continue;
    }
    if (s.kord[1] < 0) continue;  // a diagnostic: the integrator goes on as it allows
    // kord[0] == 5 marks the output point TSPECS(5): a record is written and the point moves one
    // spacing on, or far away once past the span end.
    if (s.kord[0] == 5) {
      if (s.file10 && s.f10 != nullptr) {
        f10_data();
        ++s.records;
        s.tspecs[4] += s.cstep_run;
        if ((s.tspecs[4] - s.tspan_end) * s.cstep_run > 0) s.tspecs[4] = s.tspecs[2];
      }
      continue;
    }
    if (s.kord[0] != 3 && s.kord[0] != 4) continue;  // the initial point
    ++s.steps;
    // The first 15 steps are left out of the step-size extremes.
    if (s.steps > 15) {
      const double ah = std::fabs(s.tspecs[1]);
      if (ah < s.hmin) {
        s.hmin = ah;
        s.tmin = s.tspecs[0];
      }
      if (ah > s.hmax) {
        s.hmax = ah;
        s.tmax = s.tspecs[0];
      }
    }
    if (s.nstep > 0 && --s.countdown <= 0) {
      progress_line();
      s.countdown = s.nstep;
    }
    if (s.closeapp) derivs_hooks().casrch(found);
    // Stop after one step when single, on a close approach, or once t has reached tout in the
    // step's direction: with h > 0, when t >= tout.
    if (single || found != 0 || (tout - s.tspecs[0]) * s.tspecs[1] <= 0) break;
  }
  t_out = s.tspecs[0];
  for (int i = 0; i < 3; ++i) {
    state_out[i] = s.y[2 * i];
    state_out[3 + i] = s.y[2 * i + 1];
  }
}

void intint(double t, int m, std::span<double> state) {
  require_active("INTINT");
  if (m < 1 || m > s.n) {
    char text[96];
    std::snprintf(text, sizeof text, "Columns asked for must be 1 to %d, not %d", s.n, m);
    errabt("INTINT", text);
  }
  if (state.size() < static_cast<std::size_t>(6 * m))
    errabt("INTINT", "State array shorter than 6 values per column");
  // Keep what the interpolation overwrites; the integrator's tables are
  // left consistent by divain itself.
  double ysave[6 * kIntMaxColumns], fsave[3 * kIntMaxColumns];
  // divain overwrites the first 6n y values and 3n f values and the time, so they are saved and
  // put back afterwards.
  const std::size_t ny = static_cast<std::size_t>(6 * s.n), nf = static_cast<std::size_t>(3 * s.n);
  std::memcpy(ysave, s.y, ny * sizeof(double));
  std::memcpy(fsave, s.f, nf * sizeof(double));
  const double tsave = s.tspecs[0];
  s.tspecs[0] = t;
  divain(std::span<double>(s.tspecs, 5), std::span<double>(s.y, kIntY), std::span<double>(s.f, kIntF),
         std::span<const int>(s.kord, kIntKord), 3 * m);
  for (int c = 0; c < m; ++c)
    for (int j = 0; j < 3; ++j) {
      state[static_cast<std::size_t>(6 * c + j)] = s.y[6 * c + 2 * j];
      state[static_cast<std::size_t>(6 * c + 3 + j)] = s.y[6 * c + 2 * j + 1];
    }
  std::memcpy(s.y, ysave, ny * sizeof(double));
  std::memcpy(s.f, fsave, nf * sizeof(double));
  s.tspecs[0] = tsave;
}

void intfin() {
  require_active("INTFIN");
  if (s.file10 && s.f10 != nullptr) {
    // End record: count 1 and a zero time, in the layout of a data record.
    unsigned char end[12];
    const std::int32_t one = 1;
    const double zero = 0.0;
    std::memcpy(end, &one, 4);
    std::memcpy(end + 4, &zero, 8);
    f10_record(end, 12);
    const std::int32_t trailer[5] = {5, 5, 0, 0, 0};
    f10_ints(trailer, 5);
    f10_close();
  }
  if (s.print) {
    if (s.file10) {
      write_line("0Final coordinates from integrator at T=" + put_fixed(14, 5, s.base + s.tspecs[0]));
      write_coordinates();
    }
    write_line("0Number of integration steps:" + put_int(8, s.steps));
    if (s.steps > 15) {
      write_line(" Max step size:" + put_fixed(12, 6, s.hmax) + "  at time" + put_fixed(15, 5, s.base + s.tmax));
      write_line(" Min step size:" + put_fixed(12, 6, s.hmin) + "  at time" + put_fixed(15, 5, s.base + s.tmin));
    }
    if (s.file10) write_line(" Number of records in file 10:" + put_int(8, s.records));
  }
  // Marks the integration finished; later calls abort until intini runs again.
  s.steps = -1;
}

void intssz(double& h) { h = s.tspecs[1]; }

void intsta(int& steps, int& records) {
  steps = static_cast<int>(s.steps);
  records = static_cast<int>(s.records);
}
