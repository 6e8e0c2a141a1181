// runfiles.hpp - the per-run files of tarniv (log, statistics, bad-H and done
// marker) and the running marker, written so that a run never damages a file it
// should keep.
//
// A run file is checked before anything is written: it must not be one of the
// run's inputs (by device and inode), and an existing file the user may not write
// is refused rather than replaced (the effective ids decide, as for an open; root
// may replace it). A symbolic link to an existing file writes the file it names
// and stays a link. A regular file is written under a temporary name beside the
// file it replaces and renamed into place only when the run completes; an existing
// file that is not a regular one (a device, a pipe) is written in place.
//
// The running marker is created new (never through a link, never over an existing
// file): while it exists, another run of the same name is refused. Only the marker
// this process made is removed, recognised by its device and inode (the marker is
// held open until then, so that no later file can have its inode).
//
// A run ended by SIGKILL (or a machine that went down) removes nothing. So that
// its leftovers neither block nor clutter the next run, the running marker and
// every temporary run file carry an advisory lock (flock) for the whole life of
// the process that made them; the kernel drops it when the process ends, however
// it ends. The marker holds "tarniv process PID" and a temporary is named
// TARGET.tmpPID-XXXXXX. A later run removes a marker whose lock it can take and
// whose text is that line (the lock, not the process id, tells that its run has
// ended), and a temporary whose lock it can take and whose process has ended; a
// file held by a live run, or one it did not make, is left alone.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tarniv {

// The signals that end a run with its files cleaned up: besides the usual ones,
// SIGXFSZ (a file grown past the file-size limit) and SIGXCPU (the CPU-time limit).
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGXCPU};

// ending_signal_set - kEndingSignals as a signal set.
sigset_t ending_signal_set();

enum class RunFileStatus : int {
  ok = 0,
  same_as_input = 1,    // the file is one of the run's inputs: nothing written
  not_writable = 2,     // an existing file the user may not write: kept as it was
  cannot_create = 3,    // the temporary file (or the file in place) could not be opened
  write_failed = 4,     // a write, the flush or the close failed: temporary removed
  cannot_rename = 5,    // the complete temporary file could not take the name: removed
  marker_exists = 6,    // the running marker exists (another run of the name): nothing made
  cannot_remove = 7,    // an earlier run's done marker could not be removed
};

// What running_marker_clear found at the marker's name.
enum class MarkerFound : int {
  none = 0,     // no marker
  removed = 1,  // a marker left by a run that has ended: removed
  kept = 2,     // a marker of a live run, or one this program cannot tell is left over: kept
};

// One run file.
struct RunFile {
  std::string name;        // the file's own name, as messages give it
  std::string target;      // the file written: name, or the file a symbolic link as name names
  bool in_place = false;   // an existing file that is not a regular one: written in place
  char tmp[4096] = {};     // temporary file while written, "" otherwise (read by a signal handler)
  std::FILE* f = nullptr;  // open while written
};

// An input of the run, known by its device and inode so that another name of it
// (a hard or symbolic link) is recognised.
struct InputId {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // as messages name it
};

// Module state: the run's inputs and the running marker this process made.
struct RunFilesState {
  std::vector<InputId> inputs;    // regular files the run reads
  char running_path[4096] = {};   // the running marker while this process owns it, "" otherwise
  dev_t running_dev = 0;          // its device and inode
  ino_t running_ino = 0;
  int running_fd = -1;            // kept open while the run goes on: no other file gets its inode
};

// runfiles_note_input - remember an input of the run (regular files only).
// Given:     name  string       as messages name it
//            st    struct stat  of the open input or its name
void runfiles_note_input(const std::string& name, const struct stat& st);

// runfiles_input_at - the input that path is (by device and inode).
// Returned:  const InputId*  nullptr when path names none of the inputs (or nothing)
const InputId* runfiles_input_at(const std::string& path);

// runfile_prepare - check a run file before anything of the run is written.
// Given:     name  string  the file's name
// Returned:  o     RunFile  name, target and in_place set
//            RunFileStatus  ok; same_as_input; not_writable
//            message  string  on failure: which file and why
// Notes:     1) A symbolic link to an existing file resolves to the file it names;
//               a dangling one is replaced like a missing file.
//            2) Nothing is created, opened for writing or removed.
RunFileStatus runfile_prepare(RunFile& o, const std::string& name, std::string& message);

// runfile_open - start writing a prepared run file: a temporary file beside its
// target (TARGET.tmpPID-XXXXXX, locked while this process lives, with the
// permissions of the file it replaces, or those of a new file), or the
// non-regular target itself.
// Returned:  RunFileStatus  ok (o.f open); cannot_create with message
RunFileStatus runfile_open(RunFile& o, std::string& message);

// runfile_close - flush and close a run file.
// Returned:  RunFileStatus  ok; write_failed with message (the temporary stays for
//            runfile_discard)
RunFileStatus runfile_close(RunFile& o, std::string& message);

// runfile_commit - put a closed run file in place of its target.
// Returned:  RunFileStatus  ok; cannot_rename with message (temporary removed)
RunFileStatus runfile_commit(RunFile& o, std::string& message);

// runfile_discard - abandon a run file: close it and remove its temporary; its
// target is untouched. Harmless on a finished or unopened file.
void runfile_discard(RunFile& o);

// runfile_remove_earlier - remove the target of a prepared done marker left by an
// earlier run of the name, so that nothing watching for it takes it for this run's.
// Returned:  RunFileStatus  ok (also when there is none, or it is not a regular
//            file, which is kept and written in place); cannot_remove with message
RunFileStatus runfile_remove_earlier(const RunFile& o, std::string& message);

// running_marker_create - create the running marker name, new, locked and holding
// "tarniv process PID".
// Returned:  RunFileStatus  ok (the marker is this process's); marker_exists with
//            message naming the marker to remove when no run is going;
//            cannot_create with message
//            note  string  "" or, when a marker left by an ended run was removed
//                          first, the line that says so
// Notes:     Never opens through a symbolic link nor over an existing file; the
//            signals that end the run are held while the marker is made and noted.
RunFileStatus running_marker_create(const std::string& name, std::string& message, std::string& note);

// running_marker_clear - remove the marker name when the run that made it has ended.
// Returned:  MarkerFound  none; removed (note says so); kept
// Notes:     1) Removed only when it is a regular file (not a link), none of the
//               run's inputs, holds "tarniv process PID" and its lock is free: the
//               run that made it has ended, whatever process now has that PID.
//            2) A marker being made this moment (still empty) is kept.
MarkerFound running_marker_clear(const std::string& name, std::string& note);

// runfiles_clear_leftovers - remove the temporary files that ended runs left beside
// the targets of the run files names (TARGET.tmpPID-XXXXXX, target through a link
// as runfile_prepare finds it).
// Returned:  notes  one line for each temporary removed, or that could not be
// Notes:     A temporary is removed only when it is a regular file whose lock is
//            free and whose process has ended: one that is being made holds no
//            lock yet, but its process is alive. Harmless when there is none.
void runfiles_clear_leftovers(const std::vector<std::string>& names, std::vector<std::string>& notes);

// running_marker_remove - remove the running marker this process made, if it is
// still the same file. Safe in a signal handler.
void running_marker_remove();

// same_as_input_message - the refusal of a run file name that is the input in.
std::string same_as_input_message(const std::string& name, const InputId& in);

// marker_exists_message - the refusal of a run while the running marker name exists.
std::string marker_exists_message(const std::string& name);

// runfiles_state - read-only view of the module state.
const RunFilesState& runfiles_state();

// runfiles_reset - forget the inputs and the marker (closes it; removes nothing).
void runfiles_reset();

}  // namespace tarniv
