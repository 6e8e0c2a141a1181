// acl.hpp - test support: POSIX ACLs set as setfacl would, written as the
// extended attribute itself (the kernel's layout: a version, then one tag,
// permission and id per entry), so that no ACL tool is needed.
#pragma once

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// ACL entry tags and the "no id" of the kernel's extended-attribute layout.
enum : std::uint16_t { kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10, kOther = 0x20 };
inline constexpr std::uint32_t kNoId = 0xffffffffu;

// One entry: tag, permission bits (4 read, 2 write, 1 search or run), and the
// user or group id of a kUser or kGroup entry (kNoId for the others).
struct AclEntry {
  std::uint16_t tag, perm;
  std::uint32_t id;
};

// set_acl - sets the entries as p's access ACL, or with default_acl as the
// default ACL of folder p (what is made in it inherits). The entries go as
// given: the kernel refuses a list out of order or without the user, group
// and other entries (and a mask where there are named entries). A link is
// followed.
inline ::testing::AssertionResult set_acl(const std::filesystem::path& p, const std::vector<AclEntry>& entries,
                                          bool default_acl = false) {
  std::string raw(4, '\0');
  const std::uint32_t version = 2;
  std::memcpy(raw.data(), &version, 4);
  for (const auto& e : entries) {
    char b[8];
    std::memcpy(b, &e.tag, 2);
    std::memcpy(b + 2, &e.perm, 2);
    std::memcpy(b + 4, &e.id, 4);
    raw.append(b, 8);
  }
  const char* name = default_acl ? "system.posix_acl_default" : "system.posix_acl_access";
  if (::setxattr(p.c_str(), name, raw.data(), raw.size(), 0) != 0)
    return ::testing::AssertionFailure() << "cannot set " << name << " on " << p << ": " << std::strerror(errno);
  return ::testing::AssertionSuccess();
}

// acl_with - an ACL of mode 0755 (or 0775 with group 7) plus the named
// entries (kUser and kGroup ones, each kept in its place) and the mask; for
// instance acl_with({{kUser, 7, uid}}, 7) is setfacl's
// user::rwx user:UID:rwx group::r-x mask::rwx other::r-x.
inline std::vector<AclEntry> acl_with(std::vector<AclEntry> named, std::uint16_t mask, std::uint16_t group = 5) {
  std::vector<AclEntry> e{{kUserObj, 7, kNoId}};
  for (const auto& n : named)
    if (n.tag == kUser) e.push_back(n);
  e.push_back({kGroupObj, group, kNoId});
  for (const auto& n : named)
    if (n.tag == kGroup) e.push_back(n);
  e.push_back({kMask, mask, kNoId});
  e.push_back({kOther, 5, kNoId});
  return e;
}

// The user "nobody": another user than the one running the test.
inline constexpr std::uint32_t kNobodyUid = 65534;

// set_nobody_acl - sets on p, as set_acl does, setfacl's user::rwx
// user:nobody:rwx group::r-x mask::rwx other::r-x: another user may write
// it. With default_acl, the default ACL that what is made in folder p
// inherits.
inline ::testing::AssertionResult set_nobody_acl(const std::filesystem::path& p, bool default_acl = false) {
  return set_acl(p, acl_with({{kUser, 7, kNobodyUid}}, 7), default_acl);
}

// has_acl - whether p carries the attribute name ("system.posix_acl_access"
// or "system.posix_acl_default"). A link is followed.
inline bool has_acl(const std::filesystem::path& p, const std::string& name) {
  return ::getxattr(p.c_str(), name.c_str(), nullptr, 0) >= 0;
}

}  // namespace testsupport
