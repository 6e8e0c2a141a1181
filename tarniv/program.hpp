// program.hpp - start and end of tarniv: command-line flags, configuration file,
// help and version, the DE405 checks, the per-run files and markers, the object
// loop and the run summary.
//
// Every stop writes its message to standard error, closes what is open, removes
// the running marker and ends the process: status 0 for -help and -version, 1 for
// every error stop (a help file that cannot be read among them). The normal end is
// status 0.
//
// The per-run files are written as runfiles.hpp says: checked before anything is
// written (never one of the inputs: standard input, the DE405 file, the
// configuration file, by device and inode; never an existing file the user may not
// write, nor another user's in a folder with the sticky bit; a symbolic link writes
// the file it names), written as unnamed temporaries
// (or in marked folders) and put in place only when the run completes. A stop puts none of them in place:
// the files of an earlier run of the name stay as they were. A run with -done
// removes the earlier run's done marker when it starts (the name: a link goes, the
// file it names stays) and makes its own only after everything else was written.
// While a running marker of the name exists, a run that would write files of that
// name is refused. A failed write to any output,
// standard output included, ends the run with a message and status 1. Standard
// output that is one of the files the run writes (by device and inode) is refused
// before anything is written.
//
// Standard output is checked before its first byte (the unrecognized-flag line,
// the -debug line, the help text, the orbit lines): a regular file that is one of
// the run's inputs (standard input, the DE405 file, the configuration file, the
// help file whenever one is named, with -help or without; named by the flags, the
// environment or the configuration file, which is read to its end before the
// unrecognized-flag line too, past a value that is not a number) or one of the run
// files the flags ask for refuses the run with nothing written.
// Only the files the run writes are outputs: a run file the run does not write
// may be an input.
//
// The signals of kEndingSignals (runfiles.hpp) end the run with the running marker
// and the marked folders removed (an unnamed temporary goes with the process), and
// then by the signal itself; a signal ignored when the program starts (nohup, a
// background job) stays ignored. A run ended by SIGKILL leaves its running marker
// (and marked folders); a later run that writes files of the name removes them
// when their run has ended, and says so on standard error (runfiles.hpp). Nothing
// else is removed: a file that merely has a temporary's name stays.
//
// Memory that runs out ends the run like a stop: the message names what was being
// read or built, the orbit lines written so far are kept, the earlier run's files
// stay as they were, no temporary file or marker is left, and the status is 1.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarniv {

inline constexpr const char* kVersionText = "tarniv Version 17.5 (Compiled 2008 Oct. 17, QX)";

// The flags, each with the key an argument's key must equal; a key ending in "="
// takes the rest of the argument as its value. parse_flags accepts these and
// nothing else; the help file names each.
enum class Flag : int {
  badh_value, badh, config, running, oneobject, oneobj, done, defile, helpfile, help, debug, quitnum,
  startpass, quitpass, runname, all, oformat, strict, onesol, logfile, statfiles_value, statfiles, nocalc,
  version
};
struct FlagKey {
  std::string_view key;
  Flag flag;
};
inline constexpr FlagKey kFlagKeys[] = {
    {"-badh=", Flag::badh_value},       {"-badh", Flag::badh},           {"-config=", Flag::config},
    {"-running", Flag::running},        {"-oneobject", Flag::oneobject}, {"-oneobj", Flag::oneobj},
    {"-done", Flag::done},              {"-defile=", Flag::defile},      {"-helpfile=", Flag::helpfile},
    {"-help", Flag::help},              {"-debug", Flag::debug},         {"-quitnum=", Flag::quitnum},
    {"-startpass=", Flag::startpass},   {"-quitpass=", Flag::quitpass},  {"-runname=", Flag::runname},
    {"-all", Flag::all},                {"-oformat=", Flag::oformat},    {"-strict", Flag::strict},
    {"-onesol", Flag::onesol},          {"-logfile", Flag::logfile},     {"-statfiles=", Flag::statfiles_value},
    {"-statfiles", Flag::statfiles},    {"-nocalc", Flag::nocalc},       {"-version", Flag::version}};

// The keys of the configuration file (compared in upper case); read_config uses
// these and ignores any other; the help file names each.
enum class ConfigKey : int { maxdhv, maxrms, maxmvrms, supprms, unusualrms, maxtnomotion, defile, helpfile };
struct ConfigKeyName {
  std::string_view key;
  ConfigKey which;
};
inline constexpr ConfigKeyName kConfigKeys[] = {
    {"MAXDHV", ConfigKey::maxdhv},         {"MAXRMS", ConfigKey::maxrms},   {"MAXMVRMS", ConfigKey::maxmvrms},
    {"SUPPRMS", ConfigKey::supprms},       {"UNUSUALRMS", ConfigKey::unusualrms},
    {"MAXTNOMOTION", ConfigKey::maxtnomotion}, {"DEFILE", ConfigKey::defile}, {"HELPFILE", ConfigKey::helpfile}};

// Start-up values of the main program besides the shared records.
struct StartOptions {
  std::string defile;        // DE405 file name (TARNIV_DATA, -defile=, DEFILE)
  std::string helpfile;      // help file name (TARNIV_HELP, -helpfile=, HELPFILE)
  std::string configfile;    // configuration file name (-config=)
  bool help = false;         // -help
  bool oneobject = false;    // -oneobject, -oneobj
  bool running = false;      // -running: keep the running marker while the run goes on
  bool done = false;         // -done: create the done marker at the normal end
  bool config = false;       // a configuration file was named
  bool version = false;      // -version
  std::string unrecognized;  // key of the first unrecognized argument, empty when none
  std::size_t stopped = 0;   // index of the argument parse_flags stopped at
  std::string refused;       // why an argument's value was refused (the stop message), empty when none
};

// parse_flags - read the arguments in turn into opts and the shared records.
// Returned:  false at the first unrecognized argument (opts.unrecognized holds its
//            key), at a refused value (opts.refused holds the message) or at
//            -version (opts.version); the arguments before it have acted, and
//            opts.stopped is its index.
// Notes:     an argument's key is its text up to and including the first "=", or
//            the whole argument; arguments are cut at 255 characters. -all clears
//            the multiple-solution file at the end. A run name of more than 32
//            characters (trailing blanks not counted) is refused, never cut: two
//            names that differ only after character 32 would share their files.
bool parse_flags(const std::vector<std::string>& args, StartOptions& opts);

// read_config - apply the KEY=value lines of the configuration file opts.configfile.
// Returned:  false with message set when the file does not exist or a known key's
//            value is not a number (the first such line; the lines after it are
//            still read, so that DEFILE and HELPFILE are set wherever they stand).
//            notes  one line for each line of the file that sets nothing (and
//                   why), in the order of the file; none when false is returned
// Notes:     lines read whole; "!" lines skipped; a line without "=" (a blank one
//            too) ends the reading; an empty value is skipped; keys are compared
//            in upper case, at most 16 characters, trailing blanks ignored (a
//            leading blank is part of the key); values not greater than 0 take the
//            defaults; a key set again replaces the earlier value. The notes name
//            the file, the line number and text, and the reason: the line that
//            ended the reading (unless only blank and comment lines follow it) and
//            every later line that is not blank or a comment, an empty value, an
//            unknown key, a value replaced by a later line.
bool read_config(StartOptions& opts, std::string& message, std::vector<std::string>& notes);

// tarniv_main - the whole program; returns the exit status of the normal end (0)
// and exits itself at every stop.
int tarniv_main(int argc, char** argv);

// tarniv_stop - message (and a newline) on standard error, every stream flushed, the
// running marker removed, and the process ended with status.
[[noreturn]] void tarniv_stop(const std::string& message, int status);

// What the run is reading or building, named when memory runs out. The texts are
// copied into room of their own: writing the message takes no memory.
// memory_step - a step: what (and name, when given), e.g. "opening the DE405 file", path.
void memory_step(const char* what, const char* name = nullptr);
// memory_step_line - reading line number line of the observations from input.
void memory_step_line(const char* input, long line);
// memory_step_object - examining the object des of input lines first to last.
void memory_step_object(const char* des, const char* input, long first, long last);

}  // namespace tarniv
