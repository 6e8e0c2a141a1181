// Whole-script test of scripts/fuzz.sh's time argument: a whole number of seconds
// reaches the fuzzer as written, anything else is refused before anything is
// installed or built (libFuzzer itself would read "1e3" as one second and "abc"
// as no limit at all).
#include <gtest/gtest.h>

#include <string>

#include "child_process.hpp"

namespace {

TEST(FuzzScript, SecondsThatAreNoWholeNumberAreRefused) {
  const std::string script = std::string(NV_SOURCE_DIR) + "/scripts/fuzz.sh";
  for (const std::string seconds : {"1e3", "1 0", "abc", "0", "-5", "10s", " 60", "060"}) {
    SCOPED_TRACE("SECONDS=" + seconds);
    // A target name that exists nowhere: a run that went on would fail later, not here.
    const testsupport::ChildResult r = testsupport::run_program("/bin/bash", {script, seconds, "no-such-target"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "fuzz.sh: SECONDS=" + seconds + ": expecting a whole number of seconds from 1\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
