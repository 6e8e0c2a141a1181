// private_folder.hpp - the private folders of the output module (outfile):
// where a temporary cannot be an unnamed file, it lies in a folder of the
// run's own beside the output. Internal to the module: only outfile.cpp
// uses these routines, and they keep their lists in its state.
//
// An output is written to an unnamed temporary file (O_TMPFILE) in its
// folder wherever the file system allows it: it has no name until it is
// complete, and the kernel frees it with the process however the process
// ends, so a killed run leaves nothing behind. Where a name cannot be
// avoided (a file system without unnamed files, a writer that creates its
// file itself, the instant in which a complete output replaces an existing
// one) the temporary lies in a private folder ".BASE.XXXXXX" beside the
// output (BASE cut to 247 bytes when longer), marked as this module's: it
// holds the file "owner" ("PROGRAM process PID") and at most the partial
// file "partial", each with that one name, and it is locked (flock) for the
// life of its run. A later run writing the same output removes such a
// folder only when all of that holds and it can take the lock: its run is
// gone. Nothing else is ever removed, whatever its name.
//
// Another user who may write the output's folder can rename a private
// folder and put a link or a folder of their own under its name between
// any two calls. So the output's folder is opened once, a private folder is
// opened once right after it is made (and refused unless it is what was
// made), and every later step works relative to those descriptors; the
// folder's name is removed only while it still shows the folder's device
// and inode.
//
// The folder is made with its owner's read, write and search bits whatever
// the umask (one that takes them would leave a folder its owner cannot
// open), and its mode is set to 0700 through its descriptor (keeping a
// set-group-id bit inherited from a shared group folder); the marker gets
// mode 0600, so that a later run can read it. Once the folder is shown to
// be the run's own, any failure removes it.
//
// Folders still listed when the process ends go at exit or on one of the
// signals that end a run (kCleanupSignals); the lists change only with
// those signals held (SignalsHeld), so that the handler always finds a
// whole list.
#pragma once

#include <signal.h>

#include <string>

#include "outfile.hpp"

namespace private_folder {

// The module state in which the folders are listed (kept by outfile.cpp).
OutfileState& state();

// The partial output in a private folder.
inline constexpr char kPartial[] = "partial";
static_assert(std::string_view(kPartial) == kReservedName);

// The signals that end a run whose temporaries must not stay behind:
// SIGXFSZ is an output grown past the file-size limit, SIGXCPU a run past
// its processor-time limit.
inline constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGXCPU};

// SignalsHeld - while one lives, the signals of kCleanupSignals wait: held
// while the list of folders changes (and between making a folder and
// listing it).
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// What make_private_folder gives: a folder, or why none.
struct NewFolder {
  int fd = -1;          // the folder, listed as pending; -1 when none
  std::string path;     // its path as messages show it
  int err = 0;          // the system's error number when none was made
  std::string refused;  // when the folder made is no longer the run's own: the message
};

// make_private_folder - make a private folder beside base in the output's
// folder dir_fd (shown as dir) for target: locked, marked, mode set, and
// listed as pending. The caller holds the signals.
// Returned:  NewFolder  fd >= 0; else err (the system's reason; whatever was
//                       made removed) or refused (what the name opened is no
//                       longer the folder made: nothing touched)
NewFolder make_private_folder(int dir_fd, const std::string& dir, const std::string& base,
                              const std::string& target);

// remove_private_folder - remove this run's private folder open as fd (its
// files through fd, its name only while it still is that folder, else said
// on standard error) and forget it; its lock goes.
void remove_private_folder(int fd);

// remove_leftovers - remove the private folders of earlier runs for base in
// the output's folder dir_fd (shown as dir) whose runs are gone, saying so
// on standard error, one line each.
void remove_leftovers(int dir_fd, const std::string& dir, const std::string& base);

// set_holds - mark what the listed folder fd may hold from now on
// (PrivateFolder::partial), with the signals held.
void set_holds(int fd, bool PrivateFolder::*what, bool on);

// step_done - call the tests' step hook, if any, after a step on a folder.
void step_done(const char* step, const std::string& folder);

// close_folder - close the descriptors of a listed folder (its lock goes).
void close_folder(const PrivateFolder& p);

}  // namespace private_folder
