// small_body_list.cpp - perturber selection on the bodies of a small-body file.
#include "small_body_list.hpp"

#include <algorithm>

#include "errmsg.hpp"
#include "textfmt.hpp"

namespace {

constexpr std::size_t kNameLength = 56;  // characters of a name on the file

bool is_blank(std::string_view t) { return t.find_first_not_of(' ') == std::string_view::npos; }

// Cuts t to n characters or pads it with blanks to exactly n, so keys compare over one fixed
// width: "Ceres" with n = 56 becomes "Ceres" followed by 51 blanks.
std::string fit(std::string_view t, std::size_t n) {
  std::string r(t.substr(0, std::min(t.size(), n)));
  r.resize(n, ' ');
  return r;
}

// Keys are upper-cased by cucase after fitting, so the match ignores case.
std::string key_of(std::string_view t) {
  std::string k = fit(t, kNameLength);
  cucase(k);
  return k;
}

}  // namespace

void sblist_find(const SmallBodyList& list, std::span<const std::string> names,
                 std::span<int> flags) {
  // Only bodies with both a name and a flag slot take part; flags past n are left as they were.
  const std::size_t n = std::min(std::size_t(list.size()), flags.size());
  std::fill(flags.begin(), flags.begin() + std::ptrdiff_t(n), 0);
  std::vector<std::string> stored;
  stored.reserve(n);
  // The stored keys are built once here rather than once per requested name.
  for (std::size_t k = 0; k < n; ++k) stored.push_back(key_of(list.names[k]));

  for (const std::string& name : names) {
    if (is_blank(name)) continue;
    const std::string key = key_of(name);
    bool found = false;
    // Both keys are 56 characters, so index 1 always exists; the loop stops at the first equal
    // body, so only that one is flagged.
    for (std::size_t k = 0; k < n && !found; ++k) {
      const std::string& b = stored[k];
      // "Ceres" finds "A/Ceres": without a prefix of its own the key is
      // compared with the stored name after its prefix.
      if (key[1] != '/' && b[1] == '/')
        found = fit(std::string_view(b).substr(2), kNameLength) == key;
      else
        found = b == key;
      if (found) flags[k] = 1;
    }
    if (!found)
      errabt("SBFIND", "Requested designation not found: " + name.substr(0, std::min(name.size(), std::size_t(47))));
  }
}

void sblist_get(const SmallBodyList& list, std::span<const int> flags, int& count,
                std::span<std::string> names) {
  // count keeps rising past names.size(), so it reports every flagged body even though only the
  // first names.size() entries are written.
  const std::size_t n = std::min(std::size_t(list.size()), flags.size());
  count = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (flags[k] <= 0) continue;
    if (std::size_t(count) < names.size()) {
      std::string& out = names[std::size_t(count)];
      // out keeps its own length: fit cuts or blank-pads the name to it.
      out = fit(list.names[k], out.size());
    }
    ++count;
  }
}
