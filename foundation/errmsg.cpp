// errmsg.cpp - messages, abort and process exit.
#include "errmsg.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "header.hpp"
#include "outfile.hpp"
#include "units.hpp"

namespace {
ErrState s;

std::string_view trimmed(std::string_view text) {
  return text.substr(0, static_cast<std::size_t>(lentrm(text)));
}

// Stream of the error unit: unit 0 is standard error unless the progress
// display has connected it to the terminal device.
std::FILE* error_stream() {
  if (s.error_unit == kUnitStdout) return stdout;
  std::FILE* f = unit_stream(s.error_unit);
  return f != nullptr ? f : stderr;
}

void put_line(std::FILE* f, std::string_view lead, std::string_view text) {
  std::fwrite(lead.data(), 1, lead.size(), f);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
}

// Error-stream copy: report lines already written go out first, so that a
// terminal showing both streams shows them in the order produced.
void put_error_line(std::string_view text) {
  stdout_flush();
  std::FILE* f = error_stream();
  put_line(f, "", text);
  std::fflush(f);
}

void flush_all() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

// Whether the report reached standard output; when not, says so on
// standard error, the one channel left.
bool report_written() {
  std::string why;
  if (stdout_check(why)) return true;
  std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(stderr);
  return false;
}

constexpr std::string_view kAbortLine = "*** ABORT ***  Called by: ";

MemoryAbort memory_abort = nullptr;
std::terminate_handler previous_terminate = nullptr;

// std::terminate: for want of memory the program's own abort, else as before.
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
  if (memory && memory_abort != nullptr) memory_abort();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}
}  // namespace

void errini() {
  if (s.enabled) return;
  s.enabled = true;
  s.error_unit = kUnitStderr;
}

void errmsg(std::string_view text) {
  const std::string_view t = trimmed(text);
  if (s.enabled) put_error_line(t);
  put_line(stdout, " ", t);
}

void errwrt(std::string_view text) {
  const std::string_view t = trimmed(text);
  if (s.enabled) {
    put_error_line(t);
  } else {
    put_line(stdout, " ", t);
  }
}

void errabt(std::string_view tag, std::string_view text) {
  const std::string_view tg = trimmed(tag);
  const std::string_view t = trimmed(text);
  if (s.enabled) {
    stdout_flush();
    std::FILE* f = error_stream();
    std::fputc('\n', f);
    if (!t.empty()) put_line(f, "", t);
    std::fwrite(kAbortLine.data(), 1, kAbortLine.size(), f);
    put_line(f, "", tg);
    std::fflush(f);
  }
  if (!t.empty()) put_line(stdout, " ", t);
  std::fputc(' ', stdout);
  std::fwrite(kAbortLine.data(), 1, kAbortLine.size(), stdout);
  put_line(stdout, "", tg);
  syexit(-1);
}

void errabt_memory(std::string_view tag, std::string_view step) {
  // A fixed buffer: the heap may have nothing left to give.
  static char text[160];
  std::snprintf(text, sizeof text, "Memory allocation error while %.*s.", static_cast<int>(step.size()),
                step.data());
  errabt(tag, text);
}

void err_memory_handler(MemoryAbort abort) {
  memory_abort = abort;
  const std::terminate_handler old = std::set_terminate(on_terminate);
  if (old != on_terminate) previous_terminate = old;
}

int errprm(std::string_view prompt) {
  std::FILE* f = error_stream();
  std::fwrite(prompt.data(), 1, prompt.size(), f);
  std::fflush(f);
  return kUnitStdin;
}

int errgun() { return s.error_unit; }

int lentrm(std::string_view text) {
  const std::size_t n = text.find_last_not_of(' ');
  return n == std::string_view::npos ? 0 : static_cast<int>(n + 1);
}

void sysini() {}

void syexit(int status) {
  prgclo();
  // A report that did not reach standard output is a failed run, whatever
  // status the run was going to end with.
  if (!report_written()) status = -1;
  flush_all();
  std::exit(status);
}

void halt() {
  // The status is a failure already; a lost report is still said.
  report_written();
  flush_all();
  std::exit(1);
}

const ErrState& errmsg_state() { return s; }

void errmsg_reset() { s = ErrState{}; }
