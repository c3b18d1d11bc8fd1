// What GNU tar says when it cannot carry an attribute, and exits 0 all the
// same: the messages as tar 1.34 prints them (to a file system without
// extended attributes or ACLs, ramfs), read whole and cut anywhere.
#include "volume/lost_attributes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vrk::volume {
namespace {

// The verdict on output written whole, then byte by byte: the same.
std::string verdictOn(const std::string& output) {
  LostAttributes whole;
  // Each write has to succeed even when the text reports a loss: the loss shows only in verdict().
  EXPECT_TRUE(whole.write(output));
  LostAttributes bytes;
  // One byte per write puts a cut at every place a message can be split: inside a word, inside a
  // quoted name, between a newline and the next "tar: ". Each view covers the loop's own copy of
  // the byte, gone after the iteration, so write() must keep bytes, not views.
  for (const char c : output) EXPECT_TRUE(bytes.write(std::string_view(&c, 1)));
  // A Status is true on success and has an error only otherwise, so a verdict without loss becomes
  // the empty string that the table uses for it.
  const auto message = [](const Status& verdict) {
    return verdict ? std::string() : verdict.error().message();
  };
  // Both verdicts are asked for after the last byte, so a final line without a newline is judged
  // too.
  EXPECT_EQ(message(whole.verdict()), message(bytes.verdict())) << output;
  return message(whole.verdict());
}

// The first loss is named in full and later ones are only counted: losing 'user.a' and then
// 'user.b' names "user.a" and adds "and 1 more". A message cut before its reason still counts,
// with the reason left empty.
TEST(LostAttributes, NamesTheFileAndTheAttributeTarCouldNotCarry) {
  struct Case {
    const char* name;
    std::string output;
    std::string verdict;  // empty: nothing lost
  };
  // For the two ACL calls this reason means no loss, while "Invalid argument" or "Permission
  // denied" does. For an extended attribute this same reason is a loss.
  const std::string unsupported = "Operation not supported";
  // The verdicts are raw strings: \n and \t in them are a backslash and a letter, where the output
  // holds a real newline and tab. So a file name may span lines and contain a quote, and neither
  // the first newline nor the first quote can be taken as its end.
  const Case cases[] = {
      {"an attribute not set",
       "tar: setxattrat: Cannot set 'user.x' extended attribute for file './f': " + unsupported + "\n",
       R"(tar could not set the extended attribute "user.x" of "./f": Operation not supported)"},
      {"the file capability of a file whose name holds a newline and a quote",
       "tar: setxattrat: Cannot set 'security.capability' extended attribute for file './a\nb\t'c': " +
           unsupported + "\n",
       R"(tar could not set the extended attribute "security.capability" of "./a\nb\t'c": )" + unsupported},
      {"an attribute of a symlink",
       "tar: lsetxattr: Cannot set 'trusted.t' extended attribute for file './l': Operation not permitted\n",
       R"(tar could not set the extended attribute "trusted.t" of "./l": Operation not permitted)"},
      {"an ACL's own attribute, through kubectl after its own line",
       "Defaulted container \"main\"\ntar: setxattrat: Cannot set 'system.posix_acl_default' extended "
       "attribute for file './d': " +
           unsupported + "\n",
       R"(tar could not set the extended attribute "system.posix_acl_default" of "./d": )" + unsupported},
      // tar gives every entry an ACL made from its mode: where none can be
      // held, nothing is lost by that.
      {"the ACLs made from the modes where the file system holds none",
       "tar: acl_set_file_at: Cannot set POSIX ACLs for file './g': " + unsupported +
           "\ntar: acl_delete_def_file_at: Cannot drop default POSIX ACLs for file '.': " + unsupported +
           "\n",
       ""},
      {"an ACL refused for another reason",
       "tar: acl_set_file_at: Cannot set POSIX ACLs for file './g': Invalid argument\n",
       R"(tar could not set the POSIX ACLs of "./g": Invalid argument)"},
      {"a default ACL inherited and left",
       "tar: acl_delete_def_file_at: Cannot drop default POSIX ACLs for file './d': Permission denied\n",
       R"(tar could not drop the default ACL inherited by "./d": Permission denied)"},
      {"attributes that could not be read", "tar: mnt/x/f: Cannot lgetxattrat: Permission denied\n",
       R"(tar could not read the extended attributes of "mnt/x/f": Permission denied)"},
      {"ACLs that could not be read", "tar: mnt/x/f: Cannot acl_get_file_at: Input/output error\n",
       R"(tar could not read the ACLs of "mnt/x/f": Input/output error)"},
      {"a message cut short", "tar: setxattrat: Cannot set 'user.x' extended attribute for file './f",
       R"(tar could not set the extended attribute "user.x" of "./f": )"},
      {"two losses",
       "tar: setxattrat: Cannot set 'user.a' extended attribute for file './f': " + unsupported +
           "\ntar: setxattrat: Cannot set 'user.b' extended attribute for file './f': " + unsupported + "\n",
       R"(tar could not set the extended attribute "user.a" of "./f": Operation not supported; and 1 more )"
       "that tar could not carry"},
      {"a tar built without attributes", "tar: XATTR support is not available\n",
       "tar: XATTR support is not available"},
      // Its ACLs travel as their system.posix_acl_* attributes all the same.
      {"a tar built without ACLs", "tar: POSIX ACL support is not available\n", ""},
      {"the other warnings of a copy",
       "tar: ./app.sock: socket ignored\ntar: ./old: implausibly old time stamp 1969-12-31 23:59:59.5\n"
       "tar: Removing leading `/' from member names\n",
       ""},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(verdictOn(c.output), c.verdict) << c.name;
}

TEST(LostAttributes, RestartForgetsWhatWasRead) {
  LostAttributes lost;
  // The text stops inside a second message, so restart() meets both a recorded loss and an
  // unfinished line.
  ASSERT_TRUE(
      lost.write("tar: setxattrat: Cannot set 'user.x' extended attribute for file './f': no\ntar: "));
  // Without this check the last one would also pass if the loss had never been noticed.
  ASSERT_FALSE(lost.verdict());
  lost.restart();
  EXPECT_TRUE(lost.verdict());
}

}  // namespace
}  // namespace vrk::volume
