// program.cpp - start and end of tarniv.
#include "program.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <iostream>
#include <new>
#include <utility>

#include "kvrde.hpp"
#include "objloop.hpp"
#include "obs_details.hpp"
#include "orb_buffer.hpp"
#include "runfiles.hpp"
#include "textfmt.hpp"

namespace tarniv {

namespace {

constexpr std::size_t kMaxArgChars = 255;    // characters kept of an argument
constexpr std::size_t kMaxRunName = 32;      // characters of the run name
constexpr std::size_t kMaxConfigKey = 16;    // characters of a configuration key
constexpr int kDe405RecordBytes = 8144;
constexpr int kDe405Unit = 50;

// Files of the run, closed at every exit.
struct RunFiles {
  RunFile log, msolution, zerosol, badh, done;
};
RunFiles files;

// The files put in place at the normal end, the done marker after them (opened with
// them, put in place last).
RunFile* const kOutFiles[] = {&files.log, &files.msolution, &files.zerosol, &files.badh};
RunFile* const kAllFiles[] = {&files.log, &files.msolution, &files.zerosol, &files.badh, &files.done};

// What the run is reading or building, for the message when memory runs out; held
// in room of its own, so that the message needs no memory.
struct MemoryStep {
  char what[512] = "starting";       // the step, unless reading observations
  bool reading = false;              // reading the observations: input and line below
  const char* input_seen = nullptr;  // the input name last copied (compared, never read)
  char input[256] = "";              // name of the observations' input
  long line = 0;                     // line being read
};
MemoryStep step;

// The message of memory that runs out, without a newline.
void memory_text(char* text, std::size_t size) {
  if (step.reading)
    std::snprintf(text, size, "Memory allocation error while reading the observations (%s line %ld).", step.input,
                  step.line);
  else
    std::snprintf(text, size, "Memory allocation error while %s.", step.what);
}

// The marker and the marked folders disappear when the process ends by a signal
// too (an unnamed temporary goes with the process); the signal then ends the
// process as it would have.
extern "C" void on_signal(int sig) {
  const int saved = errno;
  running_marker_remove();
  for (const RunFile* o : kAllFiles) runfile_remove_folder(*o);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved;
}

// The handler goes over the signals that end a run, except those ignored (a run
// under nohup goes on after a hangup; an ignored SIGXFSZ or SIGPIPE makes the
// write fail, which ends the run cleanly) or handled by whoever started the run.
void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sa.sa_mask = ending_signal_set();
  for (const int sig : kEndingSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

std::string system_error(int err) { return err != 0 ? std::string(": ") + std::strerror(err) : std::string(); }

// Drop every run file: none replaces its name.
void discard_outputs() {
  orb_buffer().badh_file = nullptr;
  for (RunFile* o : kAllFiles) runfile_discard(*o);
}

// Close every run file and put them in place, all or none, the done marker last;
// false with message at the first failure, every file then as the earlier run left
// it (the files already in place put back). A done marker written in place (a
// pipe, a device) is opened only afterwards.
bool finish_outputs(std::string& message) {
  orb_buffer().badh_file = nullptr;
  for (RunFile* o : kAllFiles) {
    if (runfile_close(*o, message) != RunFileStatus::ok) {
      discard_outputs();
      return false;
    }
  }
  if (runfiles_put_in_place(kAllFiles, message) != RunFileStatus::ok) {
    discard_outputs();
    return false;
  }
  return true;
}

// Standard output flushed: false when a write to it has failed.
bool flush_stdout() {
  errno = 0;
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

// A failed write ends the run: no output file replaces an older one, the running
// marker goes, status 1.
[[noreturn]] void write_stop(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
  discard_outputs();
  running_marker_remove();
  std::exit(1);
}

// Memory has run out: a stop that needs no memory. The orbit lines written so far
// are kept; no run file replaces the earlier run's, no temporary file or marker is
// left.
[[noreturn]] void out_of_memory() {
  char text[1024];
  memory_text(text, sizeof text);
  const bool out_ok = flush_stdout();
  const int out_err = errno;
  std::fputs(text, stderr);
  std::fputs("\n", stderr);
  if (!out_ok) {
    std::fputs("Cannot write standard output: ", stderr);
    std::fputs(std::strerror(out_err != 0 ? out_err : EIO), stderr);
    std::fputs("\n", stderr);
  }
  discard_outputs();
  running_marker_remove();
  std::fflush(stderr);
  std::exit(1);
}

std::terminate_handler previous_terminate = nullptr;

// std::terminate: for want of memory (an allocation that failed where no exception
// may pass, or the exception itself not made) the stop above; otherwise the run's
// files are cleaned up and the default ending follows.
[[noreturn]] void on_terminate() {
  bool memory = true;
  if (const std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
    } catch (...) {
      memory = false;
    }
  }
  if (memory) out_of_memory();
  discard_outputs();
  running_marker_remove();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

bool file_exists(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// First word of a free-format value (blanks or commas separate).
std::string first_word(const std::string& v) {
  const std::size_t b = v.find_first_not_of(" ,");
  if (b == std::string::npos) return "";
  const std::size_t e = v.find_first_of(" ,", b);
  return v.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

bool read_real(const std::string& value, double& x) {
  std::string w = first_word(value);
  for (char& c : w)
    if (c == 'd' || c == 'D') c = 'e';
  if (w.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(w.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  x = v;
  return true;
}

bool read_int(const std::string& value, int& x) {
  const std::string w = first_word(value);
  if (w.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(w.c_str(), &end, 10);
  if (*end != '\0' || v > 2147483647L || v < -2147483647L) return false;
  x = static_cast<int>(v);
  return true;
}

std::string run_file(const char* prefix) {
  const ObsDetails& od = obs_details();
  return std::string(prefix) + od.runname.substr(0, static_cast<std::size_t>(od.runname_len));
}

// Refuse an output that is one of the inputs.
void refuse_input(const std::string& path) {
  if (const InputId* in = runfiles_input_at(path)) tarniv_stop(same_as_input_message(path, *in), 1);
}

// The per-run files by prefix, and whether the flags read so far make the run write
// each.
struct RunFileUse {
  const char* prefix;
  bool written;
};
std::array<RunFileUse, 6> run_files_used(const StartOptions& opts) {
  const ObsDetails& od = obs_details();
  const OrbBuffer& ob = orb_buffer();
  const bool statfiles = od.statfiles != "  ";
  return {{{"running.", opts.running},
           {"LogFile.", od.logfiles},
           {"MSolution.", statfiles && od.statfiles[1] == 'm'},
           {"ZeroSol.", statfiles && od.statfiles[0] == 'z'},
           {"BadH.", ob.bad_h},
           {"done.", opts.done}}};
}

// Standard output that is a regular file must be none of the run's inputs and none
// of the files the run writes (by another name too): checked before its first byte,
// so that a refused run changes none of them.
void check_standard_output(const StartOptions& opts) {
  struct stat out {};
  if (::fstat(1, &out) != 0 || !S_ISREG(out.st_mode)) return;
  const auto same = [&](const struct stat& st) { return st.st_dev == out.st_dev && st.st_ino == out.st_ino; };
  const auto refuse_input_file = [](const std::string& name) {
    tarniv_stop("Standard output is the input " + name + " (the same file): an input is never overwritten", 1);
  };
  struct stat st {};
  if (::fstat(0, &st) == 0 && same(st)) refuse_input_file("standard input");
  const std::string defile(rtrim(opts.defile));
  if (!defile.empty() && ::stat(defile.c_str(), &st) == 0 && same(st)) refuse_input_file(defile);
  const std::string config(rtrim(opts.configfile));
  if (opts.config && ::stat(config.c_str(), &st) == 0 && same(st)) refuse_input_file(config);
  // The help file is an input whenever one is named, with -help or without.
  const std::string help(rtrim(opts.helpfile));
  if (!help.empty() && ::stat(help.c_str(), &st) == 0 && same(st)) refuse_input_file(help);
  // The run file would replace the orbit lines, or the orbit lines the file.
  for (const RunFileUse& f : run_files_used(opts)) {
    const std::string name = run_file(f.prefix);
    if (f.written && ::stat(name.c_str(), &st) == 0 && same(st))
      tarniv_stop("Standard output is the run file " + name +
                      " (the same file): the run would write over its own output", 1);
  }
}

// Check the run file o of name path before anything is written.
void prepare_output(RunFile& o, const std::string& path) {
  std::string message;
  if (runfile_prepare(o, path, message) != RunFileStatus::ok) tarniv_stop(message, 1);
}

// Start writing the prepared run file o.
void open_output(RunFile& o) {
  std::string message;
  if (runfile_open(o, message) != RunFileStatus::ok) tarniv_stop(message, 1);
}

}  // namespace

void memory_step(const char* what, const char* name) {
  step.reading = false;
  if (name != nullptr)
    std::snprintf(step.what, sizeof step.what, "%s %s", what, name);
  else
    std::snprintf(step.what, sizeof step.what, "%s", what);
}

void memory_step_line(const char* input, long line) {
  // Called for every line: the name is copied only when it changes.
  if (input != step.input_seen) {
    std::snprintf(step.input, sizeof step.input, "%s", input);
    step.input_seen = input;
  }
  step.reading = true;
  step.line = line;
}

void memory_step_object(const char* des, const char* input, long first, long last) {
  step.reading = false;
  std::snprintf(step.what, sizeof step.what, "examining the object %s (%s lines %ld to %ld)", des, input, first, last);
}

void tarniv_stop(const std::string& message, int status) {
  const bool out_ok = flush_stdout();
  const int out_err = errno;
  std::fputs((message + "\n").c_str(), stderr);
  if (!out_ok) {
    std::fputs(("Cannot write standard output" + system_error(out_err) + "\n").c_str(), stderr);
    status = 1;
  }
  // A run that stops replaces none of its files: the earlier run's stay as they were.
  discard_outputs();
  running_marker_remove();
  if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0) status = status == 0 ? 1 : status;
  std::exit(status);
}

bool parse_flags(const std::vector<std::string>& args, StartOptions& opts) {
  ObsDetails& od = obs_details();
  OrbBuffer& ob = orb_buffer();
  for (std::size_t k = 0; k < args.size(); ++k) {
    opts.stopped = k;
    std::string arg = args[k];
    if (arg.size() > kMaxArgChars) arg.resize(kMaxArgChars);
    const std::size_t eq = arg.find('=');
    const std::string key(rtrim(eq == std::string::npos ? arg : arg.substr(0, eq + 1)));
    const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    const auto found =
        std::find_if(std::begin(kFlagKeys), std::end(kFlagKeys), [&key](const FlagKey& f) { return f.key == key; });
    if (found == std::end(kFlagKeys)) {
      opts.unrecognized = key;
      return false;
    }
    switch (found->flag) {
      case Flag::badh_value:
        ob.bad_h = true;
        read_real(value, od.max_dh_v);
        if (!(od.max_dh_v > 0.0)) od.max_dh_v = 0.6;
        break;
      case Flag::badh:
        ob.bad_h = true;
        break;
      case Flag::config:
        opts.configfile = value;
        opts.config = !rtrim(value).empty();
        break;
      case Flag::running:
        opts.running = true;
        break;
      case Flag::oneobject:
      case Flag::oneobj:
        opts.oneobject = true;
        break;
      case Flag::done:
        opts.done = true;
        break;
      case Flag::defile:
        opts.defile = value;
        break;
      case Flag::helpfile:
        opts.helpfile = value;
        break;
      case Flag::help:
        opts.help = true;
        break;
      case Flag::debug:
        od.debug = true;
        od.logfiles = true;
        od.statfiles = "zm";
        break;
      case Flag::quitnum:
        if (!read_int(value, od.quitafter)) od.quitafter = 2000000000;
        if (od.quitafter < 1) od.quitafter = 1;
        break;
      case Flag::startpass:
        if (!read_int(value, od.startpass)) od.startpass = 1;
        if (od.startpass >= 5) od.startpass = 4;
        if (od.startpass < 2) od.startpass = 1;
        break;
      case Flag::quitpass:
        if (!read_int(value, od.quitafterpass) || od.quitafterpass < 1 || od.quitafterpass >= 5)
          od.quitafterpass = 9;
        break;
      case Flag::runname: {
        // Every per-run file is named by the run name: a cut name would make another
        // run's files, so a longer name is refused.
        const std::string name(rtrim(value));
        if (name.size() > kMaxRunName) {
          opts.refused = "Run name too long: -runname=" + printable(name) + " has " + std::to_string(name.size()) +
                         " characters, at most " + std::to_string(kMaxRunName) +
                         " are allowed (it names the per-run files)";
          return false;
        }
        od.runname = value.substr(0, kMaxRunName);
        od.runname_len = static_cast<int>(name.size());
        break;
      }
      case Flag::all:
        ob.out_all = true;
        break;
      case Flag::oformat:
        ob.output_format = (value == "RAW" || value == "raw") ? 1 : 2;
        break;
      case Flag::strict:
        ob.out_strict = true;
        break;
      case Flag::onesol:
        ob.out_onesol = true;
        break;
      case Flag::logfile:
        od.logfiles = true;
        break;
      case Flag::statfiles_value:
        if (arg.find("zero") != std::string::npos) od.statfiles[0] = 'z';
        if (arg.find("mult") != std::string::npos) od.statfiles[1] = 'm';
        break;
      case Flag::statfiles:
        od.statfiles = "zm";
        break;
      case Flag::nocalc:
        od.nocalc = true;
        od.logfiles = true;
        break;
      case Flag::version:
        opts.version = true;
        return false;
    }
  }
  // Every candidate written: no multiple-solution file.
  if (ob.out_all) od.statfiles[1] = ' ';
  return true;
}

bool read_config(StartOptions& opts, std::string& message, std::vector<std::string>& notes) {
  ObsDetails& od = obs_details();
  notes.clear();
  const std::string name(rtrim(opts.configfile));
  if (!file_exists(name)) {
    message = "Specified configuration does not exist!";
    return false;
  }
  std::ifstream in(name);
  if (!in) {
    message = "Specified configuration cannot be read: " + name;
    return false;
  }
  struct RealKey {
    std::string_view key;
    double* target;
    double fallback;
  };
  const auto key_of = [](ConfigKey k) {
    return std::find_if(std::begin(kConfigKeys), std::end(kConfigKeys), [k](const ConfigKeyName& n) {
             return n.which == k;
           })->key;
  };
  const RealKey reals[] = {{key_of(ConfigKey::maxdhv), &od.max_dh_v, 0.6},
                           {key_of(ConfigKey::maxrms), &od.max_rms, 0.2},
                           {key_of(ConfigKey::maxmvrms), &od.max_mv_res, 0.2},
                           {key_of(ConfigKey::supprms), &od.pref_rms, 0.1},
                           {key_of(ConfigKey::unusualrms), &od.des_rms, 0.08},
                           {key_of(ConfigKey::maxtnomotion), &od.max_tno_motion, 0.12}};
  // The known keys, as a note names them.
  std::string known_keys;
  for (const ConfigKeyName& k : kConfigKeys) known_keys += (known_keys.empty() ? "" : ", ") + std::string(k.key);
  // Every line that sets nothing is named, with its number and why.
  std::vector<std::pair<int, std::string>> unused;
  const auto note = [&](int number, const std::string& text, const std::string& why) {
    unused.emplace_back(number, "Configuration file " + name + " line " + std::to_string(number) + ": \"" +
                                    printable(text) + "\" " + why);
  };
  struct Setting {
    std::string key;  // upper case
    int number;       // line that set it
    std::string text;
  };
  std::vector<Setting> set;  // the line that gave each key its value
  std::string refused;       // the first value that is not a number
  int ended = 0;             // the line without "=" that ended the reading
  std::string ended_text;
  bool read_after = false;   // a line after it that would have been read (not blank, not a comment)
  std::string line;
  int number = 0;
  bool cut = false;
  // Lines are read whole: a cut line could change a value or a file name.
  while (read_input_line(in, std::string::npos, line, cut) == LineRead::line) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '!') continue;
    if (ended > 0) {
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      read_after = true;
      note(number, line, "not read: the reading ended at line " + std::to_string(ended));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      // The rule of the file: the lines after it are not read.
      ended = number;
      ended_text = line;
      continue;
    }
    const std::string value = line.substr(eq + 1);
    if (rtrim(value).empty()) {
      note(number, line, "not used: no value after \"=\"");
      continue;
    }
    std::string key = line.substr(0, std::min(eq, kMaxConfigKey));
    ucs(key);
    key = std::string(rtrim(key));
    bool known = false;
    bool not_number = false;
    for (const RealKey& r : reals) {
      if (key != r.key) continue;
      known = true;
      double v = 0.0;
      if (!read_real(value, v)) {
        not_number = true;
        continue;
      }
      *r.target = v > 0.0 ? v : r.fallback;
    }
    if (not_number) {
      // The run stops at the first; the reading goes on, so that every file the
      // configuration names is known before anything is written.
      if (refused.empty())
        refused = "Configuration file " + name + " line " + std::to_string(number) + ": \"" +
                  std::string(rtrim(value)) + "\" is not a number";
      continue;
    }
    if (key == key_of(ConfigKey::defile)) {
      known = true;
      opts.defile = value;
    }
    if (key == key_of(ConfigKey::helpfile)) {
      known = true;
      opts.helpfile = value;
    }
    if (!known) {
      note(number, line,
           "not used: unknown key \"" + printable(line.substr(0, eq)) +
               "\" (known: " + known_keys +
               (line[0] == ' ' || line[0] == '\t' ? "; a blank before a key is part of it)" : ")"));
      continue;
    }
    const auto earlier = std::find_if(set.begin(), set.end(), [&](const Setting& x) { return x.key == key; });
    if (earlier != set.end()) {
      note(earlier->number, earlier->text, "not used: line " + std::to_string(number) + " sets " + key + " again");
      set.erase(earlier);
    }
    set.push_back({key, number, line});
  }
  if (!refused.empty()) {
    message = refused;
    return false;
  }
  // A line without "=" at the end, followed by blank lines and comments only, loses
  // nothing when it is blank.
  if (ended > 0 && (read_after || ended_text.find_first_not_of(" \t") != std::string::npos))
    note(ended, ended_text, "has no \"=\": it ends the reading of the file, the lines after it are not read");
  std::stable_sort(unused.begin(), unused.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& u : unused) notes.push_back(std::move(u.second));
  return true;
}

int tarniv_main(int argc, char** argv) try {
  const std::clock_t cpu_start = std::clock();
  previous_terminate = std::set_terminate(on_terminate);
  ObsDetails& od = obs_details();
  OrbBuffer& ob = orb_buffer();
  StartOptions opts;
  if (const char* v = std::getenv("TARNIV_DATA")) opts.defile = v;
  if (const char* v = std::getenv("TARNIV_HELP")) opts.helpfile = v;

  memory_step("reading the arguments");
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!parse_flags(args, opts)) {
    if (opts.version) tarniv_stop(kVersionText, 0);
    if (!opts.refused.empty()) tarniv_stop(opts.refused, 1);
    // The line goes to standard output, which must be none of the files the whole
    // command line names: the arguments after this one are read for them too (the
    // run stops anyway; what else they set does not matter).
    StartOptions named = opts;
    for (std::size_t k = opts.stopped + 1; k < args.size(); ++k) {
      StartOptions one = named;
      if (parse_flags({args[k]}, one)) named = one;
    }
    // The configuration file names inputs too (DEFILE, HELPFILE): it is read for
    // them before the check, quietly and to its end (its notes, a value that is not
    // a number, or a file that cannot be read change nothing of this stop).
    if (named.config) {
      memory_step("reading the configuration file", std::string(rtrim(named.configfile)).c_str());
      std::string unused_message;
      std::vector<std::string> unused_notes;
      read_config(named, unused_message, unused_notes);
    }
    check_standard_output(named);
    std::fputs(free_line({"Unrecognized flag ", opts.unrecognized}).c_str(), stdout);
    tarniv_stop("Quitting", 1);
  }
  if (opts.config) {
    memory_step("reading the configuration file", std::string(rtrim(opts.configfile)).c_str());
    std::string message;
    std::vector<std::string> notes;
    const bool read = read_config(opts, message, notes);
    for (const std::string& n : notes) std::fputs((n + "\n").c_str(), stderr);
    if (!read) tarniv_stop(message, 1);
  }
  check_standard_output(opts);
  if (od.debug) {
    std::fputs(free_line({od.debug, od.quitafterpass, ob.out_all, ob.out_strict, ob.out_onesol, od.logfiles,
                          od.statfiles, opts.help, " [",
                          od.runname.substr(0, static_cast<std::size_t>(od.runname_len)), "]", opts.oneobject})
                   .c_str(),
               stdout);
  }
  if (opts.help) {
    memory_step("copying the help file");
    int err = 0;
    if (help_file(opts.helpfile, stdout, &err)) tarniv_stop("Quitting...", 0);
    // No help to give is an error stop, like any other missing file.
    const std::string name(rtrim(opts.helpfile));
    if (name.empty()) tarniv_stop("Quitting...\nNo help file named (TARNIV_HELP, -helpfile= or HELPFILE)", 1);
    tarniv_stop("Quitting...\nHelp file " + printable(name) + " cannot be read" + system_error(err), 1);
  }
  od.quitafterpass = std::max(od.quitafterpass, od.startpass);
  if (ob.out_all && ob.out_onesol) tarniv_stop("Quitting - Contradictory flags: -all -onesol", 1);
  const std::string defile(rtrim(opts.defile));
  if (defile.empty()) tarniv_stop("Environment variable TARNIV_DATA (pointer to DE405 file) not set!", 1);
  if (!file_exists(defile))
    tarniv_stop("Pointer to DE405 file (TARNIV_DATA or -defile) points to non-existant file!", 1);

  // Inputs, by device and inode: no file the run writes may be one of them.
  memory_step("checking the run files");
  struct stat st {};
  if (::fstat(0, &st) == 0) runfiles_note_input("standard input", st);
  if (::stat(defile.c_str(), &st) == 0) runfiles_note_input(defile, st);
  if (opts.config && ::stat(std::string(rtrim(opts.configfile)).c_str(), &st) == 0)
    runfiles_note_input(std::string(rtrim(opts.configfile)), st);
  for (const RunFileUse& f : run_files_used(opts))
    if (f.written) refuse_input(run_file(f.prefix));

  // The running marker is this run's own: while another run's exists, no file of
  // the name is touched. Made after the handlers, so that a signal removes it.
  install_signal_handlers();
  const bool statfiles = od.statfiles != "  ";
  const bool writes_run_files = opts.done || od.logfiles || statfiles || ob.bad_h;
  const std::string running = run_file("running.");
  if (opts.running || writes_run_files) {
    // What a run of the name ended by SIGKILL left is removed, and said so; a live
    // run's marker refuses this run.
    std::string message, note;
    if (opts.running) {
      const RunFileStatus made = running_marker_create(running, message, note);
      if (!note.empty()) std::fputs((note + "\n").c_str(), stderr);
      if (made != RunFileStatus::ok) tarniv_stop(message, 1);
      std::atexit(running_marker_remove);
    } else {
      const MarkerFound found = running_marker_clear(running, note);
      if (!note.empty()) std::fputs((note + "\n").c_str(), stderr);
      if (found == MarkerFound::kept) tarniv_stop(marker_exists_message(running), 1);
    }
    std::vector<std::string> notes;
    runfiles_clear_leftovers({run_file("LogFile."), run_file("MSolution."), run_file("ZeroSol."), run_file("BadH."),
                              run_file("done.")},
                             notes);
    for (const std::string& n : notes) std::fputs((n + "\n").c_str(), stderr);
  }

  // Every file the run will write is checked before any is touched.
  if (od.logfiles) prepare_output(files.log, run_file("LogFile."));
  if (statfiles && od.statfiles[1] == 'm') prepare_output(files.msolution, run_file("MSolution."));
  if (statfiles && od.statfiles[0] == 'z') prepare_output(files.zerosol, run_file("ZeroSol."));
  if (ob.bad_h) prepare_output(files.badh, run_file("BadH."));
  if (opts.done) {
    prepare_output(files.done, run_file("done."));
    // An earlier run's marker must not announce this run before it has ended. Its
    // name goes, never the file a link of that name names.
    std::string message;
    if (runfile_remove_earlier(files.done, message) != RunFileStatus::ok) tarniv_stop(message, 1);
  }

  memory_step("opening the DE405 file", defile.c_str());
  int record_size = kDe405RecordBytes;
  kvrde_reset();
  if (kvrde_init(defile, record_size, kDe405Unit) != KvrdeOpen::ok) tarniv_stop(kvrde_message(), 1);

  memory_step("opening the run files");
  for (RunFile* o : kOutFiles)
    if (!o->name.empty()) open_output(*o);
  // The done marker is made with them: whatever would stop it stops the run before
  // any file is put in place. One written in place (a pipe, a device) is opened
  // only once the others are in place, so that nothing waiting on it is woken by a
  // run that stops.
  if (opts.done && !files.done.in_place) open_output(files.done);
  ob.out = stdout;
  ob.badh_file = files.badh.f;

  LoopFiles lf;
  lf.oneobject = opts.oneobject;
  lf.msolution = files.msolution.f;
  lf.zerosol = files.zerosol.f;
  lf.input_stdio = stdin;
  // A failed write is found at the object after it, not at the end of the run.
  lf.check_output = [](std::string& m) {
    if (std::ferror(stdout) != 0) {
      m = "Cannot write standard output" + system_error(errno);
      return false;
    }
    for (const RunFile* o : kOutFiles)
      if (o->f && std::ferror(o->f) != 0) {
        m = "Cannot write " + o->name + system_error(errno);
        return false;
      }
    return true;
  };
  std::string message;
  const LoopStatus st_loop = object_loop(std::cin, lf, message);
  if (st_loop == LoopStatus::write_failed) write_stop(message);
  if (st_loop != LoopStatus::ok) tarniv_stop(message, 1);

  memory_step("writing the run summary");
  const std::string dropped = short_objects_report();
  const std::string beyond = beyond_limit_report();
  if (od.logfiles && files.log.f) {
    run_summary(files.log.f, static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
    if (!dropped.empty()) std::fputs((dropped + "\n").c_str(), files.log.f);
    if (!beyond.empty()) std::fputs((beyond + "\n").c_str(), files.log.f);
  }
  if (od.conic_failures > 0)
    std::fprintf(stderr, "%ld candidates dropped because a two-body solver gave up\n", od.conic_failures);
  if (od.lines_not_observations > 1)
    std::fprintf(stderr, "%ld input lines were not observations; each was dropped with its object of fewer than %d lines\n",
                 od.lines_not_observations, kMinObjectLines);
  if (!dropped.empty()) std::fputs((dropped + "\n").c_str(), stderr);

  // Everything written and in place before the done marker is made.
  memory_step("putting the run files in place");
  if (!flush_stdout()) write_stop("Cannot write standard output" + system_error(errno));
  if (!finish_outputs(message)) write_stop(message);
  if (opts.done && files.done.in_place) {
    open_output(files.done);
    if (runfile_close(files.done, message) != RunFileStatus::ok) write_stop(message);
  }
  running_marker_remove();
  if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0) return 1;
  return 0;
} catch (const std::bad_alloc&) {
  // Everything of the run unwound and freed; the message itself takes no memory.
  out_of_memory();
}

}  // namespace tarniv
