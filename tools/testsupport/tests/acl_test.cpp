// Tests of the ACL helper against the kernel's own reading of what it wrote:
// the group bits of the mode show the mask, another user may write exactly
// where the entries let them, a default ACL reaches what is made in the
// folder, and a list the kernel does not take is refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "acl.hpp"
#include "child_process.hpp"
#include "temp_files.hpp"

namespace {

using testsupport::acl_with;
using testsupport::AclEntry;
using testsupport::TempDir;

// Whether the ordinary user (nobody, for root) may open file for writing.
bool other_may_write(const std::string& file) {
  const testsupport::ChildResult r = testsupport::run_in_child([&] {
    if (!testsupport::become_ordinary_user()) _exit(3);
    const int fd = ::open(file.c_str(), O_WRONLY);
    _exit(fd >= 0 ? 0 : errno == EACCES ? 1 : 2);
  });
  EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << ": " << r.err;
  return r.status == 0;
}

TEST(Acl, EntriesAsTheKernelReadsThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: another user's write is tried as the user nobody";
  const passwd* pw = ::getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  const std::uint32_t nobody = pw->pw_uid, nogroup = pw->pw_gid;
  struct Case {
    const char* what;
    std::vector<AclEntry> entries;
    bool taken;       // the kernel takes the list
    bool may_write;   // nobody may write the file
  };
  const std::vector<Case> cases{
      {"no named entry", acl_with({}, 5), true, false},
      {"a named user who may write", acl_with({{testsupport::kUser, 7, nobody}}, 7), true, true},
      {"the mask takes the named user's write away", acl_with({{testsupport::kUser, 7, nobody}}, 5), true, false},
      {"a named user without write", acl_with({{testsupport::kUser, 5, nobody}}, 7), true, false},
      {"a named group the user is in", acl_with({{testsupport::kGroup, 7, nogroup}}, 7), true, true},
      {"a named entry without a mask",
       {{testsupport::kUserObj, 7, testsupport::kNoId},
        {testsupport::kUser, 7, nobody},
        {testsupport::kGroupObj, 5, testsupport::kNoId},
        {testsupport::kOther, 5, testsupport::kNoId}},
       false, false},
  };
  const TempDir dir(0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.write(std::string("f-") + std::to_string(&c - cases.data()), "x\n");
    EXPECT_FALSE(testsupport::has_acl(file, "system.posix_acl_access"));
    EXPECT_EQ(static_cast<bool>(testsupport::set_acl(file, c.entries)), c.taken);
    EXPECT_EQ(testsupport::has_acl(file, "system.posix_acl_access"), c.taken);
    struct stat sb {};
    ASSERT_EQ(::stat(file.c_str(), &sb), 0);
    // With an ACL, the group bits are the mask; without one, the mode as made.
    const unsigned mask = c.taken ? c.entries[c.entries.size() - 2].perm : 4u;
    EXPECT_EQ((sb.st_mode >> 3) & 7, mask);
    EXPECT_EQ(other_may_write(file), c.may_write);
  }
}

// A folder's default ACL: what is made in it takes the entries, as an access
// ACL (with the mask bounded by the mode it is made with) and, for a folder,
// as its own default ACL.
TEST(Acl, ADefaultAclReachesWhatIsMadeInTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: another user's write is tried as the user nobody";
  const passwd* pw = ::getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  const TempDir dir(0755);
  ASSERT_TRUE(testsupport::set_acl(dir.path(), acl_with({{testsupport::kUser, 7, pw->pw_uid}}, 7), true));
  EXPECT_TRUE(testsupport::has_acl(dir.path(), "system.posix_acl_default"));
  EXPECT_FALSE(testsupport::has_acl(dir.path(), "system.posix_acl_access"));
  const std::string file = dir.path() + "/made";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(testsupport::has_acl(file, "system.posix_acl_access"));
  EXPECT_FALSE(testsupport::has_acl(file, "system.posix_acl_default"));
  EXPECT_TRUE(other_may_write(file));
  const std::string sub = dir.path() + "/sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  EXPECT_TRUE(testsupport::has_acl(sub, "system.posix_acl_access"));
  EXPECT_TRUE(testsupport::has_acl(sub, "system.posix_acl_default"));
}

}  // namespace
