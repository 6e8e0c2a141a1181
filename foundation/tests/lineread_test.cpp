// Bounded reading of text lines: lines cut to their kept columns with what
// lies beyond only looked at, line ends of either kind, the bound on the bytes
// of a file, and a failed read.
#include "lineread.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_files.hpp"

namespace {

struct Got {
  std::vector<std::string> lines;
  std::vector<bool> cut;
  LineRead last = LineRead::line;
};

Got read_all(const std::string& path, std::size_t keep, long long max_bytes = kMaxTextFileBytes) {
  Got g;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return g;
  LineReader r(f, keep, max_bytes);
  std::string line;
  while ((g.last = r.next(line)) == LineRead::line) {
    g.lines.push_back(line);
    g.cut.push_back(r.cut());
  }
  std::fclose(f);
  return g;
}

TEST(LineReader, LinesCutToTheirKeptColumns) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t keep;
    std::vector<std::string> lines;
    std::vector<bool> cut;
  };
  const std::string big(200000, 'x');
  const Case cases[] = {
      {"plain lines", "ab\ncd\n", 10, {"ab", "cd"}, {false, false}},
      {"no final line end", "ab\ncd", 10, {"ab", "cd"}, {false, false}},
      {"carriage returns before the line end", "ab\r\ncd\r\r\n", 10, {"ab", "cd"}, {false, false}},
      {"empty lines", "\n\nx\n", 10, {"", "", "x"}, {false, false, false}},
      {"empty file", "", 10, {}, {}},
      {"exactly the kept columns", "abcd\n", 4, {"abcd"}, {false}},
      {"blanks beyond lose nothing", "abcd    \r\nef\n", 4, {"abcd", "ef"}, {false, false}},
      {"text beyond is cut", "abcdE\nef\n", 4, {"abcd", "ef"}, {true, false}},
      {"a line longer than the read buffer", "ab" + big + "\nnext\n", 5, {"abxxx", "next"}, {true, false}},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("f.txt", c.text);
    const Got g = read_all(path, c.keep);
    EXPECT_EQ(g.lines, c.lines);
    EXPECT_EQ(g.cut, c.cut);
    EXPECT_EQ(g.last, LineRead::end);
  }
}

TEST(LineReader, BoundAndFailure) {
  testsupport::TempDir dir;
  // Reading stops once the bound is reached: what was read before it counts.
  const std::string path = dir.write("f.txt", "one\n" + std::string(100000, 'y'));
  Got g = read_all(path, 10, 4096);
  EXPECT_EQ(g.lines, std::vector<std::string>{"one"});
  EXPECT_EQ(g.last, LineRead::too_long);
  // An endless stream ends at the bound.
  g = read_all("/dev/zero", 10, 1 << 20);
  EXPECT_TRUE(g.lines.empty());
  EXPECT_EQ(g.last, LineRead::too_long);
  // A folder opens but cannot be read.
  std::FILE* f = std::fopen(dir.path().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  LineReader r(f, 10);
  std::string line;
  EXPECT_EQ(r.next(line), LineRead::failed);
  EXPECT_EQ(r.error(), EISDIR);
  std::fclose(f);
}

// A 300 MB line is read past in a process that may grow by far less.
TEST(LineReader, HugeLineIsNotHeld) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/huge.txt";
  {
    // The long line is a hole of the file: zero bytes that take no disk space.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("first\nx", f);
    std::fseek(f, 300L << 20, SEEK_CUR);
    std::fputs("\nlast\n", f);
    std::fclose(f);
  }
  const auto r = testsupport::run_with_memory_limit(64u << 20, [&] {
    const Got g = read_all(path, 150);
    for (std::size_t i = 0; i < g.lines.size(); ++i)
      std::printf("%zu %d\n", g.lines[i].size(), int(g.cut[i]));
  });
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.out, "5 0\n150 1\n4 0\n") << r.err;
}

}  // namespace
