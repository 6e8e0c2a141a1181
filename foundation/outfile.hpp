// outfile.hpp - output files written safely: an output is never the same
// file as an input, a new output appears under its name only when it is
// complete, and standard output is checked before a run reports success.
//
// A regular output file is written to a temporary file in the same folder
// and takes its name only after a successful flush and close; after any
// failure the temporary file goes and the old file, if any, is untouched.
// An output that exists and is not a regular file (a device such as
// /dev/null, a pipe) is written in place: it cannot be replaced by a
// rename. An existing output that the user may not write is refused, as
// writing in place would be, rather than replaced. The new file takes the
// permission bits (never set-user-id, set-group-id or sticky) of the
// regular file of the user's own or root's that it replaces, else what a
// plain creation gives (0666 less the umask).
//
// A symbolic link under the output's name is followed when it, and every
// link it leads through, is the user's own or root's, and it leads to an
// existing file: that file is replaced (or written in place) and the link
// stays. Any other link (another user's, which they could re-point at will,
// or one to nothing) is replaced itself by the new output, as a name where
// nothing is: what it leads to is not written and gives the new file
// nothing (it still counts in the comparison with the inputs).
//
// The routines that open the run's data files for reading record their
// names (note_input); every output is compared with all of them, so that no
// output of a run replaces a file the run reads. Standard output is
// compared with them too once a program has asked for it (stdout_guard),
// and with the files the run writes (note_output).
//
// The temporary is an unnamed file (O_TMPFILE) wherever the file system
// allows it: it has no name until it is complete, and the kernel frees it
// with the process however the process ends (SIGKILL, the out-of-memory
// killer), so nothing is left to remove. Where a name cannot be avoided (a
// file system without unnamed files, out_reserve's writer that creates its
// file itself, the instant in which a complete output replaces an existing
// one) the temporary lies in a private folder ".NAME.XXXXXX" beside the
// output (NAME cut to its first 247 bytes when longer, so that the folder's
// name fits in 255 bytes), marked as this module's: it holds the file
// "owner" with the text "PROGRAM process PID" and at most the partial file
// "partial", each with that one name, and it is locked (flock) while its
// run lives. Before making its temporary, out_open and out_reserve remove
// the private folders of the same output whose run is gone: marked so, the
// user's own, holding nothing else, and whose lock they can take. Each
// removal is said on standard error ("removed the temporary folder
// 'DIR/.NAME.XXXXXX' of PROGRAM process PID, left by an earlier run that
// stopped"). Nothing else is removed, whatever its name.
//
// The output's folder is opened once per output, and a private folder,
// once made, is reached only through the descriptor opened on it: another
// user who may write the output's folder can rename it and put a link or a
// folder of their own under its name, and the run still works in its own
// folder. A folder that is not the one the run made when it is opened (a
// link, another owner's, not empty) is refused: nothing is written there
// and the operation fails ("the temporary folder 'DIR/.NAME.XXXXXX' for
// 'DIR/NAME' is no longer this run's own (replaced or moved while the run
// used it): nothing was written there"). The folder is made with its
// owner's read, write and search bits whatever the umask (a umask that
// takes them, such as 0477, 0577 or 0777, would leave a folder its owner
// cannot open), and gets mode 0700 through that descriptor; its marker
// "owner" gets mode 0600, so that a later run can read it. Should that,
// or its marking, fail, it goes and the operation fails with the system's
// reason ("cannot create a temporary folder in 'DIR' for 'DIR/NAME': ...";
// "a temporary file" when the unnamed file could not be made). A private folder's name is removed only while it still is that
// folder; otherwise it is left and said so on standard error ("... was
// replaced or moved while the run used it: not removed").
//
// Private folders still pending when the process ends (an abort between
// open and commit) are removed at exit, and when SIGINT, SIGTERM, SIGHUP,
// SIGPIPE, SIGXFSZ (an output past the file-size limit) or SIGXCPU (a run
// past its soft processor-time limit) ends it; a signal the program ignores
// stays ignored. A program may hold its outputs back (out_hold) and put
// them in place together once the run has ended well (out_release).
//
// The module needs only the standard library and the system's file calls,
// so that a standalone tool can be compiled from its source, this one and
// private_folder.cpp (the private folders' protocol, internal to the
// module).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class OutStatus : int {
  ok = 0,
  same_as_input = 1,   // the output is one of the inputs: nothing written
  exists = 2,          // the output exists and must not (out_commit without replace)
  cannot_create = 3,   // temporary file (or in-place output) not opened
  write_failed = 4,    // a write, the flush or the close failed: temporary removed
  cannot_rename = 5,   // the complete temporary file could not take the name: removed
  not_writable = 6,    // the output exists and the user may not write it: nothing written
};

// The name of the file that out_reserve's writer creates in the private
// folder (relative to OutFile::folder_fd).
inline constexpr const char* kReservedName = "partial";

// One output being written.
struct OutFile {
  std::string target;          // the name the output gets (the user's and root's
                               // symbolic links followed)
  std::string temp;            // named temporary file (in temp_dir), as messages name it;
                               // empty otherwise
  std::string temp_dir;        // private folder holding temp, as messages name it; empty
                               // otherwise
  int temp_fd = -1;            // unnamed temporary file, open until it takes its name
                               // (neither it nor temp: written in place)
  int dir_fd = -1;             // the output's folder, opened once; every step works
                               // relative to it (-1: written in place, or not started)
  int folder_fd = -1;          // the private folder holding temp (the module's own
                               // descriptor: out_reserve's writer creates kReservedName
                               // relative to it); -1 otherwise
  std::FILE* stream = nullptr;  // open stream (out_open only)
  std::string message;         // the last failure: what, which file, the system's reason
  int error = 0;               // error number of the last failure (0: none, or not a system error)
};

// same_file - whether two names denote the same file (same device and
// inode: hard links and symbolic links included).
// Returned:  bool  false when either does not exist
bool same_file(std::string_view a, std::string_view b);

// out_check_inputs - refuse an output that is the same file as an input.
// Given:     target  string_view         output name
//            inputs  span<const string>  names of the run's input files,
//                                        besides those noted by note_input
// Returned:  OutStatus  ok, or same_as_input with message set
//            message  string  "output 'T' is the same file as input 'I'"
OutStatus out_check_inputs(std::string_view target, std::span<const std::string> inputs,
                           std::string& message);

// out_open - start an output: checks the inputs, removes the private
// folders that earlier runs of the output left (see above), then opens the
// temporary file (or the non-regular output itself) for writing.
// Given:     target  string_view
//            inputs  span<const string>  input names (may be empty)
// Returned:  f       OutFile             stream open on success
//            OutStatus  ok; same_as_input; not_writable (an existing
//                       output the user may not write: message with the
//                       system's reason, error set); cannot_create (also
//                       when a private folder is no longer the run's own)
OutStatus out_open(std::string_view target, std::span<const std::string> inputs, OutFile& f);

// out_reserve - start an output that another writer creates itself (it
// insists on creating a new file): the writer creates kReservedName
// relative to f.folder_fd, a fresh private folder beside the target
// (marked and locked; the leftovers of earlier runs go first), and names it
// f.temp in its messages; nothing is opened.
// Returned:  OutStatus  ok; same_as_input; not_writable; cannot_create (also
//                       when the folder is no longer the run's own)
OutStatus out_reserve(std::string_view target, std::span<const std::string> inputs, OutFile& f);

// out_commit - finish an output: flush and close the stream (out_open) and
// rename the temporary file onto the target.
// Given:     replace  bool  false: an existing target is refused (exists)
// Returned:  OutStatus  ok; write_failed; cannot_rename (also when the
//            private folder for the replacement is no longer the run's
//            own); exists. On every failure the temporary file is removed
//            and the target untouched.
//            message  on write_failed, the system's reason, asked again
//                     when only the stream's error flag kept the failure
// Notes:     While outputs are held (out_hold), a complete regular output
//            stays under its temporary name until out_release.
OutStatus out_commit(OutFile& f, bool replace = true);

// out_discard - abandon an output: close the stream and the temporary,
// remove a named one and its folder. Harmless on a finished or empty OutFile.
void out_discard(OutFile& f);

// stdout_flush - flush standard output, remembering why the first failed
// flush failed (for stdout_check's message).
// Returned:  int  0, or EOF when the flush failed
int stdout_flush();

// stdout_check - flush standard output (C and C++ streams) and report
// whether everything written to it arrived.
// Returned:  bool     true when no write failed
//            message  string  on failure: "write error on standard output: " + reason
// Notes:     When only the stream's error flag kept a failure, the reason is
//            asked again: a device by a write of no bytes, a regular file by
//            a write of one byte at its end, taken off again should it go in.
bool stdout_check(std::string& message);

// note_input - record a file the run reads, or will read later, so that no
// output of the run replaces it (every output is compared with these).
// openro, bnfopn ("OLD", "READONLY") and the readers of the data files note
// their files themselves (filenames.hpp); a program notes the files it
// will open after its first output is written. Once stdout_guard has run, a
// name that is the same file as standard output ends the run as
// stdout_guard does.
// Given:     name  string_view  the file's name as it is opened (kept once;
//                               trailing blanks dropped)
void note_input(std::string_view name);

// noted_inputs - the names noted so far, in the order noted.
const std::vector<std::string>& noted_inputs();

// note_output - record a file the run writes under a fixed name, so that a
// standard output that is the same file is refused as an input is: the
// output would replace the report. Once stdout_guard has run, a name that
// is the same file as standard output ends the run as stdout_guard does.
// Given:     name  string_view  the output's name (kept once; trailing
//                               blanks dropped)
void note_output(std::string_view name);

// noted_inputs_reset - forget the noted inputs and outputs and the
// standard-output guard (tests; filenames_reset calls it).
void noted_inputs_reset();

// StdoutRefusal - what a program does when its standard output is one of
// its inputs: say so (message) and end the run; it must not return.
using StdoutRefusal = void (*)(const std::string& message);

// stdout_guard - refuse a standard output that is one of the run's inputs
// or noted outputs (the same file by device and inode), now and for every
// input or output noted later.
// Given:     refuse  StdoutRefusal  called with the message "standard
//                                   output is the input NAME (the same
//                                   file): an input is never overwritten"
//                                   (NAME "standard input" for that), or
//                                   "standard output is the output NAME
//                                   (the same file): the output would
//                                   replace the report"
//            reads_stdin  bool      the run reads standard input
// Notes:     1) Call it before the first write to standard output, after
//               noting the inputs known then. A standard output that is no
//               regular file (a terminal, pipe or device) is never refused.
//            2) Before refuse is called, standard output is detached (what
//               is buffered is dropped, the descriptor goes to /dev/null),
//               so that neither the refusal nor the exit writes to the
//               input. A refuse that returns ends the run with status 1.
void stdout_guard(StdoutRefusal refuse, bool reads_stdin = false);

// stdout_guard_tool - stdout_guard for a data tool: "TOOL: " and the
// message on standard error, exit status 1.
void stdout_guard_tool(std::string_view tool, bool reads_stdin = false);

// out_hold - from now on, out_commit finishes a regular output (written,
// flushed, closed) but leaves it under its temporary name until
// out_release; one that the run does not release goes at exit.
void out_hold();

// out_release - put every held output in place, in the order committed,
// and stop holding.
// Returned:  OutStatus  ok; exists (a held output committed without
//                       replace whose target has appeared); cannot_rename.
//            message    string  on failure: which file and why; the
//                               outputs not yet in place are removed
OutStatus out_release(std::string& message);

// tool_options - the options every tool shares, before its own arguments
// are read: "--help" writes the usage to standard output, and any other
// argument that begins with "-" (a lone "-" excepted) is refused with the
// usage on standard error. The tool's name also begins the lines about
// removed leftovers ("TOOL: removed ...").
// Given:     argc, argv  the program's arguments
//            tool        string_view  the tool's name, for messages
//            usage       string_view  its usage text
// Returned:  int  -1: go on with the arguments; otherwise the exit status:
//                 0 after the usage, 1 for an unknown option or when the
//                 usage could not be written (message on standard error)
int tool_options(int argc, char** argv, std::string_view tool, std::string_view usage);

// tool_step - what the tool is doing now, for tool_out_of_memory: what and
// name joined, with " line N" when line > 0 ("reading k.key line 3").
// Held in room of its own, so that the message needs no memory.
void tool_step(std::string_view what, std::string_view name = {}, int line = 0);

// tool_reading - tool_step("reading ", path, line): for a reader that names
// each line before it reads it.
void tool_reading(const std::string& path, int line);

// tool_out_of_memory - memory has run out: standard output flushed,
// "TOOL: Memory allocation error while STEP." on standard error (the name
// of tool_options, the step of tool_step), exit status 1; the temporaries
// go at exit, so an earlier output stays as it was.
[[noreturn]] void tool_out_of_memory();

// An output committed while held: the temporary file and the name it gets.
struct HeldOutput {
  std::string target;    // the name the output gets
  std::string temp;      // the complete temporary file, as messages name it
  std::string temp_dir;  // its private folder, else empty
  bool replace = true;   // an existing target may be replaced
  int fd = -1;           // the unnamed temporary, when it is one
  int dir_fd = -1;       // the output's folder (owned)
  int folder_fd = -1;    // the private folder holding temp, else -1 (pending's own)
};

// A private folder of this run. Once made it is reached only through its
// descriptor; its name serves once more, to remove it, and only while it
// still names this folder.
struct PrivateFolder {
  std::string path;      // "DIR/.NAME.XXXXXX", for messages only
  std::string name;      // ".NAME.XXXXXX", its entry in the output's folder
  int dir_fd = -1;       // the output's folder (a descriptor of its own)
  int fd = -1;           // the folder; holds its lock (flock) while the run lives
  dev_t dev = 0;         // device and inode of the folder, which its name
  ino_t ino = 0;         // must still show before it is removed
  bool owner = false;    // "owner" made in it
  bool partial = false;  // "partial" made in it, or left to out_reserve's writer
  std::string left;      // the line said when its name no longer is the folder at
                         // its removal (made beforehand: a signal handler may
                         // compose nothing)
};

// OutfileStepHook - called with the name of a step and the private
// folder's path between two steps on the folder (tests only: playing
// another user there): after "made", "marked", "partial created", "partial
// linked"; before "renaming" the partial file onto the output and
// "removing" the folder; "emptied" before the folder's name is removed. On
// an earlier run's folder: "leftover opened", "leftover emptied".
using OutfileStepHook = void (*)(const char* step, const std::string& folder);

// Module state: temporary files not yet committed or discarded.
struct OutfileState {
  bool unnamed = true;              // outputs go through unnamed temporaries where the
                                    // file system has them (tests turn it off)
  bool cleanup_registered = false;  // exit and signal handlers installed
  int stdout_errno = 0;             // error number of the first failed flush of standard output
  bool holding = false;             // out_commit holds regular outputs back (out_hold)
  StdoutRefusal stdout_refuse = nullptr;  // standard output guarded (stdout_guard)
  std::string tool;                       // tool name of stdout_guard_tool
  char step[320] = "starting the run";    // what the tool is doing (tool_step)
  OutfileStepHook step_hook = nullptr;    // tests: called between steps on a private folder
  // work
  std::vector<PrivateFolder> pending;  // private folders (and what they hold) to remove
                                       // at exit or on a signal; changed only with the
                                       // signals held
  std::vector<HeldOutput> held;        // outputs committed while held, in that order
  std::vector<std::string> inputs;   // files the run reads (note_input)
  std::vector<std::string> outputs;  // files the run writes (note_output)
};

// outfile_state - read-only view of the module state.
const OutfileState& outfile_state();

// outfile_use_unnamed - whether outputs go through unnamed temporaries
// where the file system has them (the default), or always through private
// folders, as on a file system without unnamed files (tests).
void outfile_use_unnamed(bool on);

// outfile_step_hook - set (nullptr: clear) the hook called between the steps
// on a private folder (tests only).
void outfile_step_hook(OutfileStepHook hook);

// outfile_reset - forget pending temporaries, held outputs, the
// standard-output error and guard and the step hook, and set unnamed again
// (tests only; removes nothing, closes their descriptors; the noted inputs
// stay: noted_inputs_reset).
void outfile_reset();
