// fuzz_support.hpp - shared pieces of the fuzz targets.
//
// Clean aborts: the readers end the run on purpose through exit (errabt and
// the keyword store 255, keyed-file failures 1, the numerical message
// processor 2). The fuzz executables are linked with -Wl,--wrap=exit, so every
// call to exit from the project's code lands in __wrap_exit (fuzz_support.cpp).
// While a reader runs under run_guarded, __wrap_exit throws FuzzExit instead of
// ending the process: destructors on the way run (files are closed, memory is
// freed), the target resets the modules and the fuzzer goes on. An exit status
// other than the documented ones, or an exit from outside run_guarded, is a
// finding. Nothing of this reaches the project's libraries or programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

struct FuzzExit {
  int status;  // the status given to exit
};

// run_guarded - run fn; a call to exit inside it returns here.
// Returned:  -1 when fn returned, else the exit status (0..255 as the
//            process would have seen it). Aborts on a status outside allowed.
int run_guarded(const std::function<void()>& fn, std::initializer_list<int> allowed);

// A private scratch directory of this process (made once, under $TMPDIR or /tmp).
const std::string& scratch_dir();

// write_file - replace a file with the bytes given.
void write_file(const std::string& path, const std::uint8_t* data, std::size_t size);
void write_file(const std::string& path, std::string_view text);

// split - the input cut at each occurrence of sep (sep itself dropped).
std::vector<std::string_view> split(std::string_view text, std::string_view sep);

// set_env - setenv, or unsetenv for a null value.
void set_env(const char* name, const char* value);

}  // namespace fuzz
