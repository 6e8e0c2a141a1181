// runfiles.hpp - the per-run files of tarniv (log, statistics, bad-H and done
// marker) and the running marker, written so that a run never damages a file it
// should keep, and removes only what a run of its own made.
//
// A run file is checked before anything is written: it must not be one of the
// run's inputs (by device and inode), and an existing file the user may not write
// is refused rather than replaced (the effective ids decide, as for an open; root
// may replace it), and so is another user's file in a folder with the sticky bit
// (only its owner, the folder's or root may take its name away). A symbolic link
// to an existing file writes the file it names and stays a link. An existing file
// that is not a regular one (a device, a pipe) is written in place; a folder or a
// socket, which cannot be, is refused.
//
// A regular file is written as an unnamed temporary (O_TMPFILE) in its target's
// folder and given its name only when the run completes: linked straight onto
// the target name when there is none, else linked into a marked folder (below)
// and renamed onto the target. The kernel frees an unnamed temporary with its
// process, however the process ends: a run killed by SIGKILL leaves none. The new
// file takes the read, write and execute bits of the file it replaces, never its
// set-user-id, set-group-id or sticky bit.
//
// A run puts its files in place all or none (runfiles_put_in_place). The file a
// run file replaces keeps a second name, "earlier" in the marked folder, from
// before the first file is put in place until the last one is; a file that can
// have no second name (EPERM: another user's that the user may not read where the
// kernel protects hard links, or no hard links on the file system; EMLINK) is
// moved there instead as the new file takes its name, the two names traded in one
// step (renameat2 RENAME_EXCHANGE; where the file system has none, one rename
// after the other). When putting one in place fails, each one already in place is
// put back: the earlier file renamed back onto its name, or, where there was none,
// the new file moved into a marked folder of the run's and removed there when it
// is the file the run put in place.
//
// Where the file system refuses O_TMPFILE (or /proc/self/fd is not there) the
// file is written in a marked folder from the start. A marked folder is
// .BASE.tarniv-XXXXXX beside the target BASE (a name no run file can have: they
// all begin with a fixed prefix such as "LogFile."; a BASE longer than 240 bytes
// gives its first 240, so that the name fits in 255), made new with a random name
// and its owner's read, write and search bits whatever the umask, given mode 0700
// through its descriptor, holding the file "owner" (mode 0600 whatever the umask)
// with the text "tarniv process PID", locked (flock) for the whole life of the
// run, the file "partial" being written, and while the files are put in place the
// second name "earlier" of the file it replaces.
//
// The target's folder is opened once, and everything is done relative to it: a
// marked folder, once made, is reached only through the descriptor the run opened
// on it, never by its path again, so that another user who may write the target's
// folder and puts something else under its name (a link to another folder, a
// folder of their own) steers nothing. The run checks that the folder it opened is
// the one it made (a folder of its own user, no permission for its group or
// others, at most a set-group-id bit inherited from its folder, empty, on the
// target's device) and otherwise stops with a message naming it; once it is shown
// to be the run's, a failure removes it. The run removes the folder only while its
// name still names that folder, and else leaves it. A removal that fails leaves
// the folder, and a line on standard error says what stays, why, and whether a
// later run removes it (the run's result is whole: its status is not changed). It removes its folder in this
// order: the partial file, the earlier file's second name, the owner file, then
// the folder; a run killed between the last two leaves an empty folder, which is
// kept. A run killed (SIGKILL) while its files are put in place leaves the folder
// holding "earlier", which no later run removes: it may be the only copy left of
// the earlier file.
//
// The running marker is created new (never through a link, never over an existing
// file), with its owner's read and write bits whatever the umask (the rest as the
// umask gives): while it exists, another run of the same name is refused. Only the marker
// this process made is removed, recognised by its device and inode (the marker is
// held open until then, so that no later file can have its inode). It holds
// "tarniv process PID" and is locked while its run lives.
//
// A run ended by SIGKILL (or a machine that went down) removes nothing. A later run
// removes only what carries tarniv's mark, belongs to its own user and whose run
// has ended (its lock free: the lock, not the process id, tells that the run has
// ended): a running marker holding exactly its text, and a marked folder holding
// nothing but its owner file (exactly its text) and its partial file. The text is
// exactly what a run writes: the process id without a leading zero. A run makes
// each of these files with one name: one with a second name (a hard link, maybe
// to another user's file) is not a run's. A file or folder that merely has such a
// name, or another user's, is left alone. A run
// killed in the instant between making a marked folder and its owner file leaves
// an empty folder (or one with an empty owner file) that no later run can tell is
// its own: it is kept.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <span>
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
  write_failed = 4,     // a write, the flush or the close failed: temporary kept for runfile_discard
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
  std::FILE* f = nullptr;  // open while written
  int fd = -1;             // the unnamed temporary, open from runfile_open to the commit; -1 otherwise
  std::string base;        // the last part of target: its name in dir_fd
  // Read by a signal handler:
  int dir_fd = -1;         // target's folder, open from runfile_open to the commit or discard
  char folder[4096] = {};  // a marked folder while it exists, as messages give it; "" otherwise
  char folder_name[256] = {};  // its name in dir_fd: .BASE.tarniv-XXXXXX
  dev_t folder_dev = 0;    // its device and inode, as made
  ino_t folder_ino = 0;
  int folder_fd = -1;      // the folder, open while it exists
  int owner_fd = -1;       // its owner file, open and locked while the folder exists
  // While the run's files are put in place:
  bool kept = false;       // the file it replaces has the second name "earlier" in the folder
  bool swap = false;       // the file it replaces can have no second name: moved into the folder when this one
                           // takes its name
  bool placed = false;     // this run's file holds the name, to be put back on a failure
  dev_t placed_dev = 0;    // that file's device and inode, to know it again
  ino_t placed_ino = 0;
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
  bool force_folder = false;      // tests: write in a marked folder, as where O_TMPFILE is refused
  // Tests: called after each step of a marked folder's life with the step and the
  // folder's path, so that a test may play another user there. Steps: "made" (the
  // folder made, not yet opened), "marked" (its owner file written), "partial" (the
  // partial file created or linked), "rename" (before the partial file takes the
  // target's name), "found" (a sweep found an ended run's folder, before opening
  // it), "remove" (before removal).
  void (*folder_hook)(const char* step, const char* folder) = nullptr;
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
//            RunFileStatus  ok; same_as_input; not_writable (also another
//                           user's file in a folder with the sticky bit);
//                           cannot_create (a folder or a socket, which cannot
//                           be written)
//            message  string  on failure: which file and why
// Notes:     1) A symbolic link to an existing file resolves to the file it names;
//               a dangling one is replaced like a missing file.
//            2) Nothing is created, opened for writing or removed.
RunFileStatus runfile_prepare(RunFile& o, const std::string& name, std::string& message);

// runfile_open - start writing a prepared run file: an unnamed temporary in its
// target's folder (o.fd), or where the file system has none a partial file in a
// marked folder beside the target (o.folder), with the permissions of the file it
// replaces or those of a new file; or the non-regular target itself.
// Returned:  RunFileStatus  ok (o.f open); cannot_create with message
// Notes:     1) O_TMPFILE refused as unsupported (EOPNOTSUPP, EISDIR, EINVAL), or
//               an unnamed temporary that /proc/self/fd cannot name, takes the
//               marked folder; any other failure is cannot_create.
//            2) A marked folder that is no longer the one the run made when it
//               opens it (another user replaced or moved it) is cannot_create, its
//               message naming the folder; nothing is touched.
RunFileStatus runfile_open(RunFile& o, std::string& message);

// runfile_close - flush and close a run file's stream.
// Returned:  RunFileStatus  ok; write_failed with message (the temporary stays for
//            runfile_discard)
RunFileStatus runfile_close(RunFile& o, std::string& message);

// runfile_stage - make ready to put a closed run file in place, so that only a
// rename or a link is left for runfile_commit: an unnamed temporary that is to
// replace a file is linked into a marked folder now, and the file it replaces gets
// the second name "earlier" there. A run stages all its files before it commits
// any, so that a failure here leaves every target as it was.
// Returned:  RunFileStatus  ok (also when nothing is to be done: a file written in
//            place, or a name that holds no file); cannot_rename with message (as
//            runfile_commit's; the temporary removed, the target as it was), also
//            when the file replaced cannot be given its second name for another
//            reason than that it can have none (o.swap: moved aside at the commit)
RunFileStatus runfile_stage(RunFile& o, std::string& message);

// runfile_commit - put a closed run file in place of its target.
// Returned:  RunFileStatus  ok; cannot_rename with message (temporary removed; the
//            target as it was)
// Notes:     The signals that end the run are held meanwhile. An unnamed temporary
//            is linked onto the target name when there is none, else linked into a
//            marked folder and renamed onto it; the folder is then removed. A
//            marked folder found replaced or moved when it is opened is
//            cannot_rename, its message naming the folder.
RunFileStatus runfile_commit(RunFile& o, std::string& message);

// runfiles_put_in_place - put closed run files in place, all or none: stage each,
// then commit each in the order given, the signals that end the run held
// meanwhile. When one cannot be put in place, every one already in place is put
// back, the last first: the earlier file renamed back onto its name from its
// second name; a new file that had no earlier one moved into a marked folder and
// removed there, when it is still the file the run put in place.
// Given:     files  the run files, in order; those with nothing to put in place
//                   (unused, written in place) are passed over
// Returned:  RunFileStatus  ok (every file in place, the earlier files' second
//            names removed); cannot_rename with message: "Cannot put NAME in
//            place: REASON", then a line for each file put back ("Put back NAME
//            as it was before the run", "Removed NAME, which did not exist before
//            the run") or that could not be (the reason, and where the earlier
//            file is kept), and, when one could not, a last line saying that the
//            files of the run are mixed
// Notes:     Every file is discarded after a failure.
RunFileStatus runfiles_put_in_place(std::span<RunFile* const> files, std::string& message);

// runfile_discard - abandon a run file: close it and remove its temporary; its
// target is as it was (a file already put in place by runfiles_put_in_place is put
// back). Harmless on a finished or unopened file.
void runfile_discard(RunFile& o);

// runfile_remove_folder - remove the marked folder of o (partial file, second name
// of the earlier file, owner file, folder), if there is one, through the
// descriptors o holds: the files in it, then the folder only while its name in the
// target's folder still names it (else it is left where it is). A removal that
// fails keeps the owner file (so that the folder is still known as a run's) and
// writes one line on standard error: "Left the temporary folder F: ...", what
// could not be removed and why, then "; the next run of this name with -running
// or a run file removes it" (its owner file and at most the partial file stay) or
// "; remove it by hand". Safe in a signal handler; an unnamed temporary needs
// nothing.
void runfile_remove_folder(const RunFile& o);

// runfile_remove_earlier - remove a prepared done marker left by an earlier run of
// the name, so that nothing watching for it takes it for this run's.
// Returned:  RunFileStatus  ok (also when there is none, or it is not a regular
//            file, which is kept and written in place); cannot_remove with message
// Notes:     The name goes, never the file a link names: a link to a regular file
//            is removed itself, and o.target becomes o.name (this run's marker is
//            then a new file of that name). A link to a file that is not a regular
//            one stays and is written in place.
RunFileStatus runfile_remove_earlier(RunFile& o, std::string& message);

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
// Notes:     1) Removed only when it is a regular file (not a link) of one name,
//               of this process's effective user, none of the run's inputs, holds exactly
//               "tarniv process PID" (no leading zero) and its lock is free: the
//               run that made it has ended, whatever process now has that PID.
//            2) A marker being made this moment (still empty) is kept.
MarkerFound running_marker_clear(const std::string& name, std::string& note);

// runfiles_clear_leftovers - remove the marked folders that ended runs left beside
// the targets of the run files names (.BASE.tarniv-XXXXXX, target through a link
// as runfile_prepare finds it).
// Returned:  notes  one line for each folder removed, or that could not be
// Notes:     A folder is removed only when it is a folder (not a link) of this
//            process's effective user holding its regular file "owner" of one
//            name with exactly "tarniv process PID" (no leading zero) and a free
//            lock, and besides it nothing but its regular file "partial" of one
//            name (none of the run's inputs). Anything else of that name, another user's folder, a folder
//            holding a user's file, one without its owner file or of a live run,
//            is kept. The folder is reached through its parent's descriptor and
//            its own, and removed only while its name still names it. Harmless
//            when there is none.
void runfiles_clear_leftovers(const std::vector<std::string>& names, std::vector<std::string>& notes);

// running_marker_remove - remove the running marker this process made, if it is
// still the same file. A removal that fails is said on standard error ("Left the
// running marker NAME: cannot remove it: REASON; ..."). Safe in a signal handler.
void running_marker_remove();

// same_as_input_message - the refusal of a run file name that is the input in.
std::string same_as_input_message(const std::string& name, const InputId& in);

// marker_exists_message - the refusal of a run while the running marker name exists.
std::string marker_exists_message(const std::string& name);

// runfiles_state - read-only view of the module state.
const RunFilesState& runfiles_state();

// runfiles_reset - forget the inputs and the marker (closes it; removes nothing),
// and clear the test settings.
void runfiles_reset();

}  // namespace tarniv
