#!/usr/bin/env python3
"""skipped-tests.py JUNIT - lists the tests that a ctest run skipped, each with its reason,
from the run's JUnit report (ctest --output-junit JUNIT): one line "skipped: NAME: REASON"
each, in the order of the report, or "skipped: none". The reason is the text GoogleTest
prints after "FILE:LINE: Skipped" (GTEST_SKIP() << REASON), its lines joined by blanks;
for a test that ctest did not run for another reason (its program missing, say), ctest's
own message. Exit status 1, with the reason, when the report cannot be read."""
import re
import sys
import xml.etree.ElementTree as ET

SKIP_LINE = re.compile(r":[0-9]+: Skipped$")
END_LINE = re.compile(r"^\[  SKIPPED \]|^\[ +[A-Z]+ +\]")


def reason(output, message):
    """The reasons GoogleTest gave in this output, else ctest's message."""
    found = []
    lines = output.splitlines()
    for k, line in enumerate(lines):
        if not SKIP_LINE.search(line):
            continue
        text = []
        for follow in lines[k + 1:]:
            if not follow.strip() or END_LINE.match(follow) or SKIP_LINE.search(follow):
                break
            text.append(follow.strip())
        found.append(" ".join(text) or "no reason given")
    if found:
        return "; ".join(found)
    return message or "no reason given"


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: skipped-tests.py JUNIT\n")
        return 2
    try:
        suite = ET.parse(argv[1]).getroot()
    except (OSError, ET.ParseError) as e:
        sys.stderr.write("skipped-tests.py: cannot read the test report %s: %s\n" % (argv[1], e))
        return 1
    said = 0
    for case in suite.iter("testcase"):
        skipped = case.find("skipped")
        if case.get("status") != "notrun" and skipped is None:
            continue
        message = skipped.get("message", "") if skipped is not None else ""
        if message == "SKIP_REGULAR_EXPRESSION_MATCHED":
            message = ""
        out = case.findtext("system-out") or ""
        print("skipped: %s: %s" % (case.get("name"), reason(out, message)))
        said += 1
    if said == 0:
        print("skipped: none")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
