// vrkctl as an operator runs it: the built binary against the simulator's
// sample platform, with the real kubectl and tar, through the kubeconfig
// file the simulator writes; as root without sudo, and as a user whose
// copies go through sudo. The runs poll every waitingDelay seconds like in
// production, so each suite makes its runs once and its cases check what
// they left: the backup path, the claims, the simulator's request log and
// the output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/claim_snapshot.h"
#include "support/kubesim_process.h"
#include "support/run_program.h"
#include "support/vrkctl_platform.h"
#include "util/build_settings.h"
#include "util/byte_size.h"

namespace vrk::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Claim;
using test::ClaimSnapshot;
using test::firstDifference;
using test::firstMissingInOrder;
using test::logLines;
using test::Platform;
using test::RunResult;
using test::snapshotOf;
using test::writeFile;

// An alias rather than a copy, short because it appears in nearly every path and step below.
const std::string& common = test::commonNamespace;

// The claims a full run copies: MongoDB's and those of the completed
// projects, "minio" excepted.
const std::vector<Claim> copiedClaims = {
    {common, "dravix-common-mongodb"},
    {"team-alpha", "alpha-data"},
    {"team-alpha", "alpha-cache"},
    {"team-beta", "beta-files"},
};

// Claims no run may touch: the platform's object storage and a project
// that is not completed.
const std::vector<Claim> untouchedClaims = {
    {"team-alpha", "minio"},
    {"team-gamma", "gamma-data"},
};

// ---- A claim as real volumes hold them ----

// The claim that gets the entries of a real volume.
const Claim realVolume{"team-beta", "beta-files"};
// 2 GiB, or 2147483648 bytes. The shift is done in 64 bits because the result does not fit a
// 32-bit int.
constexpr std::uint64_t sparseSize = std::uint64_t{2} << 30;
// Upper bound for the disk space the sparse file may take in any of its copies, far below its 2
// GiB length.
constexpr std::uint64_t tenMiB = 10 << 20;

// chmod comes last and is not subject to the umask, so the file ends with exactly the given mode.
// Giving files to other ids needs root. A failed ASSERT leaves only this function; the caller goes
// on, with the test marked as failed.
void put(const fs::path& path, const std::string& content, mode_t mode, uid_t uid, gid_t gid) {
  writeFile(path, content);
  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Missing parents are created too, but only the last folder gets the owner and mode. An existing
// folder is accepted and adjusted.
void folder(const fs::path& path, mode_t mode, uid_t uid, gid_t gid) {
  fs::create_directories(path);
  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// What a file system in use holds besides ordinary files: a root-only
// lost+found, a socket its program left behind, a FIFO, a large sparse
// file, hard links, names no shell line or text format survives, and
// folders only their owners (ids the host does not know) may enter.
void addRealVolume(const fs::path& claim) {
  // The folder is set up before the file goes into it, so that its owner and mode do not depend on
  // what writeFile does for a missing parent.
  folder(claim / "lost+found", 0700, 0, 0);
  put(claim / "lost+found/#1234567", "recovered\n", 0600, 0, 0);

  const fs::path socket = claim / "app.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array. Strictly less leaves room for the terminating zero that
  // strcpy writes, so a deep temporary directory fails here instead of overrunning the array.
  ASSERT_LT(socket.string().size(), sizeof address.sun_path) << socket;
  std::strcpy(address.sun_path, socket.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // bind() is what creates the socket's entry in the folder. Closing the descriptor afterwards
  // does not remove it, which gives the left-behind socket.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  ::close(fd);

  // A FIFO has to be copied as a node. A program that opened it to read its content would wait for
  // a writer that never comes.
  ASSERT_EQ(::mkfifo((claim / "events.fifo").c_str(), 0620), 0);
  ASSERT_EQ(::chown((claim / "events.fifo").c_str(), 33, 33), 0);

  const fs::path sparse = claim / "disk.img";
  const int image = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
  ASSERT_GE(image, 0);
  // Growing an empty file with ftruncate sets its length without storing data, so all 2 GiB start
  // as one hole.
  ASSERT_EQ(::ftruncate(image, static_cast<off_t>(sparseSize)), 0);
  // Five bytes at the 1 GiB mark put data between two holes. A copy that kept only the length, or
  // dropped the data, would differ.
  ASSERT_EQ(::pwrite(image, "hello", 5, static_cast<off_t>(sparseSize / 2)), 5);
  ::close(image);
  ASSERT_EQ(::chown(sparse.c_str(), 1000, 1000), 0);

  // The first name must exist before it can be linked. The link goes into docs, which the claim
  // has to hold already, since create_hard_link makes no folders.
  put(claim / "shared/original.txt", "one inode, two names\n", 0644, 1000, 1000);
  fs::create_hard_link(claim / "shared/original.txt", claim / "docs/same-inode.txt");

  // A line feed, a tab, a backslash and bytes that are not valid UTF-8. In the last name the
  // letter t and the dot end the two hex escapes, as neither is a hex digit.
  for (const std::string name :
       {"line\nbreak.txt", "tab\there.txt", "back\\slash.txt", "latin1-\xe9t\xe9.txt"}) {
    put(claim / "names" / name, "named " + name + "\n", 0644, 1000, 1000);
  }

  // Mode 0700 shuts out everyone but the owner and root, so a copy made without privilege could
  // not read below this folder.
  folder(claim / "private-4242", 0700, 4242, 4242);
  put(claim / "private-4242/key", "only 4242 reads this\n", 0600, 4242, 4242);
  // The ids 70000 and 70001 are above 65535, so they survive only where ids are kept in more than
  // 16 bits. Owner and group differ, so a swap of the two would show.
  folder(claim / "private-4242/inner-70000", 0700, 70000, 70001);
  put(claim / "private-4242/inner-70000/deep.txt", "deep\n", 0600, 70000, 70001);
}

void setAttribute(const fs::path& path, const std::string& name, const std::string& value) {
  ASSERT_EQ(::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
      << path << " " << name << ": " << std::strerror(errno);
}

void setAcl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"setfacl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto set = test::runCommand(argv);
  ASSERT_EQ(set.exitCode, 0) << set.err;
}

void setTime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// What tar must carry beside the data: user.* and trusted.* attributes, a
// file capability (cap_net_raw+ep, as setcap writes it), an access ACL whose
// mask limits the group to r--, a default ACL and the ACL a file created
// below it inherits, and modification times to the nanosecond, one of them
// before 1970.
void addAttributes(const fs::path& claim) {
  const fs::path tree = claim / "attributes";
  fs::create_directories(tree);
  const fs::path tagged = tree / "tagged.bin";
  put(tagged, "tagged\n", 0755, 1000, 1000);
  setAttribute(tagged, "user.origin", std::string("camera 7\n\xff\0end", 14));
  setAttribute(tagged, "trusted.scanned", "2026-12-17");
  setAttribute(tagged, "security.capability",
               std::string("\x01\0\0\x02\0\x20\0\0", 8) + std::string(12, '\0'));
  setTime(tagged, 1700000000, 123456789);

  const fs::path limited = tree / "limited.txt";
  put(limited, "the group may only read\n", 0664, 1000, 1000);
  setAcl({"-m", "u:4242:rw-,g::rw-,m::r--", limited.string()});
  setTime(limited, 1700000001, 999999999);

  const fs::path shared = tree / "shared";
  folder(shared, 02770, 1000, 1000);
  setAcl({"-d", "-m", "u:4242:rwx,g:70001:r-x", shared.string()});
  writeFile(shared / "inherited.txt", "made after the default ACL\n");
  setTime(shared / "inherited.txt", -2, 500000000);
}

// The tests' own account of what tar must carry, read by the programs an
// operator would use: every attribute in hex, the ACLs with numeric ids,
// and each entry's mode, owners, size and modification time to the
// nanosecond. Names are relative to folder, so that a claim and its copy
// read alike.
std::string attributeReport(const fs::path& folder) {
  const auto report =
      test::runCommand({"sh", "-c",
                        "cd \"$1\" && getfattr -R -d -m - -h -e hex . && getfacl -R -P -n -p . && "
                        "find . -exec stat -c '%n %A %u %g %s %y' {} + | sort",
                        "sh", folder.string()});
  EXPECT_EQ(report.exitCode, 0) << report.err;
  return report.out;
}

// Edits, adds and deletes files in every claim a run copies, and adds one
// to the claims no run may touch.
void changeEverything(const Platform& platform) {
  const auto mongo = platform.claimDir({common, "dravix-common-mongodb"});
  writeFile(mongo / "data/db/mongod.lock", "4242\n");
  fs::remove(mongo / "data/db/collection-2-4827364829.wt");
  writeFile(mongo / "data/db/collection-9-new.wt", "a collection created after the backup");

  const auto alpha = platform.claimDir({"team-alpha", "alpha-data"});
  writeFile(alpha / "config/app.yaml", "name: alpha\nreplicas: 3\n");
  fs::permissions(alpha / "scripts/run.sh", fs::perms::owner_read);
  ASSERT_EQ(::chown((alpha / ".env").c_str(), 0, 0), 0);
  fs::remove(alpha / "uploads/2024/03/notes with spaces.txt");
  fs::remove_all(alpha / ".cache");
  writeFile(alpha / "uploads/2024/05/new upload.bin", std::string(5000, 'x'));
  writeFile(alpha / ".new-hidden", "created after the backup\n");

  const auto cache = platform.claimDir({"team-alpha", "alpha-cache"});
  fs::remove_all(cache / "cache");
  writeFile(cache / "cache/blob-0003.bin", "newer blob");

  const auto beta = platform.claimDir({"team-beta", "beta-files"});
  fs::remove(beta / "latest-doc");
  fs::create_symlink("docs/archive/2023.tar", beta / "latest-doc");
  writeFile(beta / "docs/readme.md", "# Beta, edited\n");
  fs::remove(beta / "disk.img");
  fs::remove(beta / "docs/same-inode.txt");
  fs::permissions(beta / "lost+found", fs::perms::owner_all | fs::perms::others_exec);
  fs::remove_all(beta / "private-4242/inner-70000");
  fs::remove_all(beta / "attributes");

  for (const Claim& claim : untouchedClaims)
    writeFile(platform.claimDir(claim) / "added-after-backup", "kept\n");
}

// ---- Reading the output ----

// Where the statistics table with this title begins in out, npos when it
// is not there. The frame wraps a title wider than the table's columns, so
// the title is read back from all its lines.
std::size_t findTable(const std::string& out, const std::string& title) {
  // The bar takes three bytes in UTF-8, so the lengths below use bar.size() rather than 1.
  const std::string bar = "│";
  // Every top left corner in the output is a candidate; the search moves on to the next one when
  // the title read below it differs.
  for (std::size_t top = out.find("┌"); top != std::string::npos; top = out.find("┌", top + 1)) {
    std::istringstream in(out.substr(top));
    std::string line;
    // Skips the rest of the top border.
    std::getline(in, line);
    std::string text;
    // Title lines have a bar and a space at both ends. The first line of another shape, such as a
    // border, ends the title.
    while (std::getline(in, line) && line.starts_with(bar + " ") && line.ends_with(" " + bar)) {
      // Cuts one bar and one space from each end. For "│ Stats │" that is 13 bytes in all, less 6
      // for the bars and 2 for the spaces, which leaves the 5 of "Stats". Pieces are joined as
      // they are, so the space at a wrap has to come from the line's own padding.
      text += line.substr(bar.size() + 1, line.size() - 2 * bar.size() - 2);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Only an exact title counts, so a table whose title merely begins the same way is passed
    // over.
    if (text == title) return top;
  }
  return std::string::npos;
}

// The rows of the statistics table: subject -> kind -> count.
std::map<std::string, std::map<std::string, std::string>> tableRows(const std::string& out,
                                                                    const std::string& title) {
  std::map<std::string, std::map<std::string, std::string>> rows;
  const std::size_t begin = findTable(out, title);
  // A missing table gives an empty map, which the callers notice through their check of
  // rows.size().
  if (begin == std::string::npos) return rows;
  std::istringstream in(out.substr(begin));
  std::string subject;
  // Matches lines with exactly three cells and trims the spaces around them. The title has only
  // its two outer bars and the borders begin with other characters, so neither matches. std::regex
  // works on bytes here: the bracket excludes each of the bar's three bytes, which is enough for
  // the plain ASCII text in the cells.
  const std::regex row(R"(^│ *([^│]*?) *│ *([^│]*?) *│ *([^│]*?) *│$)");
  // Reads on to the end of the output rather than to the bottom border. That works because a run
  // prints its table last, which BothRunsLogTheirStepsInOrder checks.
  for (std::string line; std::getline(in, line);) {
    std::smatch cells;
    if (!std::regex_match(line, cells, row)) continue;
    if (cells[1] == "NAMESPACE") continue;  // the header
    // An empty first cell means the row still belongs to the subject named above it, so the last
    // name seen is kept.
    if (!cells[1].str().empty()) subject = cells[1];
    if (!cells[2].str().empty()) rows[subject][cells[2]] = cells[3];
  }
  return rows;
}

// ---- Reading the request log ----

struct Step {
  // One request expected in the simulator's log. The path must match entirely, while the default
  // empty query is found in any string and so accepts them all.
  std::string method;      // "*" for any
  std::string path;        // exact
  std::string query = "";  // contained in the query
};

// Names the missing step in a failure, for example "DELETE
// /api/v1/namespaces/team-beta/pods/transfer ?".
std::string describe(const Step& step) {
  return step.method + " " + step.path + " ?" + step.query;
}

// The index after the last step when the requests from `from` on hold the
// steps in order; the first step missing otherwise.
struct RoadEnd {
  // When a step is missing, next equals the number of requests, because the search ran to the end.
  std::size_t next = 0;
  std::optional<std::string> missing;
};

// Looks for the steps as a subsequence: requests in between are skipped, and taking the earliest
// match each time leaves the most room for the rest. With requests A, X, B the steps A, B end with
// next 3, while the steps B, A report A as missing, since the search never goes back.
RoadEnd followRoad(const std::vector<json>& requests, std::size_t from, const std::vector<Step>& steps) {
  std::size_t at = from;
  for (const Step& step : steps) {
    // A field absent from the log entry reads as an empty string, so it simply fails to match
    // instead of throwing.
    auto matches = [&](const json& r) {
      return (step.method == "*" || r.value("method", "") == step.method) &&
             r.value("path", "") == step.path && r.value("query", "").find(step.query) != std::string::npos;
    };
    while (at < requests.size() && !matches(requests[at])) ++at;
    if (at == requests.size()) return {at, describe(step)};
    // Moves past the matched request, so two equal steps in a row need two separate requests.
    ++at;
  }
  return {at, std::nullopt};
}

// The path builders from here on must give the API server's paths to the letter, because
// followRoad compares paths for equality. Subresources such as /log, /exec and /scale are appended
// by the callers.
std::string pods(const std::string& ns) {
  return "/api/v1/namespaces/" + ns + "/pods";
}
std::string pod(const std::string& ns, const std::string& name) {
  return pods(ns) + "/" + name;
}
std::string claims(const std::string& ns) {
  return "/api/v1/namespaces/" + ns + "/persistentvolumeclaims";
}
std::string claim(const std::string& ns, const std::string& name) {
  return claims(ns) + "/" + name;
}
std::string deployment(const std::string& ns, const std::string& name) {
  return "/apis/apps/v1/namespaces/" + ns + "/deployments/" + name;
}

// A project's copy: its deployments deleted, then a transfer pod created,
// exec'd into and deleted.
std::vector<Step> projectRoad(const std::string& ns, const std::vector<std::string>& deployments) {
  std::vector<Step> road;
  // The names must be listed in the order in which the run deletes them, as followRoad checks
  // order as well as presence. An empty list asks for no deletion but does not forbid one.
  for (const auto& name : deployments) road.push_back({"DELETE", deployment(ns, name)});
  road.push_back({"POST", pods(ns)});
  // Any method is accepted because an exec is a connection upgrade, which clients may open with
  // GET or with POST.
  road.push_back({"*", pod(ns, "transfer") + "/exec"});
  road.push_back({"DELETE", pod(ns, "transfer")});
  return road;
}

// Joins the parts in the order given. That order is the expectation itself, so moving a part in a
// test changes what the test demands.
std::vector<Step> concat(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::vector<Step> scratchRecreated = {
    {"DELETE", claim(common, "vrk-backup")},
    {"GET", claim(common, "vrk-backup")},
    {"POST", claims(common)},
};
const std::vector<Step> mongoStopped = {
    {"*", deployment(common, "dravix-common-mongodb") + "/scale"},
    {"GET", pods(common), "app%3Dmongodb"},
};
const std::vector<Step> platformCopy = {
    {"POST", pods(common)},
    {"*", pod(common, "transfer") + "/exec"},
    {"DELETE", pod(common, "transfer")},
};
const std::vector<Step> scratchDeleted = {
    {"DELETE", claim(common, "vrk-backup")},
    {"GET", claim(common, "vrk-backup")},
};
std::vector<Step> workerRun(const std::string& name) {
  return {{"POST", pods(common)}, {"GET", pod(common, name) + "/log"}, {"DELETE", pod(common, name)}};
}
const std::vector<Step> projectsListed = {
    {"GET", "/apis/" + std::string(settings::ProjectApiGroup) + "/v1alpha1/projects"}};
// Before its first change a full run claims the namespaces it will change,
// and at its end it gives them back.
std::string runLease(const std::string& ns) {
  return "/apis/coordination.k8s.io/v1/namespaces/" + ns + "/leases";
}
const std::vector<Step> leasesTaken = {
    {"POST", runLease(common)}, {"POST", runLease("team-alpha")}, {"POST", runLease("team-beta")}};
const std::vector<Step> leasesReleased = {{"DELETE", runLease(common) + "/vrkctl-run"},
                                          {"DELETE", runLease("team-alpha") + "/vrkctl-run"},
                                          {"DELETE", runLease("team-beta") + "/vrkctl-run"}};
const std::vector<Step> projectsCopied = concat(
    {projectRoad("team-alpha", {"alpha-web", "alpha-worker"}), projectRoad("team-beta", {"beta-app"})});

// ---- A full backup, changes, and a full restore of the sample platform ----

// The runs of one user, made once for its suite.
struct RoundTrip {
  explicit RoundTrip(const std::string& runAs) : user(runAs), platform(runAs) {
    addRealVolume(platform.claimDir(realVolume));
    addAttributes(platform.claimDir(realVolume));
    attributesBefore = attributeReport(platform.claimDir(realVolume) / "attributes");
    before = platform.snapshots(copiedClaims);
    const std::string path = platform.backupPath().string();
    backup = platform.vrkctl({"backup", "--debug", "--backup-path", path});
    backupRequests = platform.sim().requests().size();
    changeEverything(platform);
    changed = platform.snapshots(copiedClaims);
    untouchedBefore = platform.snapshots(untouchedClaims);
    restore = platform.vrkctl({"restore", "--debug", "--backup-path", path});
  }

  std::string user;
  Platform platform;
  std::map<Claim, ClaimSnapshot> before;
  std::map<Claim, ClaimSnapshot> changed;
  std::map<Claim, ClaimSnapshot> untouchedBefore;
  std::string attributesBefore;
  RunResult backup;
  RunResult restore;
  std::size_t backupRequests = 0;
};

// The claim's copy in the backup path.
fs::path copyOf(const Platform& platform, const Claim& claim) {
  // The platform's own claims go below mnt/vrk and the projects' below mnt/projects-pvc. The claim
  // team-beta/beta-files, for instance, is copied to mnt/projects-pvc/team-beta/beta-files.
  const std::string phase = claim.ns == common ? "vrk" : "projects-pvc";
  return platform.backupPath() / "mnt" / phase / claim.ns / claim.name;
}

// Parameterised by who runs vrkctl; each user is a suite of its own, so
// that its runs are made once, before its first case.
class FullRoundTrip : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body, so the pointers
    // below are not used while unset.
    if (const std::string why = test::whyCannotRunAs(GetParam()); !why.empty()) GTEST_SKIP() << why;
    // The first case of a user makes the runs and the later ones reuse them. The comparison with
    // the user keeps one user's results from being read as the other's.
    if (!run_ || run_->user != GetParam()) {
      delete run_;
      run_ = new RoundTrip(GetParam());
    }
    // These pointers only borrow from run_ and are set again before each case, so they never
    // outlive a replaced RoundTrip unnoticed.
    platform_ = &run_->platform;
    before_ = &run_->before;
    changed_ = &run_->changed;
    untouchedBefore_ = &run_->untouchedBefore;
    backup_ = &run_->backup;
    restore_ = &run_->restore;
  }
  // Runs once after each user's suite. Setting the pointer to null makes the next user's first
  // case build its own runs; deleting null is harmless when every case was skipped.
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }

  // Fetches the log anew and cuts it down to the entries that were there when the backup ended.
  static std::vector<json> backupRequests() {
    auto all = platform_->sim().requests();
    all.resize(run_->backupRequests);
    return all;
  }
  // Starts at the first request after the backup. Requests that the cases themselves cause later
  // are appended to the same log and so come at the end of this list.
  static std::vector<json> restoreRequests() {
    auto all = platform_->sim().requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(run_->backupRequests), all.end()};
  }

  static inline RoundTrip* run_ = nullptr;
  static inline const Platform* platform_ = nullptr;
  static inline const std::map<Claim, ClaimSnapshot>* before_ = nullptr;
  static inline const std::map<Claim, ClaimSnapshot>* changed_ = nullptr;
  static inline const std::map<Claim, ClaimSnapshot>* untouchedBefore_ = nullptr;
  static inline const RunResult* backup_ = nullptr;
  static inline const RunResult* restore_ = nullptr;
};

// Two instantiations rather than one with two values. In a single suite gtest would alternate the
// users case by case, and SetUp would throw away and repeat the slow runs at every change.
INSTANTIATE_TEST_SUITE_P(AsRoot, FullRoundTrip, ::testing::Values(test::testProcess));
INSTANTIATE_TEST_SUITE_P(AsOperator, FullRoundTrip, ::testing::Values(test::operatorUser));

TEST_P(FullRoundTrip, TheBackupWritesEveryClaimIntoItsFolderAndCountsThemPerProject) {
  ASSERT_EQ(backup_->status, 0) << backup_->out << backup_->err;
  const fs::path mnt = platform_->backupPath() / "mnt";
  // Compares the whole content of each claim with its copy, entry by entry, using the snapshot
  // taken before the backup rather than the claim's present state.
  for (const Claim& claim : copiedClaims) {
    // tar leaves sockets out.
    EXPECT_EQ(firstDifference(before_->at(claim).without('s'), snapshotOf(copyOf(*platform_, claim))),
              std::nullopt)
        << claim.ns << "/" << claim.name;
  }
  // The worker's dump of MongoDB.
  EXPECT_TRUE(fs::is_regular_file(mnt / "vrk" / common / "vrk-backup/mongodb.sha256"));
  EXPECT_TRUE(fs::is_directory(mnt / "vrk" / common / "vrk-backup/mongodb/data/db"));
  // Nothing else: no minio, no project that is not completed.
  std::vector<std::string> namespaces;
  // A directory iterator promises no order, hence the sort before the comparison.
  for (const auto& entry : fs::directory_iterator(mnt / "projects-pvc"))
    namespaces.push_back(entry.path().filename());
  std::sort(namespaces.begin(), namespaces.end());
  EXPECT_EQ(namespaces, (std::vector<std::string>{"team-alpha", "team-beta"}));
  EXPECT_FALSE(fs::exists(mnt / "projects-pvc/team-alpha/minio"));
  EXPECT_FALSE(fs::exists(mnt / "projects-pvc/team-beta/minio"));

  const auto rows = tableRows(backup_->out, "Stats on backup PVC by project's namespace");
  // Must hold before the lookups below, because at() throws on a missing key. Two rows also mean
  // that team-gamma, which is not completed, is not counted.
  ASSERT_EQ(rows.size(), 2u) << backup_->out;
  // team-alpha has three claims in the fixture, but minio is excepted, which leaves two.
  EXPECT_EQ(rows.at("team-alpha").at("PVCs to backup"), "2");
  EXPECT_EQ(rows.at("team-beta").at("PVCs to backup"), "1");
  // How many pods are killed depends on whether the deleted deployments'
  // pods are still terminating when they are listed: not checked here.
}

TEST_P(FullRoundTrip, TheBackupFollowsTheRoadOfTheRun) {
  const auto requests = backupRequests();
  const auto road = followRoad(requests, 0,
                               concat({projectsListed,
                                       leasesTaken,
                                       {{"GET", pod(common, "transfer")}, {"GET", pod(common, "vrk-backup")}},
                                       scratchRecreated,
                                       workerRun("vrk-backup"),
                                       mongoStopped,
                                       platformCopy,
                                       scratchDeleted,
                                       projectsCopied,
                                       leasesReleased}));
  EXPECT_EQ(road.missing, std::nullopt);
  // The worker is gone before the transfer pod mounts the scratch volume,
  // and MongoDB is scaled only after the worker ended.
  const auto workerFirst = followRoad(requests, 0,
                                      {{"DELETE", pod(common, "vrk-backup")},
                                       {"*", deployment(common, "dravix-common-mongodb") + "/scale"},
                                       {"POST", pods(common)}});
  EXPECT_EQ(workerFirst.missing, std::nullopt);
  EXPECT_FALSE(platform_->claimExists(common, "vrk-backup"));
}

TEST_P(FullRoundTrip, TheRestoreBringsEveryClaimBackExactlyAndLeavesTheOthers) {
  ASSERT_EQ(restore_->status, 0) << restore_->out << restore_->err;
  for (const Claim& claim : copiedClaims) {
    // Guards the fixture: if the edits had not altered a claim, the comparison after it would pass
    // even with a restore that did nothing.
    ASSERT_NE(firstDifference(before_->at(claim).without('s'), changed_->at(claim).without('s')),
              std::nullopt)
        << "the changes must reach " << claim.name;
    // The left side leaves out sockets while the right side is not filtered. The edits did not
    // remove app.sock, so the restore itself has to clear it from the claim, as the copy does not
    // hold it.
    EXPECT_EQ(firstDifference(before_->at(claim).without('s'), platform_->snapshot(claim)), std::nullopt)
        << claim.ns << "/" << claim.name;
  }
  for (const Claim& claim : untouchedClaims) {
    EXPECT_EQ(firstDifference(untouchedBefore_->at(claim), platform_->snapshot(claim)), std::nullopt)
        << claim.ns << "/" << claim.name;
  }
  const auto rows = tableRows(restore_->out, "Stats on restore PVC by project's namespace");
  // The edits and the restore work on the same two completed projects as the backup, so the counts
  // per project match those of the backup's table.
  ASSERT_EQ(rows.size(), 2u) << restore_->out;
  EXPECT_EQ(rows.at("team-alpha").at("PVCs to restore"), "2");
  EXPECT_EQ(rows.at("team-beta").at("PVCs to restore"), "1");
}

// Regression: both tars dropped extended attributes and ACLs without a
// word (an ACL mask that limited the group came back as the group's own
// rights), and times came back as whole seconds.
TEST_P(FullRoundTrip, AttributesAclsAndExactTimesSurviveTheBackupAndTheRestore) {
  ASSERT_EQ(backup_->status, 0) << backup_->out << backup_->err;
  ASSERT_EQ(restore_->status, 0) << restore_->out << restore_->err;
  const std::string& before = run_->attributesBefore;
  for (const std::string shown :
       {"user.origin=0x63616d65726120370aff00656e64",
        "trusted.scanned=", "security.capability=0x0100000200200000", "user:4242:rw-\t#effective:r--",
        "default:user:4242:rwx", "2023-11-14 22:13:20.123456789", "1969-12-31 23:59:58.500000000",
        "# file: shared/inherited.txt\nsystem.posix_acl_access="}) {
    EXPECT_NE(before.find(shown), std::string::npos) << shown << " in\n" << before;
  }
  EXPECT_EQ(attributeReport(copyOf(*platform_, realVolume) / "attributes"), before) << "in the backup";
  EXPECT_EQ(attributeReport(platform_->claimDir(realVolume) / "attributes"), before) << "after the restore";
}

TEST_P(FullRoundTrip, TheRestoreRefillsTheVolumesBeforeTheWorkerRunsAndLeavesMongoStopped) {
  const auto requests = restoreRequests();
  const auto road =
      followRoad(requests, 0,
                 concat({projectsListed,
                         leasesTaken,
                         {{"GET", pod(common, "transfer")}, {"GET", pod(common, "vrk-restore")}},
                         scratchRecreated,
                         mongoStopped,
                         platformCopy,
                         workerRun("vrk-restore"),
                         scratchDeleted,
                         // The backup deleted the deployments already.
                         projectRoad("team-alpha", {}),
                         projectRoad("team-beta", {}),
                         leasesReleased}));
  EXPECT_EQ(road.missing, std::nullopt);
  EXPECT_EQ(platform_->mongoReplicas(), 0);
  EXPECT_EQ(platform_->mongoPods(), "");
  EXPECT_FALSE(platform_->podExists(common, "vrk-restore"));
  EXPECT_FALSE(platform_->podExists(common, "transfer"));
  EXPECT_FALSE(platform_->claimExists(common, "vrk-backup"));
  // The worker reloaded MongoDB from the refilled scratch volume.
  EXPECT_NE(restore_->out.find("restore done: 11 files"), std::string::npos) << restore_->out;
}

TEST_P(FullRoundTrip, BothRunsLogTheirStepsInOrder) {
  // Other lines may stand between these. The line about a previous pod appears again after a pod
  // was used because the same check then does the clean-up, and there it is followed by the line
  // that the pod exists and is deleted. minio is missing from team-alpha's claims on purpose.
  const std::vector<std::string> backupLines = {
      "Ensure previous transfer pod doesn't exist",
      "Ensure previous vrk-backup pod doesn't exist",
      "Ensure previous PVC is deleted",
      "Wait PVC is absent...",
      "Creating new PVC",
      "Running with mode backup",
      "Creating pod with image '" + std::string(settings::VRKImageName) + "'",
      "Waiting for the pod is running...",
      "Printing the pod logs",
      "Waiting for the pod is terminated...",
      "Ensure previous vrk-backup pod doesn't exist",
      "Pod vrk-backup exists. Deleting it",
      "[VRK] Execute VRK PVC Backup",
      "[VRK] Stopping Mongo...",
      "[VRK] Waiting for Mongo pod to stop...",
      "[VRK] Mongo stopped",
      "[VRK] Start pod Transfer with PVC of VRK",
      "[VRK] Execute remote command to the Transfer pod",
      "[VRK] Backup VRK PVC done !",
      "[VRK] Delete Transfer pod if necessary",
      "Ensure previous transfer pod doesn't exist",
      "Pod transfer exists. Deleting it",
      "Ensure previous PVC is deleted",
      "Wait PVC is absent...",
      "Execute PVCs backup",
      "Run PVC backup on all projects",
      "PVCs found for team-alpha : alpha-cache, alpha-data",
      "Execute remote command to the Transfer pod",
      "Delete Transfer pod if necessary after backup",
      "Ensure previous transfer pod doesn't exist",
      "Pod transfer exists. Deleting it",
      "PVCs found for team-beta : beta-files",
      "Execute remote command to the Transfer pod",
      "Delete Transfer pod if necessary after backup",
      "Ensure previous transfer pod doesn't exist",
      "Pod transfer exists. Deleting it",
      "Backup PVCs done !",
  };
  // Has the same parts as the backup's list, but the platform's volumes come before "Running with
  // mode restore", which is the order the worker depends on.
  const std::vector<std::string> restoreLines = {
      "Ensure previous transfer pod doesn't exist",
      "Ensure previous vrk-restore pod doesn't exist",
      "Ensure previous PVC is deleted",
      "Wait PVC is absent...",
      "Creating new PVC",
      "[VRK] Execute VRK PVC Restore",
      "[VRK] Stopping Mongo...",
      "[VRK] Waiting for Mongo pod to stop...",
      "[VRK] Mongo stopped",
      "[VRK] Start pod Transfer with PVC of VRK",
      "[VRK] Execute remote command to the Transfer pod",
      "[VRK] Restore VRK PVC done !",
      "[VRK] Delete Transfer pod if necessary",
      "Ensure previous transfer pod doesn't exist",
      "Pod transfer exists. Deleting it",
      "Running with mode restore",
      "Creating pod with image '" + std::string(settings::VRKImageName) + "'",
      "Waiting for the pod is running...",
      "Printing the pod logs",
      "Waiting for the pod is terminated...",
      "Ensure previous vrk-restore pod doesn't exist",
      "Pod vrk-restore exists. Deleting it",
      "Ensure previous PVC is deleted",
      "Wait PVC is absent...",
      "Execute PVCs restore",
      "Run PVC restore on all projects",
      "PVCs found for team-alpha : alpha-cache, alpha-data",
      "Execute remote command to the Transfer pod",
      "Delete Transfer pod if necessary after restore",
      "Ensure previous transfer pod doesn't exist",
      "Pod transfer exists. Deleting it",
      "PVCs found for team-beta : beta-files",
      "Execute remote command to the Transfer pod",
      "Delete Transfer pod if necessary after restore",
      "Ensure previous transfer pod doesn't exist",
      "Pod transfer exists. Deleting it",
      "Restore PVCs done !",
  };
  // The lines member is a reference to one of the two lists above, which outlive the array.
  const struct {
    const char* run;
    const RunResult* result;
    const std::vector<std::string>& lines;
    const char* title;
  } cases[] = {
      {"backup", backup_, backupLines, "Stats on backup PVC by project's namespace"},
      {"restore", restore_, restoreLines, "Stats on restore PVC by project's namespace"},
  };
  for (const auto& c : cases) {
    const auto lines = logLines(c.result->out);
    EXPECT_EQ(firstMissingInOrder(lines, c.lines), std::nullopt) << c.run << ":\n" << c.result->out;
    // Failures are logged at INFO by this tool, so an entry at ERROR is not expected from either
    // run.
    for (const auto& line : lines) EXPECT_NE(line.level, "ERROR") << c.run << ": " << line.message;
    // The worker's log is relayed between the two debug lines around it.
    const auto withWorker = logLines(c.result->out, true);
    // Asking logLines for the worker's lines as well shows where its output landed. The start
    // message carries the mode, which ties the relayed log to this run.
    EXPECT_EQ(firstMissingInOrder(withWorker,
                                  {"Printing the pod logs", std::string("worker started in mode ") + c.run,
                                   "Waiting for the pod is terminated..."}),
              std::nullopt)
        << c.run;
    // The table comes last.
    const std::size_t table = findTable(c.result->out, c.title);
    // Has to stop the test when the table is missing, since substr() throws for a start of npos.
    ASSERT_NE(table, std::string::npos) << c.run;
    EXPECT_EQ(logLines(c.result->out.substr(table)).size(), 0u) << c.run;
  }
}

// The snapshots compare everything; these cases say what a real volume's
// entries must have become, so that a fixture that lost one cannot pass.
TEST_P(FullRoundTrip, ARealVolumeKeepsItsSparseFileHardLinksAndPrivateFoldersAndLeavesItsSocket) {
  ASSERT_EQ(backup_->status, 0) << backup_->out << backup_->err;
  ASSERT_EQ(restore_->status, 0) << restore_->out << restore_->err;
  const ClaimSnapshot& before = before_->at(realVolume);
  ASSERT_NE(before.find("app.sock"), nullptr);
  EXPECT_EQ(before.find("app.sock")->type, 's');
  const struct {
    const char* where;
    ClaimSnapshot snapshot;
  } sides[] = {
      {"the fixture", before.without('s')},
      {"the backup's copy", snapshotOf(copyOf(*platform_, realVolume))},
      {"the restored claim", platform_->snapshot(realVolume)},
  };
  for (const auto& side : sides) {
    const auto* image = side.snapshot.find("disk.img");
    ASSERT_NE(image, nullptr) << side.where;
    EXPECT_EQ(image->size, sparseSize) << side.where;
    EXPECT_LT(image->allocated, tenMiB) << side.where << " holds the sparse file's holes";
    EXPECT_EQ(side.snapshot.find("app.sock"), nullptr) << side.where;
    EXPECT_NE(std::ranges::find(side.snapshot.hardLinks,
                                std::vector<std::string>{"docs/same-inode.txt", "shared/original.txt"}),
              side.snapshot.hardLinks.end())
        << side.where;
    for (const char* path : {"lost+found/#1234567", "events.fifo", "names/line\nbreak.txt",
                             "names/latin1-\xe9t\xe9.txt", "private-4242/inner-70000/deep.txt"}) {
      EXPECT_NE(side.snapshot.find(path), nullptr) << side.where << ": " << test::printablePath(path);
    }
  }
  // The backup says what it could not copy; the restore's source has no socket.
  const auto verified = [](const RunResult& run) {
    std::vector<std::string> messages;
    for (const auto& line : logLines(run.out)) {
      if (line.message.starts_with("Verified ") && !line.message.starts_with("Verified the content of ") &&
          line.message.find(" in team-beta") != std::string::npos)
        messages.push_back(line.message);
    }
    return messages;
  };
  const auto backupLines = verified(*backup_);
  ASSERT_EQ(backupLines.size(), 1u) << backup_->out;
  EXPECT_TRUE(backupLines[0].ends_with(" in team-beta; 1 socket not copied")) << backupLines[0];
  const auto restoreLines = verified(*restore_);
  ASSERT_EQ(restoreLines.size(), 1u) << restore_->out;
  EXPECT_TRUE(restoreLines[0].ends_with(" in team-beta")) << restoreLines[0];
}

// A file of the backup's copy edited in place, its size and time kept (bit
// rot, a hand's edit): the listings cannot see it, the digests recorded by
// the backup can. The restore fails before anything changes in the
// cluster, naming the file, and the claims keep what they hold.
TEST_P(FullRoundTrip, AFileOfTheCopyEditedInPlaceFailsTheRestoreBeforeAnythingIsTouched) {
  ASSERT_EQ(backup_->status, 0) << backup_->out << backup_->err;
  const fs::path edited = platform_->backupPath().parent_path() / "edited";
  const auto copied = test::runProgram("/bin/cp", {"-a", platform_->backupPath().string(), edited.string()});
  ASSERT_EQ(copied.exitStatus, 0) << copied.err;
  const std::string file = "mnt/projects-pvc/team-alpha/alpha-data/scripts/run.sh";
  {
    std::fstream content(edited / file, std::ios::in | std::ios::out | std::ios::binary);
    const char first = static_cast<char>(content.get());
    content.seekp(0);
    content.put(static_cast<char>(first ^ 0x01));
  }
  const auto touched = test::runProgram(
      "/usr/bin/touch", {"-r", (platform_->backupPath() / file).string(), (edited / file).string()});
  ASSERT_EQ(touched.exitStatus, 0) << touched.err;
  const std::vector<Claim> alpha = {{"team-alpha", "alpha-data"}, {"team-alpha", "alpha-cache"}};
  const auto claims = platform_->snapshots(alpha);
  const std::size_t from = platform_->sim().requests().size();

  const auto restore = platform_->vrkctl({"restore", "-b", edited.string(), "-p", "team-alpha"});

  EXPECT_EQ(restore.status, 1) << restore.out;
  const auto lines = logLines(restore.out);
  ASSERT_FALSE(lines.empty()) << restore.out;
  EXPECT_NE(lines.back().message.find("cannot restore team-alpha: its copy in " + edited.string() +
                                      "/mnt/projects-pvc/team-alpha is not the one the backup made: \"" +
                                      file + "\": content differs: cksum "),
            std::string::npos)
      << restore.out;
  EXPECT_EQ(test::changingRequests(platform_->sim(), from), std::vector<std::string>{});
  for (const auto& [claim, before] : claims) {
    EXPECT_EQ(firstDifference(before, platform_->snapshot(claim)), std::nullopt) << claim.name;
  }
  fs::remove_all(edited);
}

// The copies write files of any owner: as anyone but root, each of their
// host commands runs under sudo, which must never stop to ask.
// The manifest is written with the copies' privilege, for an operator
// through sudo, and the restore follows it.
TEST_P(FullRoundTrip, TheBackupLeavesAManifestOfItsCopiesThatTheRestoreFollows) {
  const fs::path path = platform_->backupPath() / "vrkctl-manifest.json";
  // The word struct is needed because the function stat has the same name and would hide the type.
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Root owns the file for both users, which for the operator is only possible when it was written
  // through sudo.
  EXPECT_EQ(info.st_uid, 0u);
  // The mask removes the file type bits and keeps the permissions. Mode 0644 lets an operator read
  // the manifest without sudo.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  std::ifstream in(path);
  // With exceptions turned off, bad JSON gives a discarded value, so the test fails at the next
  // line with a clear place instead of ending in an exception.
  const json manifest = json::parse(in, nullptr, false);
  ASSERT_FALSE(manifest.is_discarded());
  std::vector<std::string> namespaces;
  for (const json& copy : manifest["copies"]) namespaces.push_back(copy["namespace"]);
  // The copies are listed in the order they were made, the platform first. team-gamma and the
  // excepted claims have no entry of their own.
  EXPECT_EQ(namespaces, (std::vector<std::string>{common, "team-alpha", "team-beta"}));
  // The time of the backup's end is known to the restore only through the manifest, so a matching
  // line shows that this file was read.
  const std::string restoring =
      "Restoring the backup that ended at " + manifest["run"]["ended"].get<std::string>();
  EXPECT_TRUE(std::ranges::any_of(logLines(restore_->out), [&](const test::LogLine& line) {
    return line.message.starts_with(restoring);
  })) << restore_->out;
}

// kubectl runs as the operator, in the operator's environment, never under
// sudo; every other host command runs under sudo exactly when not root.
TEST_P(FullRoundTrip, EveryHostCommandButKubectlRunsUnderSudoExactlyWhenNotRoot) {
  const bool asOperator = GetParam() != test::testProcess;
  for (const RunResult* run : {backup_, restore_}) {
    std::size_t commands = 0;
    std::size_t kubectls = 0;
    for (const auto& line : logLines(run->out)) {
      const std::string prefix = "Execute command ";
      if (!line.message.starts_with(prefix)) continue;
      const std::string pipeline = line.message.substr(prefix.size());
      for (std::size_t at = 0; at <= pipeline.size(); ++commands) {
        const std::size_t end = std::min(pipeline.find(" | ", at), pipeline.size());
        const std::string command = pipeline.substr(at, end - at);
        if (command.starts_with("kubectl ")) {
          ++kubectls;
        } else if (asOperator) {
          EXPECT_TRUE(command.starts_with("sudo -n ")) << command;
        } else {
          EXPECT_FALSE(command.starts_with("sudo")) << command;
        }
        at = end + 3;
      }
    }
    EXPECT_GE(commands, 4u) << run->out;
    EXPECT_GE(kubectls, 3u) << run->out;
    EXPECT_EQ(run->out.find("sudo -n kubectl"), std::string::npos) << run->out;
  }
}

// ---- One project namespace ----

class SingleProject : public ::testing::Test {
 protected:
  // Both cases share one platform because neither relies on it being untouched; the first one
  // measures from its own starting point in the log.
  static void SetUpTestSuite() { platform_ = new Platform(); }
  static void TearDownTestSuite() {
    delete platform_;
    platform_ = nullptr;
  }
  static inline Platform* platform_ = nullptr;
};

TEST_F(SingleProject, OnlyThatProjectIsCopiedAndRestoredAndThePlatformIsLeftAlone) {
  const std::string path = platform_->backupPath().string();
  const Claim beta{"team-beta", "beta-files"};
  const Claim alpha{"team-alpha", "alpha-data"};
  const auto before = platform_->snapshot(beta);
  // Requests before this index were made while the platform was set up and are not the run's.
  const std::size_t from = platform_->sim().requests().size();

  const auto backup = platform_->vrkctl({"backup", "-b", path, "--project-namespace", "team-beta"});
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  // A run limited to one project has no platform phase, so even the folder for it must not appear.
  EXPECT_EQ(fs::exists(platform_->backupPath() / "mnt/vrk"), false);
  EXPECT_TRUE(fs::is_directory(platform_->backupPath() / "mnt/projects-pvc/team-beta/beta-files"));
  EXPECT_FALSE(fs::exists(platform_->backupPath() / "mnt/projects-pvc/team-alpha"));
  // A manifest naming team-beta alone would hide copies made before
  // manifests from every restore.
  EXPECT_FALSE(fs::exists(platform_->backupPath() / "vrkctl-manifest.json"));
  const auto rows = tableRows(backup.out, "Stats on backup PVC by project's namespace");
  ASSERT_EQ(rows.size(), 1u) << backup.out;
  EXPECT_EQ(rows.at("team-beta").at("PVCs to backup"), "1");

  writeFile(platform_->claimDir(beta) / "docs/readme.md", "changed\n");
  // Two edits with opposite expectations: the one in team-beta has to disappear with the restore,
  // the one in team-alpha has to stay.
  writeFile(platform_->claimDir(alpha) / "changed-in-alpha", "stays\n");
  const auto alphaChanged = platform_->snapshot(alpha);
  // Uses the short option where the backup used --project-namespace, so both spellings are
  // exercised.
  const auto restore = platform_->vrkctl({"restore", "-b", path, "-p", "team-beta"});
  ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
  EXPECT_EQ(firstDifference(before, platform_->snapshot(beta)), std::nullopt);
  EXPECT_EQ(firstDifference(alphaChanged, platform_->snapshot(alpha)), std::nullopt);

  // No worker, no scratch volume, MongoDB untouched, no transfer pod in the
  // common namespace; the other project's deployments stay.
  const auto requests = platform_->sim().requests();
  // The log was copied before this question is asked, so whatever requests it causes are not among
  // those checked below.
  EXPECT_EQ(platform_->mongoReplicas(), 1);
  // Covers the backup and the restore together. The prefixes catch pods, claims and deployments of
  // the common namespace, and the last check finds team-alpha anywhere in a path.
  for (std::size_t i = from; i < requests.size(); ++i) {
    const std::string p = requests[i].value("path", "");
    EXPECT_FALSE(p.starts_with("/api/v1/namespaces/" + common)) << requests[i].dump();
    EXPECT_FALSE(p.starts_with("/apis/apps/v1/namespaces/" + common)) << requests[i].dump();
    EXPECT_FALSE(p.find("team-alpha") != std::string::npos) << requests[i].dump();
  }
  EXPECT_EQ(firstMissingInOrder(logLines(restore.out),
                                {"Execute PVCs restore", "Run PVC restore on single project team-beta",
                                 "Delete Transfer pod if necessary after restore", "Restore PVCs done !"}),
            std::nullopt)
      << restore.out;
}

TEST_F(SingleProject, ANamespaceThatIsNotAProjectFailsWithStatusOne) {
  const std::string path = platform_->backupPath().string();
  // Both directions must refuse before they do any work. The reason is the last line of the log,
  // written at INFO, and the exit status is what tells a script about the failure.
  for (const char* run : {"backup", "restore"}) {
    const auto result = platform_->vrkctl({run, "-b", path, "-p", "monitoring"});
    EXPECT_EQ(result.status, 1) << run;
    const auto lines = logLines(result.out);
    ASSERT_FALSE(lines.empty()) << run;
    EXPECT_EQ(lines.back().message, "namespace monitoring is not a project") << run << ":\n" << result.out;
    EXPECT_EQ(lines.back().level, "INFO") << run;
  }
  // Deleting a namespace's workloads is part of a project copy, so a surviving pod shows that the
  // refusal came in time.
  EXPECT_TRUE(platform_->podExists("monitoring", "node-exporter"));
}

// ---- The operator's own credentials ----

// Points the kubeconfig's user at an exec credential plug-in that hands
// out the simulator's token only when a variable of the operator's
// environment names a profile, as cloud command-line tools read theirs.
void useCredentialPlugin(const Platform& platform, const fs::path& plugin) {
  writeFile(plugin,
            "#!/bin/sh\n"
            "if [ -z \"$VRK_TEST_PROFILE\" ]; then echo 'no profile: set VRK_TEST_PROFILE' >&2; exit 1; fi\n"
            "printf '{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"kind\":\"ExecCredential\","
            "\"status\":{\"token\":\"%s\"}}\\n' '" +
                platform.sim().token() + "'\n");
  fs::permissions(plugin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  std::ifstream in(platform.kubeconfig());
  std::stringstream text;
  text << in.rdbuf();
  const std::regex token("^( *)token: .*$", std::regex::multiline);
  const std::string exec =
      "$1exec:\n$1  apiVersion: client.authentication.k8s.io/v1\n$1  command: " + plugin.string() +
      "\n$1  interactiveMode: Never";
  const std::string rewritten = std::regex_replace(text.str(), token, exec);
  ASSERT_NE(rewritten, text.str()) << text.str();
  // Written in place: the file stays the operator's.
  std::ofstream(platform.kubeconfig(), std::ios::trunc) << rewritten;
}

// As an operator whose kubeconfig logs in through a credential plug-in that
// needs the operator's environment, both runs succeed: the copies' kubectl
// runs in that environment. Under sudo, which resets it, the plug-in
// failed in the first copy, after a restore's wipe had emptied the claims.
TEST(OperatorsCredentials, ACredentialPluginThatNeedsTheOperatorsEnvironmentServesTheCopies) {
  if (const std::string why = test::whyCannotRunAs(test::operatorUser); !why.empty()) GTEST_SKIP() << why;
  const Platform platform(test::operatorUser);
  useCredentialPlugin(platform, platform.kubeconfig().parent_path() / "credential-plugin");
  auto environment = platform.vrkctlEnvironment();
  environment["VRK_TEST_PROFILE"] = "operations";
  const auto vrkctl = [&](const std::string& run) {
    return test::runCommand(
        platform.vrkctlArgv({run, "-b", platform.backupPath().string(), "-p", "team-beta"}), "", environment);
  };
  const Claim beta{"team-beta", "beta-files"};
  const auto before = platform.snapshot(beta);

  const auto backup = vrkctl("backup");
  ASSERT_EQ(backup.exitCode, 0) << backup.out << backup.err;
  EXPECT_EQ(firstDifference(before, snapshotOf(copyOf(platform, beta))), std::nullopt);
  writeFile(platform.claimDir(beta) / "docs/readme.md", "changed after the backup\n");
  const auto restore = vrkctl("restore");
  ASSERT_EQ(restore.exitCode, 0) << restore.out << restore.err;
  EXPECT_EQ(firstDifference(before, platform.snapshot(beta)), std::nullopt);

  // Without the profile the plug-in refuses: the credentials in use are its.
  environment.erase("VRK_TEST_PROFILE");
  const auto refused = vrkctl("backup");
  EXPECT_EQ(refused.exitCode, 1) << refused.out;
  EXPECT_NE(refused.err.find("no profile: set VRK_TEST_PROFILE"), std::string::npos) << refused.err;
}

// ---- Generations: the manifest of a backup and what a restore does with it ----

// The backup path's manifest as JSON.
json manifestOf(const fs::path& backupPath) {
  // A manifest that cannot be opened reads as empty input, so it gives a discarded value just as
  // broken JSON does.
  std::ifstream in(backupPath / "vrkctl-manifest.json");
  return json::parse(in, nullptr, false);
}

// The manifest's entry of the namespace in the phase, null when it has none.
json entryOf(const json& manifest, const std::string& phase, const std::string& ns) {
  // A manifest without a list of copies counts as one with no entries.
  for (const json& copy : manifest.value("copies", json::array())) {
    if (copy.value("phase", "") == phase && copy.value("namespace", "") == ns) return copy;
  }
  // The null pointer turns into a JSON null, which callers test with is_null().
  return nullptr;
}

// What the verification line of the namespace says: "Verified N entries, SIZE in NS".
std::optional<std::string> verifiedLine(const std::string& out, const std::string& ns) {
  for (const auto& line : logLines(out)) {
    // The line has to end with the namespace, so one with a remark after it, such as a count of
    // sockets, is not returned.
    if (line.message.starts_with("Verified ") && line.message.ends_with(" in " + ns)) return line.message;
  }
  return std::nullopt;
}

// Runs a full backup once, with a folder that an earlier backup left for
// team-gamma, a project that is not completed now; the cases follow the
// backup path's story in order.
class Generations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform_ = new Platform();
    // Has to be there before the backup runs. The point is a folder that looks like a copy but
    // that this backup did not make.
    writeFile(platform_->backupPath() / "mnt/projects-pvc/team-gamma/gamma-data/in-progress.txt",
              "months old\n");
    backup_ = new RunResult(platform_->vrkctl({"backup", "-b", platform_->backupPath().string()}));
  }
  static void TearDownTestSuite() {
    delete backup_;
    delete platform_;
    platform_ = nullptr;
  }

  // A copy of the backup path, owners, modes and times kept.
  static fs::path copyOfBackupPath(const std::string& name) {
    // The copy is placed next to the backup path. Each case needs a name of its own, since cp
    // would put the tree inside a folder that already exists.
    const fs::path copy = platform_->backupPath().parent_path() / name;
    const auto copied = test::runProgram("/bin/cp", {"-a", platform_->backupPath().string(), copy.string()});
    EXPECT_EQ(copied.exitStatus, 0) << copied.err;
    return copy;
  }

  static void complete(const std::string& project) {
    // The project object has the same name as its namespace, so one argument serves for both. With
    // --overwrite the label may already have a value, so the call can be repeated by several
    // cases.
    platform_->kubectl({"label", std::string("projects.") + settings::ProjectApiGroup, project, "-n", project,
                        std::string(settings::PlatformLabelPrefix) + "/controller=completed", "--overwrite"});
  }

  static inline Platform* platform_ = nullptr;
  static inline RunResult* backup_ = nullptr;
};

TEST_F(Generations, TheManifestListsEveryCopyWithTheCountsOfItsVerification) {
  ASSERT_EQ(backup_->status, 0) << backup_->out << backup_->err;
  const json manifest = manifestOf(platform_->backupPath());
  ASSERT_FALSE(manifest.is_discarded());
  EXPECT_EQ(manifest["format"], 2);
  EXPECT_EQ(manifest["run"]["kind"], "full");
  EXPECT_LE(manifest["run"]["started"].get<std::string>(), manifest["run"]["ended"].get<std::string>());
  const std::string identity =
      platform_->kubectl({"get", "namespace", "kube-system", "-o", "jsonpath={.metadata.uid}"});
  EXPECT_FALSE(identity.empty());
  EXPECT_EQ(manifest["cluster"]["identity"], identity);
  EXPECT_TRUE(manifest["cluster"]["server"].get<std::string>().starts_with("https://")) << manifest.dump(2);

  ASSERT_EQ(manifest["copies"].size(), 3u) << "not team-gamma's old folder: " << manifest.dump(2);
  const std::map<std::string, std::pair<std::string, std::vector<std::string>>> expected = {
      {common, {"vrk", {"vrk-backup", "dravix-common-mongodb"}}},
      {"team-alpha", {"projects-pvc", {"alpha-cache", "alpha-data"}}},
      {"team-beta", {"projects-pvc", {"beta-files"}}},
  };
  for (const auto& [ns, phaseAndClaims] : expected) {
    const json entry = entryOf(manifest, phaseAndClaims.first, ns);
    ASSERT_FALSE(entry.is_null()) << ns;
    auto claims = entry["claims"].get<std::vector<std::string>>();
    std::ranges::sort(claims);
    auto want = phaseAndClaims.second;
    std::ranges::sort(want);
    EXPECT_EQ(claims, want) << ns;
    EXPECT_EQ(entry["digest"].get<std::string>().size(), 64u);
    EXPECT_EQ(entry["times"], "nanoseconds") << ns;
    EXPECT_FALSE(entry.contains("previous")) << ns;
    const std::string line = "Verified " + std::to_string(entry["entries"].get<std::uint64_t>()) +
                             " entries, " + describeBytes(entry["bytes"].get<std::uint64_t>()) + " in " + ns;
    EXPECT_EQ(verifiedLine(backup_->out, ns), line) << backup_->out;
  }
}

TEST_F(Generations, AProjectBackupReplacesItsEntryAndKeepsTheOthers) {
  // Read before the second backup, which rewrites the same file. The cases of this suite share one
  // backup path, so this relies on the full backup's manifest being in it.
  const json before = manifestOf(platform_->backupPath());
  writeFile(platform_->claimDir({"team-beta", "beta-files"}) / "docs/new.md",
            "added after the full backup\n");
  const auto backup =
      platform_->vrkctl({"backup", "-b", platform_->backupPath().string(), "-p", "team-beta"});
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  const json after = manifestOf(platform_->backupPath());
  EXPECT_EQ(after["run"]["kind"], "project");
  // Whole entries are compared, so counts, digests and claims of the copies that were not made
  // again must all stay as they were.
  EXPECT_EQ(entryOf(after, "vrk", common), entryOf(before, "vrk", common));
  EXPECT_EQ(entryOf(after, "projects-pvc", "team-alpha"), entryOf(before, "projects-pvc", "team-alpha"));
  const json beta = entryOf(after, "projects-pvc", "team-beta");
  // Exactly one file was added to the claim, so the count goes up by one; a new digest alone could
  // also come from a changed file.
  EXPECT_EQ(beta["entries"], entryOf(before, "projects-pvc", "team-beta")["entries"].get<int>() + 1);
  EXPECT_NE(beta["digest"], entryOf(before, "projects-pvc", "team-beta")["digest"]);
  EXPECT_FALSE(beta.contains("previous"));
}

TEST_F(Generations, ANamedProjectWhoseFolderTheManifestDoesNotListIsNotRestored) {
  // Without this the restore would be refused because the project is not completed, and the check
  // of the manifest would not be reached.
  complete("team-gamma");
  const Claim gamma{"team-gamma", "gamma-data"};
  const auto claim = platform_->snapshot(gamma);
  // Taken after the label was set, as that change is a request of the test and not of the restore.
  const std::size_t from = platform_->sim().requests().size();
  const auto restore =
      platform_->vrkctl({"restore", "-b", platform_->backupPath().string(), "-p", "team-gamma"});
  EXPECT_EQ(restore.status, 1) << restore.out;
  const auto lines = logLines(restore.out);
  ASSERT_FALSE(lines.empty());
  // Only the fixed part of the message is compared; what follows the last colon is left open.
  EXPECT_NE(lines.back().message.find("cannot restore team-gamma: the backup path holds no copy of it (the "
                                      "backup's manifest does not list it: "),
            std::string::npos)
      << restore.out;
  EXPECT_TRUE(std::ranges::any_of(lines, [](const test::LogLine& line) {
    return line.message.starts_with("Restoring the backup that ended at ");
  })) << restore.out;
  // The folder does exist in the backup path, so a restore that looked only at folders would have
  // started to change the cluster.
  EXPECT_EQ(test::changingRequests(platform_->sim(), from), std::vector<std::string>{});
  EXPECT_EQ(firstDifference(claim, platform_->snapshot(gamma)), std::nullopt);
}

TEST_F(Generations, ACopyChangedByHandFailsItsRestoreBeforeAnythingIsTouched) {
  // The damage is done to a copy, because later cases restore from the original backup path.
  const fs::path damaged = copyOfBackupPath("damaged");
  fs::remove(damaged / "mnt/projects-pvc/team-alpha/alpha-data/scripts/run.sh");
  const std::vector<Claim> alpha = {{"team-alpha", "alpha-data"}, {"team-alpha", "alpha-cache"}};
  // Makes the claim differ from the backup. A restore that had begun to write would remove this
  // file and so show in the snapshots.
  writeFile(platform_->claimDir(alpha[0]) / "changed.txt", "after the backup\n");
  const auto claims = platform_->snapshots(alpha);
  const std::size_t from = platform_->sim().requests().size();

  const auto restore = platform_->vrkctl({"restore", "-b", damaged.string(), "-p", "team-alpha"});

  EXPECT_EQ(restore.status, 1) << restore.out;
  const auto lines = logLines(restore.out);
  ASSERT_FALSE(lines.empty());
  const json entry = entryOf(manifestOf(damaged), "projects-pvc", "team-alpha");
  // The manifest still has the count from before the damage. With 12 recorded entries the message
  // must name 11 as found and 12 as expected, since one file was removed.
  const auto entries = entry["entries"].get<std::uint64_t>();
  EXPECT_NE(lines.back().message.find("cannot restore team-alpha: its copy in " + damaged.string() +
                                      "/mnt/projects-pvc/team-alpha is not the one the backup made: " +
                                      std::to_string(entries - 1) + " entries"),
            std::string::npos)
      << restore.out;
  EXPECT_NE(lines.back().message.find(std::to_string(entries) + " entries"), std::string::npos);
  // No deployment may be deleted and no pod created: the copy is verified before the cluster is
  // changed, so a damaged backup costs the project nothing.
  EXPECT_EQ(test::changingRequests(platform_->sim(), from), std::vector<std::string>{});
  for (const auto& [claim, before] : claims) {
    EXPECT_EQ(firstDifference(before, platform_->snapshot(claim)), std::nullopt) << claim.name;
  }
}

// A copy made before the backups recorded their files' digests restores
// as before, saying that its content is checked in the pod only.
TEST_F(Generations, ACopyWithoutARecordOfItsDigestsRestoresSayingSo) {
  const fs::path earlier = copyOfBackupPath("earlier");
  const fs::path folder = earlier / "mnt/projects-pvc/team-alpha";
  ASSERT_TRUE(fs::remove(folder / ".vrkctl-digests"));
  const auto restore = platform_->vrkctl({"restore", "-b", earlier.string(), "-p", "team-alpha"});
  ASSERT_EQ(restore.status, 0) << restore.out;
  EXPECT_EQ(
      firstMissingInOrder(logLines(restore.out),
                          {"The copy of team-alpha in " + folder.string() +
                               " holds no record of its files' digests (made by an earlier version of the "
                               "tool): its content cannot be checked against the backup, only against the "
                               "PVCs after the copy",
                           "Verified the content of 10 files, 5.2 KiB in team-alpha"}),
      std::nullopt)
      << restore.out;
}

TEST_F(Generations, ARestoreIntoAnotherClusterSaysSoAndGoesOn) {
  const fs::path elsewhere = copyOfBackupPath("elsewhere");
  json manifest = manifestOf(elsewhere);
  // Only the identity is replaced. The copies still match their entries, so nothing but the
  // cluster check can react.
  manifest["cluster"]["identity"] = "0000-another-cluster";
  writeFile(elsewhere / "vrkctl-manifest.json", manifest.dump(2));
  const auto restore = platform_->vrkctl({"restore", "-b", elsewhere.string(), "-p", "team-beta"});
  // Another cluster is a reason for a notice, not for a refusal, because moving a platform is a
  // legitimate use of a backup.
  ASSERT_EQ(restore.status, 0) << restore.out;
  const std::string identity =
      platform_->kubectl({"get", "namespace", "kube-system", "-o", "jsonpath={.metadata.uid}"});
  EXPECT_EQ(
      firstMissingInOrder(
          logLines(restore.out),
          {"Restoring the backup that ended at " + manifest["run"]["ended"].get<std::string>() + ", from " +
               manifest["cluster"]["server"].get<std::string>() + " (cluster 0000-another-cluster)",
           "This cluster is not the one backed up: it is cluster " + identity}),
      std::nullopt)
      << restore.out;
}

// team-gamma is completed now, and its folder is not the backup's: the
// full restore leaves its claim and restores everything else.
TEST_F(Generations, AFullRestoreSkipsACompletedProjectWithoutACopyAndRestoresTheOthers) {
  // Repeats what an earlier case may have done already, so this one also works when it is run
  // alone.
  complete("team-gamma");
  const std::vector<Claim> restored = {{"team-alpha", "alpha-data"}, {"team-beta", "beta-files"}};
  for (const Claim& claim : restored) writeFile(platform_->claimDir(claim) / "after.txt", "changed\n");
  const Claim gamma{"team-gamma", "gamma-data"};
  // A file that no backup holds; it must still be there when the restore has passed over this
  // project.
  writeFile(platform_->claimDir(gamma) / "newer.txt", "kept\n");
  const auto gammaBefore = platform_->snapshot(gamma);

  const auto restore = platform_->vrkctl({"restore", "-b", platform_->backupPath().string()});

  ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
  EXPECT_EQ(firstDifference(gammaBefore, platform_->snapshot(gamma)), std::nullopt);
  for (const Claim& claim : restored) {
    // Compares with the copy in the backup path instead of a snapshot from the start, because an
    // earlier case has added a file to team-beta and backed it up again.
    const fs::path copy = platform_->backupPath() / "mnt/projects-pvc" / claim.ns / claim.name;
    EXPECT_EQ(firstDifference(snapshotOf(copy), platform_->snapshot(claim)), std::nullopt) << claim.name;
  }
  EXPECT_TRUE(std::ranges::any_of(logLines(restore.out), [](const test::LogLine& line) {
    return line.message.starts_with(
        "No copy of team-gamma in the backup path (the backup's manifest does not list it");
  })) << restore.out;
  const auto rows = tableRows(restore.out, "Stats on restore PVC by project's namespace");
  // A skipped project gets no row at all, rather than a row with a count of zero.
  EXPECT_EQ(rows.count("team-gamma"), 0u) << restore.out;
  EXPECT_EQ(rows.count("team-alpha"), 1u) << restore.out;
}

// ---- Progress of a long copy ----

// The bytes of each "Copying NS: SIZE in ..." line, in MiB.
std::vector<double> progressMiB(const std::string& out, const std::string& ns) {
  std::vector<double> sizes;
  // The namespace goes into the pattern unescaped, which is fine for names made of letters, digits
  // and hyphens. The line that closes a copy begins with "Copied" and is therefore not included.
  const std::regex line("^Copying " + ns + R"(: ([0-9.]+) (B|KiB|MiB|GiB) in )");
  // Brings the sizes to one unit so they can be compared: 512 KiB becomes 0.5 and 1.0 GiB becomes
  // 1024.
  const std::map<std::string, double> unit = {
      {"B", 1.0 / (1 << 20)}, {"KiB", 1.0 / 1024}, {"MiB", 1}, {"GiB", 1024}};
  for (const auto& entry : logLines(out)) {
    std::smatch found;
    if (std::regex_search(entry.message, found, line))
      sizes.push_back(std::stod(found[1]) * unit.at(found[2]));
  }
  return sizes;
}

class Progress : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (const std::string why = test::whyCannotRunAs(GetParam()); !why.empty()) GTEST_SKIP() << why;
  }
};

// A claim of 1 GiB copied at 160 MiB/s (the simulator paces the transfer
// pod's tar), with a line every second instead of every ten. An operator's
// copies run under sudo, the relay that counts standing between them.
TEST_P(Progress, ALongCopySaysHowFarItGotAndARestoreHowMuchIsLeft) {
  Platform platform(GetParam());
  const Claim data{"team-alpha", "alpha-data"};
  {
    // The inner scope closes the stream, so the whole file is on disk before the backup reads it.
    std::ofstream large(platform.claimDir(data) / "large.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    // The values run from 1 to 251 and are never zero, beginning 1, 132, 12. A block of zeros
    // could be treated as a hole and copied without passing through the slowed stream.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251 + 1);
    for (int mib = 0; mib < 1024; ++mib)
      large.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // At 160 MiB/s the 1024 MiB take about 6.4 seconds, enough for several lines at one per second.
  // The fault stays in force for the backup and the restore alike.
  platform.sim().injectFault(
      {{"kind", "execSlow"}, {"namespace", "team-alpha"}, {"program", "tar"}, {"bytesPerSecond", 160 << 20}});
  auto environment = platform.vrkctlEnvironment();
  environment["VRKCTL_PROGRESS_INTERVAL"] = "1";
  // Starts the program through runCommand because the shortened interval has to be in its
  // environment.
  const auto run = [&](const std::string& what) {
    auto argv = platform.vrkctlArgv({what, "-p", "team-alpha", "-b", platform.backupPath().string()});
    return test::runCommand(argv, "", environment);
  };

  const auto backup = run("backup");
  ASSERT_EQ(backup.exitCode, 0) << backup.out << backup.err;
  const auto backedUp = progressMiB(backup.out, "team-alpha");
  ASSERT_GE(backedUp.size(), 2u) << backup.out;
  // is_sorted also accepts equal values, so the first and last are compared as well to see real
  // progress.
  EXPECT_TRUE(std::ranges::is_sorted(backedUp) && backedUp.front() < backedUp.back()) << backup.out;

  const auto restore = run("restore");
  ASSERT_EQ(restore.exitCode, 0) << restore.out << restore.err;
  const auto restored = progressMiB(restore.out, "team-alpha");
  ASSERT_GE(restored.size(), 2u) << restore.out;
  EXPECT_TRUE(std::ranges::is_sorted(restored) && restored.front() < restored.back()) << restore.out;
  const auto lines = logLines(restore.out);
  // Percentage and remaining time are looked for only in the restore, which is the run the test
  // name promises them for.
  EXPECT_TRUE(std::ranges::any_of(lines, [](const test::LogLine& line) {
    return line.message.starts_with("Copying team-alpha: ") &&
           line.message.find(" % of 1.0 GiB, about ") != std::string::npos;
  })) << restore.out;
  // The last line closes the copy, before the line of its success.
  const auto last = std::ranges::find_if(
      lines, [](const test::LogLine& line) { return line.message.starts_with("Copied team-alpha: "); });
  ASSERT_NE(last, lines.end()) << restore.out;
  EXPECT_TRUE(last->message.ends_with(", 100 % of 1.0 GiB")) << last->message;
  // Ensures that there is a line after the closing one before last[1] reads it.
  ASSERT_NE(last + 1, lines.end());
  EXPECT_EQ(last[1].message, "Command successfully executed !");
}

// Separate suites for the two users, so that a user the host cannot provide is skipped under a
// name of its own.
INSTANTIATE_TEST_SUITE_P(AsRoot, Progress, ::testing::Values(test::testProcess));
INSTANTIATE_TEST_SUITE_P(AsOperator, Progress, ::testing::Values(test::operatorUser));

// ---- A worker that fails ----

class WorkerFailure : public ::testing::Test {};

// Runs `vrkctl RUN --debug` with the worker pod "vrk-RUN" made to exit 2.
RunResult runWithWorkerExitingTwo(const Platform& platform, const std::string& run) {
  // The fault has to be in place before vrkctl starts, as it concerns a pod that does not exist
  // yet. It names one pod, so the transfer pods are not affected, and it applies a single time.
  platform.sim().injectFault({{"kind", "containerExit"},
                              {"namespace", common},
                              {"pod", "vrk-" + run},
                              {"exitCode", 2},
                              {"times", 1}});
  return platform.vrkctl({run, "--debug", "-b", platform.backupPath().string()});
}

TEST_F(WorkerFailure, AWorkerExitingTwoEndsTheBackupWithStatusOneAndLeavesEverything) {
  // Each failure case has its own platform, because the point is what the broken run leaves
  // behind.
  Platform platform;
  const auto result = runWithWorkerExitingTwo(platform, "backup");
  // The worker's exit code 2 is not passed on; vrkctl reports its own status 1.
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  // The tool's last line is the wait for the worker: no error line, no
  // table.
  const auto lines = logLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message, "Waiting for the pod is terminated...") << result.out;
  EXPECT_EQ(result.out.find("Stats on backup PVC"), std::string::npos);
  // MongoDB is stopped only after the worker has succeeded, so a failed dump leaves the platform
  // in service.
  EXPECT_EQ(platform.mongoReplicas(), 1);
  EXPECT_NE(platform.mongoPods(), "");
  // The pod and the scratch claim are kept, which leaves the worker's log and data there to be
  // looked at.
  EXPECT_TRUE(platform.podExists(common, "vrk-backup"));
  EXPECT_TRUE(platform.claimExists(common, "vrk-backup"));
  EXPECT_FALSE(platform.podExists(common, "transfer"));
  // Not even the folder exists, since the first copy would have started after the worker.
  EXPECT_FALSE(fs::exists(platform.backupPath() / "mnt"));
}

TEST_F(WorkerFailure, AWorkerExitingTwoEndsTheRestoreWithStatusOneAfterTheVolumesWereRefilled) {
  Platform platform;
  // An empty copy of both platform claims is enough to pass the check that
  // precedes the restore.
  for (const char* claim : {"vrk-backup", "dravix-common-mongodb"}) {
    fs::create_directories(platform.backupPath() / "mnt/vrk" / common / claim);
  }
  // The manifest is absent in this backup path, and the empty folders alone have to carry the
  // restore as far as the worker.
  const auto result = runWithWorkerExitingTwo(platform, "restore");
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  const auto lines = logLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message, "Waiting for the pod is terminated...") << result.out;
  // Both lines must be there in this order, which shows that the volumes were already refilled
  // when the worker started and failed.
  EXPECT_EQ(firstMissingInOrder(lines, {"[VRK] Restore VRK PVC done !", "Running with mode restore"}),
            std::nullopt);
  // No project phase, no table; MongoDB stays stopped with its refilled
  // (here: emptied) volume; the worker pod and the scratch volume stay.
  EXPECT_EQ(result.out.find("Execute PVCs restore"), std::string::npos);
  // In contrast to the backup, the restore stops MongoDB before the worker runs, so a worker that
  // fails leaves it stopped.
  EXPECT_EQ(platform.mongoReplicas(), 0);
  // The restore makes the claim equal to its copy. An empty copy therefore empties the volume
  // instead of leaving the old files in place.
  EXPECT_TRUE(fs::is_empty(platform.claimDir({common, "dravix-common-mongodb"})));
  EXPECT_TRUE(platform.podExists(common, "vrk-restore"));
  EXPECT_TRUE(platform.claimExists(common, "vrk-backup"));
}

}  // namespace
}  // namespace vrk::e2e
