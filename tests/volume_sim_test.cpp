// The volume drivers and the transfer pod against the simulator, with the
// real kubectl and tar: the transfer pod as the cluster stores it, its
// wipe, the pods freed for it, a backup and restore round trip, and what a
// restore does when the backup path holds no copy.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "host/process_runner.h"
#include "host/shell_quote.h"
#include "support/claim_snapshot.h"
#include "support/connection_support.h"
#include "support/fd_capture.h"
#include "support/kubesim_suite.h"
#include "support/outcome.h"
#include "support/recording_runner.h"
#include "support/sim_client.h"
#include "volume/pvc_backup.h"
#include "volume/pvc_restore.h"
#include "volume/transfer_pod.h"
#include "volume/tree_listing.h"

namespace vrk::volume {
namespace {

using test::outcome;

namespace fs = std::filesystem;
using nlohmann::json;

// The tests share one simulator, so each works in namespaces of its own and can't disturb
// another's claims or its pod, which is called transfer in all of them. The odd ones out are
// plain-ns, which lacks the type label and so is no project, and no-claims, which is a project
// without a claim. The string is a template argument of the suite, which is why it is a constexpr
// array at namespace scope.
constexpr char scenario[] = R"(
settings: {terminationDelayMs: 200}
namespaces:
  - {name: manifest, labels: {"${PlatformLabelPrefix}/type": project}}
  - {name: freeing, labels: {"${PlatformLabelPrefix}/type": project}}
  - {name: round-trip, labels: {"${PlatformLabelPrefix}/type": project}}
  - {name: large, labels: {"${PlatformLabelPrefix}/type": project}}
  - {name: broken, labels: {"${PlatformLabelPrefix}/type": project}}
  - {name: no-copy, labels: {"${PlatformLabelPrefix}/type": project}}
  - {name: no-claims, labels: {"${PlatformLabelPrefix}/type": project}}
  - {name: vectors, labels: {"${PlatformLabelPrefix}/type": project}}
  - {name: cut, labels: {"${PlatformLabelPrefix}/type": project}}
  - {name: pending, labels: {"${PlatformLabelPrefix}/type": project}}
  - {name: shares, labels: {"${PlatformLabelPrefix}/type": project}}
  - {name: plain-ns}
  - {name: dravix-common}
claims:
  - {namespace: manifest, name: a}
  - {namespace: manifest, name: b}
  - {namespace: freeing, name: data}
  - {namespace: freeing, name: other}
  - {namespace: round-trip, name: data}
  - {namespace: round-trip, name: more}
  - namespace: round-trip
    name: minio
    files: [{path: object, content: "left to the platform's worker\n"}]
  - {namespace: large, name: blob}
  - {namespace: broken, name: data}
  - namespace: no-copy
    name: data
    files: [{path: keep.txt, content: "still here\n"}]
  - {namespace: vectors, name: data}
  - {namespace: cut, name: data}
  - namespace: pending
    name: data
    files: [{path: kept.txt, content: "kept\n"}]
  - {namespace: shares, name: data}
  - {namespace: dravix-common, name: vrk-backup}
  - {namespace: dravix-common, name: dravix-common-mongodb}
deployments:
  - namespace: freeing
    name: app
    labels: {"${PlatformLabelPrefix}/type": app}
    replicas: 0
    template:
      metadata: {labels: {app: app}}
      spec: {containers: [{name: web, image: "idle:1"}]}
  - namespace: no-copy
    name: app
    labels: {"${PlatformLabelPrefix}/type": app}
    replicas: 0
    template:
      metadata: {labels: {app: app}}
      spec: {containers: [{name: web, image: "idle:1"}]}
pods:
  - namespace: freeing
    name: managed
    labels: {app.kubernetes.io/managed-by: operator}
    spec:
      containers: [{name: c, image: "idle:1", volumeMounts: [{name: d, mountPath: /d}]}]
      volumes: [{name: d, persistentVolumeClaim: {claimName: data}}]
  - namespace: freeing
    name: holder
    spec:
      containers: [{name: c, image: "idle:1", volumeMounts: [{name: o, mountPath: /o}]}]
      volumes: [{name: o, persistentVolumeClaim: {claimName: other}}]
  - namespace: freeing
    name: idle
    spec:
      containers: [{name: c, image: "idle:1"}]
images:
  - name: secoresearch/rsync:ubuntu
  - name: busybox:latest
  - name: idle:1
    entrypoint: [sleep, "100000"]
)";

// record() hands both values to every transferPod it builds. The test of a pod that does not start
// passes 3 and 0 instead, so that it runs out of tries soon.
constexpr std::int64_t tries = 60;
constexpr std::int64_t delay = 1;

// ---- a tree on disk as tar should keep it ----

struct Entry {
  char type;  // d, f, l
  mode_t mode;
  uid_t uid;
  gid_t gid;
  std::string data;  // file content or link target
  // All five fields count, so a changed owner or mode alone makes two entries, and with them two
  // Trees, unequal.
  bool operator==(const Entry&) const = default;
};

// GoogleTest prints entries with this when a comparison fails. The mode is octal and std::dec is
// set again for the ids, so a 3000-byte file reads "f 644 1000:1000 3000 bytes". Longer content
// shows as its size: two different files of equal size look alike here though they compare
// unequal.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << e.type << " " << std::oct << e.mode << std::dec << " " << e.uid << ":" << e.gid << " "
             << (e.data.size() > 40 ? std::to_string(e.data.size()) + " bytes" : e.data);
}

using Tree = std::map<std::string, Entry>;

Entry entryOf(const fs::path& path) {
  // lstat describes a link itself, where stat would follow it and fail on a dangling one. The
  // zeroed struct keeps the entry defined even if the path can't be read.
  struct stat info {};
  ::lstat(path.c_str(), &info);
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky:
  // 0100644 becomes 0644, and a setgid folder stays 02775. The type starts as 'f', which is what
  // anything neither a folder nor a link keeps.
  Entry e{'f', info.st_mode & 07777, info.st_uid, info.st_gid, ""};
  if (S_ISDIR(info.st_mode)) {
    e.type = 'd';
  } else if (S_ISLNK(info.st_mode)) {
    e.type = 'l';
    e.mode = 0;  // a link's own mode means nothing
    e.data = fs::read_symlink(path).string();
  } else {
    std::ifstream in(path, std::ios::binary);
    e.data.assign(std::istreambuf_iterator<char>(in), {});
  }
  return e;
}

// Every entry below root, and root itself as ".", without times.
Tree snapshot(const fs::path& root) {
  Tree tree;
  // A missing root gives an empty tree, while an empty folder gives one entry, ".". The two
  // therefore compare as different.
  if (!fs::exists(root)) return tree;
  tree["."] = entryOf(root);
  // The iterator does not descend into links to folders by default, so a link can't pull in a tree
  // from elsewhere or cause a loop. Keys are relative to root, which lets trees from different
  // places be compared.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    tree[fs::relative(it->path(), root).string()] = entryOf(it->path());
  }
  return tree;
}

// The tests' own account of a claim or a copy, which judges a restore:
// times and hard links included, and read without the tool's listing code.
test::ClaimSnapshot accountOf(const fs::path& root) {
  auto taken = test::snapshotTree(root);
  // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a function
  // that returns one. The test is marked as failed here, and the empty snapshot merely lets it go
  // on.
  EXPECT_TRUE(taken) << root << ": " << (taken ? "" : taken.error().message());
  return taken ? *taken : test::ClaimSnapshot{};
}

// Writes the file anew, replacing earlier content. The stream is a temporary, closed at the end of
// its statement, so the bytes are on disk before owner and mode are set. The mode comes last:
// chown can clear setuid and setgid bits, and an explicit chmod also overrides the umask. Parent
// folders created on the way keep the process's own owner and default mode.
void file(const fs::path& path, const std::string& content, mode_t mode = 0644, uid_t uid = 0,
          gid_t gid = 0) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  ::chown(path.c_str(), uid, gid);
  ::chmod(path.c_str(), mode);
}

// Works on an existing folder too, since create_directories then does nothing; the round trip uses
// this to set owner and mode of the claim's own folder. The mode is set by chmod because the umask
// would have cut it down at creation.
void directory(const fs::path& path, mode_t mode, uid_t uid, gid_t gid) {
  fs::create_directories(path);
  ::chown(path.c_str(), uid, gid);
  ::chmod(path.c_str(), mode);
}

std::string randomBytes(std::size_t size, unsigned seed) {
  // The engine's output is fixed by the standard, so a seed gives the same bytes in every run and
  // a failure can be repeated.
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  // Only whole groups of eight bytes are filled. A size of 3000 is 375 groups and is filled
  // completely; a size of 20 would get 16 random bytes and keep four zeros at the end.
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const auto value = random();
    std::memcpy(bytes.data() + i, &value, 8);
  }
  return bytes;
}

// ---- the suite ----

class VolumeDrivers : public test::KubesimSuite<scenario> {
 protected:
  // This hides the base class's function of the same name, so the base must be called by hand, and
  // first: the client is built from the kubeconfig of the simulator started there.
  static void SetUpTestSuite() {
    KubesimSuite::SetUpTestSuite();
    client_ = new k8s::Client(test::simClient(sim_->kubeconfig()));
    // The variable is set for the whole process, so each kubectl started later inherits it and
    // writes below this temporary folder instead of the user's home.
    home_ = new test::TempDir();
    ::setenv("HOME", home_->path().c_str(), 1);  // kubectl's discovery cache
  }
  static void TearDownTestSuite() {
    // Reverse order of the setup: what was built on the simulator goes before the base class ends
    // it. The pointers are cleared so that a repeated run of the suite starts from null again.
    delete client_;
    delete home_;
    client_ = nullptr;
    home_ = nullptr;
    KubesimSuite::TearDownTestSuite();
  }
  void TearDown() override {
    // Runs even when an ASSERT has ended the test early. A namespace may be listed twice, or its
    // pod may already be gone; removePod accepts both.
    for (const auto& ns : touched_) removePod(ns, "transfer");
  }

  const k8s::Client& client() const { return *client_; }
  // The folder on this machine that backs the claim. Tests fill and inspect volumes through it
  // directly, without a pod or the code under test in between.
  fs::path claim(const std::string& ns, const std::string& name) const { return sim_->volume(ns, name); }
  // Where a backup of the namespace lies: claim data of cut is at root_/mnt/projects-pvc/cut/data.
  // The folder name must agree with the default subPath of record().
  fs::path local(const std::string& ns) const { return root_ / "mnt/projects-pvc" / ns; }

  // Builds a new value at each call from the members as they are then. A test that replaces
  // logger_ must therefore call record() again for the drivers to log to the new one.
  transferPod record(const std::string& subPath = "projects-pvc") {
    return transferPod{logger_, client(), "transfer", root_.string(), subPath, tries, delay, stats_};
  }
  // The commands really run, with the privilege copyHostFor finds for this process: none as root,
  // sudo otherwise.
  HostTools realTools() const { return {host::NewProcessRunner(), copyHostFor(client())}; }

  PvcBackup backup(const std::string& ns) {
    // Noted before the driver exists, so that TearDown removes the transfer pod however the run
    // ends. Tests that build a driver or start the pod themselves have to add their namespace by
    // hand.
    touched_.push_back(ns);
    return PvcBackup(record(), realTools());
  }
  PvcRestore restore(const std::string& ns, HostTools tools) {
    touched_.push_back(ns);
    return PvcRestore(record(), std::move(tools));
  }
  PvcRestore restore(const std::string& ns) { return restore(ns, realTools()); }

  json pod(const std::string& ns, const std::string& name) const {
    // Asks the simulator over plain HTTP instead of through the tool's client, so the answer shows
    // what is stored and not how the client reads it.
    return sim_->request("GET", "/api/v1/namespaces/" + ns + "/pods/" + name).bodyJson();
  }
  bool podExists(const std::string& ns, const std::string& name) const {
    // A query that fails counts as "exists". An error can then not pass for a pod that is gone,
    // and removePod goes on waiting.
    return client().PodExists(ns, name).value_or(true);
  }
  void removePod(const std::string& ns, const std::string& name) const {
    ASSERT_TRUE(client().DeletePodIfExists(ns, name));
    // Deletion takes a while, as the scenario's terminationDelayMs of 200 makes a pod linger. The
    // wait matters because the next transfer pod has the same name. It is bounded at 300 rounds of
    // 50 ms, about 15 seconds, after which the assertion below fails. An ASSERT in here leaves
    // this function, not the calling test.
    for (int i = 0; i < 300 && podExists(ns, name); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(podExists(ns, name));
  }

  std::int64_t count(const std::string& ns, const std::string& kind) const {
    const auto& all = stats_.backupCountByObjectType;
    const auto subject = all.find(ns);
    // -1 means that nothing was recorded, which differs from a recorded 0. A project without
    // claims is counted as 0, while a restore skipped for lack of a copy must leave no entry at
    // all.
    if (subject == all.end()) return -1;
    const auto entry = subject->second.find(kind);
    return entry == subject->second.end() ? -1 : entry->second;
  }
  bool logged(const std::string& message) const {
    const auto& all = logger_->messages();
    // The whole message has to match, not a part of it, and the order of messages is not looked
    // at.
    return std::find(all.begin(), all.end(), message) != all.end();
  }

  // Static, so one client and one home serve the whole suite. The members below are not:
  // GoogleTest builds a new fixture for each test, which therefore starts with an empty backup
  // path, log and count table.
  static inline k8s::Client* client_ = nullptr;
  static inline test::TempDir* home_ = nullptr;
  // Must stay above root_, whose initializer uses it, since members are initialized in the order
  // they are declared. root_ is just a path at this point; its folder appears when a backup or a
  // test creates it.
  test::TempDir backupPath_;
  // A backup path a shell line would have split or run: the copies must
  // simply work with it.
  fs::path root_ = backupPath_.path() / "my backups $(touch pwned) 'x'";
  std::shared_ptr<test::CapturingLogger> logger_ = std::make_shared<test::CapturingLogger>();
  // The drivers record into this table through the transferPod they are given, and count() reads
  // it back, so it has to outlive them. It does, as the drivers are local to the tests.
  stats::BackupCountByObject stats_;
  std::vector<std::string> touched_;
};

// The pod as the cluster stores it, and its wipe: every entry of each claim
// goes, hidden ones included, and an empty claim is no error.
TEST_F(VolumeDrivers, TheTransferPodMountsAndWipesTheClaimsAsItsManifestSays) {
  file(claim("manifest", "a") / "visible.txt", "x");
  file(claim("manifest", "a") / ".hidden", "x");
  // A name starting with two dots is the hard case for a wipe: the common shell pattern .[!.]* for
  // hidden entries doesn't match it, and a pattern that does may also match the parent folder.
  file(claim("manifest", "a") / "..double-dot", "x");
  file(claim("manifest", "a") / ".config/settings", "x");
  // Emptied and created again, so that claim b is certain to be an empty folder when its wipe
  // runs.
  fs::remove_all(claim("manifest", "b"));
  fs::create_directories(claim("manifest", "b"));
  touched_.push_back("manifest");

  auto paths = record().startTransferPod("manifest", {"a", "b"}, Wipe::yes);
  ASSERT_TRUE(paths) << paths.error().message();
  EXPECT_EQ(*paths, (std::vector<std::string>{"mnt/projects-pvc/manifest/a", "mnt/projects-pvc/manifest/b"}));

  const json stored = pod("manifest", "transfer");
  const json built = transferPodManifest("transfer", "manifest", "projects-pvc", {"a", "b"}, Wipe::yes).pod;
  EXPECT_EQ(stored["spec"]["volumes"], built["spec"]["volumes"]);
  EXPECT_EQ(stored["spec"]["restartPolicy"], "Never");
  ASSERT_EQ(stored["spec"]["containers"].size(), 1u);
  ASSERT_EQ(stored["spec"]["initContainers"].size(), 1u);
  for (const char* list : {"containers", "initContainers"}) {
    const json& container = stored["spec"][list][0];
    const json& wanted = built["spec"][list][0];
    // Goes through the fields the tool wrote and not through the stored ones, because a cluster
    // adds defaults of its own to a pod. Comparing whole containers would fail on those.
    for (auto field = wanted.begin(); field != wanted.end(); ++field) {
      EXPECT_EQ(container[field.key()], field.value()) << list << "." << field.key();
    }
  }
  // Kubernetes starts the main container once the init containers have succeeded, so a running pod
  // means the init step is over and the folders can be judged.
  EXPECT_EQ(stored["status"]["phase"], "Running");
  EXPECT_TRUE(fs::is_empty(claim("manifest", "a"))) << "entries survived the wipe";
  EXPECT_TRUE(fs::is_empty(claim("manifest", "b")));
}

TEST_F(VolumeDrivers, PodsHoldingAClaimWithoutTheManagedByLabelAreDeleted) {
  touched_.push_back("freeing");
  // Three pods cover the cases. managed mounts the very claim asked for, yet stays because of its
  // label; holder has no such label and goes, though its claim is another one; idle lacks the
  // label too, but mounts no claim and stays. The deployment is removed as well.
  auto paths = record().cleanAppsAndStartTransferPod("freeing", {"data"}, Wipe::no);
  ASSERT_TRUE(paths) << paths.error().message();
  // The fallback is chosen so that a failed query fails the check: true where absence is expected.
  EXPECT_FALSE(client().DeploymentExists("freeing", "app").value_or(true));
  EXPECT_FALSE(podExists("freeing", "holder")) << "it mounts another claim, but a claim all the same";
  EXPECT_TRUE(podExists("freeing", "managed"));
  EXPECT_TRUE(podExists("freeing", "idle"));
  EXPECT_EQ(count("freeing", "Pods to kill"), 1);
  EXPECT_TRUE(logged("Deleted deployments for app V2 : 1"));
  EXPECT_TRUE(logged("Some PVCs are still bound to pods : holder"));
  EXPECT_TRUE(logged("Trying to kill pod holder..."));
  EXPECT_TRUE(logged("No Label 'managed-by' found for pod idle"));

  // Nothing left to free the second time; the managed pod stays.
  removePod("freeing", "transfer");
  // A new log, so that messages of the first run can't satisfy the checks of the second. The
  // record is built after it and picks it up.
  logger_ = std::make_shared<test::CapturingLogger>();
  auto again = record().cleanAppsAndStartTransferPod("freeing", {"data"}, Wipe::no);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(logged("All PVCs are no longer linked to their pods"));
  // The table is kept across both runs, so the 1 is still holder from the first.
  EXPECT_EQ(count("freeing", "Pods to kill"), 1);
}

// Everything a claim can hold comes back exactly: modes, numeric owners
// (ids no user database knows included), hidden entries, empty folders,
// links, odd names, a large file; files added since the backup go, files
// deleted since come back.
TEST_F(VolumeDrivers, ARestoreGivesBackExactlyWhatTheBackupCopied) {
  const fs::path data = claim("round-trip", "data");
  const fs::path more = claim("round-trip", "more");
  // The claim's own folder has an owner and mode too, and they have to survive. They are changed
  // to 0700 further down, and the final comparison covers them.
  directory(data, 0775, 1000, 1000);
  file(data / "uploads/2024/report.pdf", randomBytes(3000, 1), 0644, 1000, 1000);
  // User and group differ here, so a copy that mixed up the two ids would be noticed; with 1000
  // for both it would not.
  file(data / "uploads/2024/notes with spaces.txt", "notes\n", 0640, 1000, 1001);
  file(data / "données/été 2024.txt", "non-ASCII\n", 0600, 4242, 4343);
  file(data / ".env", "SECRET=1\n", 0600, 1, 1);
  file(data / ".config/app.yaml", "a: 1\n", 0444, 0, 1000);
  file(data / "..odd", "two dots\n");
  file(data / "run.sh", "#!/bin/sh\n", 0755, 33, 33);
  file(data / "quote'and$(x)", "hostile name\n");
  directory(data / "empty", 0700, 33, 33);
  directory(data / "shared", 02775, 1000, 1000);
  // One link has a relative target that exists, the other an absolute target that doesn't. A copy
  // that followed links would turn the first into a second folder and fail on the other.
  fs::create_symlink("uploads/2024", data / "current");
  fs::create_symlink("/nowhere/at/all", data / "dangling");
  // 20u << 20 is 20,971,520 bytes, exactly 20 MiB. The small files add about 3 KiB, too little to
  // change the "20.0 MiB" expected in the log.
  file(data / "large.bin", randomBytes(20u << 20, 2), 0640, 1000, 1000);
  file(more / "only-file", "more\n", 0644, 7, 8);

  auto backupDriver = backup("round-trip");
  {
    test::FdCapture out(STDOUT_FILENO);
    ASSERT_EQ(outcome(backupDriver.RunProjectPvcBackup("round-trip")), "ok");
    EXPECT_NE(out.text().find("large.bin"), std::string::npos) << "tar's listing goes to standard output";
  }
  // Taken while the claims are as the backup saw them. The same two accounts judge the copy now
  // and the restored claims at the end.
  const auto savedData = accountOf(data);
  const auto savedMore = accountOf(more);
  // Every entry of both claims, their folders included, and 20 MiB and a few
  // KiB of files.
  const std::string verified = "Verified " +
                               std::to_string(savedData.entries.size() + savedMore.entries.size()) +
                               " entries, 20.0 MiB in round-trip";
  EXPECT_TRUE(logged(verified)) << "the backup was verified";
  EXPECT_EQ(test::firstDifference(savedData, accountOf(local("round-trip") / "data")), std::nullopt);
  EXPECT_EQ(test::firstDifference(savedMore, accountOf(local("round-trip") / "more")), std::nullopt);
  // The namespace has three claims, but minio is left out of the copy, the count of 2 and the list
  // of claims found.
  EXPECT_FALSE(fs::exists(local("round-trip") / "minio"));
  EXPECT_EQ(count("round-trip", "PVCs to backup"), 2);
  EXPECT_TRUE(logged("PVCs found for round-trip : data, more"));
  removePod("round-trip", "transfer");

  // From here the claim is damaged in each way a restore must undo: content, mode and owner
  // changed, visible and hidden files added, a file and a folder deleted. Claim more loses its
  // single file and is left empty.
  file(data / "uploads/2024/report.pdf", "changed", 0666, 5, 5);
  file(data / "added later.txt", "new\n");
  file(data / ".added-hidden", "new\n");
  fs::remove(data / ".env");
  fs::remove_all(data / "empty");
  ::chmod(data.c_str(), 0700);
  ::chown((data / "run.sh").c_str(), 0, 0);
  fs::remove(more / "only-file");

  auto restoreDriver = restore("round-trip");
  {
    test::FdCapture out(STDOUT_FILENO);
    ASSERT_EQ(outcome(restoreDriver.RunProjectPvcRestore("round-trip", MissingCopy::fail)), "ok");
  }
  EXPECT_EQ(test::firstDifference(savedData, accountOf(data)), std::nullopt);
  EXPECT_EQ(test::firstDifference(savedMore, accountOf(more)), std::nullopt);
  EXPECT_EQ(count("round-trip", "PVCs to restore"), 2);
  EXPECT_TRUE(logged("Command successfully executed !"));
  EXPECT_TRUE(logged(verified)) << "the restore was verified";
  // Child processes inherit the working directory, so a shell that expanded the $(touch pwned) in
  // root_ would have left the file here.
  EXPECT_FALSE(fs::exists("pwned")) << "a value of the backup path ran as a command";
}

// The copy through a kubectl exec that is cut, and a tar in the pod that
// fails while kubectl and the local tar succeed: both are errors, and the
// earlier copy stays as it was, with nothing staged left beside it.
TEST_F(VolumeDrivers, AFailedBackupLeavesTheEarlierCopyUntouched) {
  file(claim("broken", "data") / "first.txt", "first\n");
  // 4 MiB is far more than the 100000 bytes after which the exec is cut below, so the archive
  // can't have passed through completely by then.
  file(claim("broken", "data") / "big.bin", randomBytes(4u << 20, 3));
  auto driver = backup("broken");
  {
    test::FdCapture out(STDOUT_FILENO);
    ASSERT_EQ(outcome(driver.RunProjectPvcBackup("broken")), "ok");
  }
  // The claim is changed right after this snapshot, so a new copy put in place of the old one,
  // even a partial one, would show as a difference.
  const Tree earlier = snapshot(local("broken"));
  file(claim("broken", "data") / "second.txt", "second\n");
  fs::remove(claim("broken", "data") / "first.txt");

  // The transfer pod is still running: copy through it straight away.
  const std::vector<std::string> missing = {"mnt/projects-pvc/broken/data",
                                            "mnt/projects-pvc/broken/not-mounted"};
  // The fault is good for one exec and used up by the first round of the loop. In the second round
  // the stream is intact, and the failure comes from tar alone: it can't find not-mounted,
  // archives the rest and exits with 2.
  sim_->injectFault({{"kind", "execCut"},
                     {"namespace", "broken"},
                     {"pod", "transfer"},
                     {"program", "tar"},
                     {"afterBytes", 100000},
                     {"close", "abrupt"},
                     {"times", 1}});
  for (const auto& paths : {std::vector<std::string>{"mnt/projects-pvc/broken/data"}, missing}) {
    test::FdCapture out(STDOUT_FILENO);
    // Called directly, without the steps of a full backup, so both rounds go through the pod that
    // is already running.
    const auto status = driver.backupCommand("broken", {"data"}, paths);
    out.text();
    ASSERT_FALSE(status);
    const std::string& error = status.error().message();
    EXPECT_TRUE(error.starts_with("kubectl exec --kubeconfig ")) << error;
    if (paths == missing) {
      EXPECT_TRUE(error.ends_with(": exit status 2")) << "tar in the pod failed: " << error;
    }
    EXPECT_EQ(snapshot(local("broken")), earlier);
    // directory_iterator lists hidden names too, so a staging folder left beside the copy would
    // make this 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(local("broken").parent_path()), fs::directory_iterator()),
              1)
        << "only the namespace's copy beside it";
  }
}

// A restore wipes the claims before it copies: without a copy to refill
// them from, nothing may be touched at all.
TEST_F(VolumeDrivers, ARestoreWithoutACopyTouchesNothing) {
  const Tree before = snapshot(claim("no-copy", "data"));
  test::RecordingRunner runner;
  // The runner is a local variable, so the shared_ptr gets a deleter that does nothing. The runner
  // is declared before the driver and thus destroyed after it.
  auto named = restore("no-copy", {std::shared_ptr<CommandRunner>(&runner, [](CommandRunner*) {}), {}});
  EXPECT_EQ(outcome(named.RunProjectPvcRestore("no-copy", MissingCopy::fail)),
            "cannot restore no-copy: the backup path holds no copy of it (" + local("no-copy").string() +
                " is not a directory)");
  // The refusal comes before the first message, and so before any step that logs, such as deleting
  // deployments.
  EXPECT_TRUE(logger_->messages().empty());

  EXPECT_EQ(outcome(named.RunProjectPvcRestore("no-copy", MissingCopy::skip)), "ok");
  EXPECT_TRUE(logged("No copy of no-copy in the backup path (" + local("no-copy").string() +
                     " is not a directory): its PVCs are left as they are"));
  EXPECT_EQ(count("no-copy", "PVCs to restore"), -1) << "the table must not show it as restored";

  // Freeing the claims would have deleted this deployment, as the test of the freed pods shows.
  // Its presence proves that the check for a copy comes before that step, not just before the
  // wipe.
  EXPECT_TRUE(client().DeploymentExists("no-copy", "app").value_or(false));
  EXPECT_FALSE(podExists("no-copy", "transfer"));
  EXPECT_EQ(snapshot(claim("no-copy", "data")), before);
  EXPECT_TRUE(runner.runs.empty());

  // Without claims there is nothing to destroy: counted as 0, as always.
  EXPECT_EQ(outcome(named.RunProjectPvcRestore("no-claims", MissingCopy::fail)), "ok");
  EXPECT_EQ(count("no-claims", "PVCs to restore"), 0);
  EXPECT_TRUE(logged("No PVCs to restore in no-claims"));
  // MissingCopy::skip excuses a missing copy and nothing else: a namespace without the project
  // label is still an error.
  EXPECT_EQ(outcome(named.RunProjectPvcRestore("plain-ns", MissingCopy::skip)),
            "namespace plain-ns is not a project");
}

TEST_F(VolumeDrivers, ThePlatformRestoreNeedsACopyOfBothClaims) {
  // Captured commands really run, so the driver can read the host if it asks to. Pipelines are
  // merely recorded, and the test expects none.
  test::RecordingRunner runner(nullptr, [](const Argv& argv) { return host::ProcessRunner().capture(argv); });
  auto driver =
      PvcRestore(record("vrk"), {std::shared_ptr<CommandRunner>(&runner, [](CommandRunner*) {}), {}});
  // record("vrk") replaces the default subPath, so the copies are looked for below mnt/vrk and
  // local() doesn't apply.
  const fs::path common = root_ / "mnt/vrk/dravix-common";
  const std::string noScratch =
      "cannot restore dravix-common: the backup path holds no copy of PVC vrk-backup (" +
      (common / "vrk-backup").string() + " is not a directory)";
  // The copies are created one at a time to show both checks and their order: with neither there,
  // vrk-backup is named; once it exists, the database claim is. The restore itself gives the same
  // message as the check and starts no pod.
  EXPECT_EQ(outcome(driver.CheckVrkPvcRestore("dravix-common", "vrk-backup")), noScratch);
  fs::create_directories(common / "vrk-backup");
  const std::string noMongo =
      "cannot restore dravix-common: the backup path holds no copy of PVC "
      "dravix-common-mongodb (" +
      (common / "dravix-common-mongodb").string() + " is not a directory)";
  EXPECT_EQ(outcome(driver.CheckVrkPvcRestore("dravix-common", "vrk-backup")), noMongo);
  EXPECT_EQ(outcome(driver.RunVrkPvcRestore("dravix-common", "vrk-backup")), noMongo);
  EXPECT_FALSE(podExists("dravix-common", "transfer"));
  EXPECT_TRUE(runner.runs.empty());

  fs::create_directories(common / "dravix-common-mongodb");
  // Empty folders are enough here: this check asks whether the copies exist, not what they
  // contain.
  EXPECT_EQ(outcome(driver.CheckVrkPvcRestore("dravix-common", "vrk-backup")), "ok");
}

// The commands the drivers start, exactly: the tool's own kubeconfig for
// kubectl, numeric owners on both tars, sudo for all but kubectl only when
// not root.
TEST_F(VolumeDrivers, TheDriversStartExactlyTheseCommands) {
  const std::string kubeconfig = sim_->kubeconfig().string();
  const CopyHost detected = copyHostFor(client());
  EXPECT_EQ(detected.kubeconfig, kubeconfig);
  EXPECT_EQ(detected.elevation, ::geteuid() == 0 ? Elevation::none : Elevation::sudo);

  fs::create_directories(local("vectors") / "data");
  const auto copied = listLocalTree(root_, {"mnt/projects-pvc/vectors/data"});
  ASSERT_TRUE(copied) << copied.error().message();
  // The pod holds what the restore copied; the backup's copy stages the
  // claim's empty folder.
  bool restoring = true;
  const std::string staged = local("vectors").parent_path().string() + "/.vectors.staging";
  // Stands in for the copies. Just mkdir is executed; a backup's copy is imitated by creating the
  // folder it would have staged, and the other pipelines report success without running. The flag
  // is captured by reference, so flipping it below switches the same runner from restore to
  // backup.
  const auto makeFolders = [&](std::size_t, const Pipeline& pipeline) -> Status {
    if (pipeline.front().front() == "mkdir") return host::ProcessRunner().run(pipeline);
    if (test::isCopy(pipeline) && !restoring)
      fs::create_directories(staged + "/mnt/projects-pvc/vectors/data");
    return {};
  };
  // Listings of the host run for real, while the pod's answers are derived from folders on the
  // host. During the backup the staged folder has to be listed at the time of the call: it exists
  // only once the copy has been imitated, and listings contain modification times, so an answer
  // prepared earlier would not match.
  test::RecordingRunner runner(makeFolders, [&](const Argv& argv) -> Result<std::string> {
    if (test::isHostListing(argv)) return host::ProcessRunner().capture(argv);
    if (test::isPodDigests(argv)) return restoring ? test::podDigestsUnder(root_, argv) : std::string();
    if (restoring) return test::findOutput(*copied);
    auto stagedTree = listLocalTree(staged, {"mnt/projects-pvc/vectors/data"});
    if (!stagedTree) return std::unexpected(stagedTree.error());
    return test::findOutput(*stagedTree);
  });
  auto shared = std::shared_ptr<CommandRunner>(&runner, [](CommandRunner*) {});
  // The privilege is set by hand, so the expected commands are the same whether the tests run as
  // root or not.
  auto driver = restore("vectors", {shared, CopyHost{Elevation::sudo, kubeconfig}});
  ASSERT_EQ(outcome(driver.RunProjectPvcRestore("vectors", MissingCopy::fail)), "ok");
  // One pipeline of two commands. sudo stands before the local tar alone, with -n so that it fails
  // instead of asking for a password. kubectl needs -i because the tar in the pod reads the
  // archive from its standard input. Packing ./data below -C and unpacking below the pod's own -C
  // puts the claim's folder in the right place on both sides.
  const Pipeline expected = {
      {"sudo", "-n", "tar", "cf", "-", "--format=posix", "--xattrs", "--xattrs-include=*",
       "--xattrs-exclude=security.selinux", "--acls", "--numeric-owner", "--sparse", "--blocking-factor=2048",
       "-C", local("vectors").string(), "./data"},
      {"kubectl",
       "exec",
       "--kubeconfig",
       kubeconfig,
       "-i",
       "-n",
       "vectors",
       "transfer",
       "-c",
       "main",
       "--",
       "tar",
       "xfv",
       "-",
       "--format=posix",
       "--xattrs",
       "--xattrs-include=*",
       "--xattrs-exclude=security.selinux",
       "--acls",
       "--same-owner",
       "--numeric-owner",
       "--blocking-factor=2048",
       "-C",
       "mnt/projects-pvc/vectors"},
  };
  EXPECT_EQ(runner.runs, std::vector<Pipeline>{expected});
  ASSERT_EQ(runner.holds.size(), 2u);
  // The exec is opened early and held: cat blocks until standard input is closed, and then exec
  // turns the shell into find. The extra sh becomes $0, so "$@" starts at find. Each entry is two
  // fields ended by NUL, the attributes with the path and then the link target, so newlines in
  // names can't break the parsing.
  EXPECT_EQ(pipelineLine({runner.holds[0]}),
            "kubectl exec --kubeconfig " + kubeconfig +
                " -i -n vectors transfer -c main -- sh -c 'cat >/dev/null && exec \"$@\"' sh find "
                "mnt/projects-pvc/vectors/data -printf '%y %m %U %G %s %T@ %p\\0%l\\0'");
  EXPECT_EQ(pipelineLine({runner.holds[1]}),
            "kubectl exec --kubeconfig " + kubeconfig +
                " -i -n vectors transfer -c main -- sh -c 'cat >/dev/null && exec \"$@\"' sh find "
                "mnt/projects-pvc/vectors/data -type f -exec cksum -z '{}' +");
  // The local copy is listed with the copies' privilege before the pod
  // starts; the pod's listing and digests read are the ones held; a copy
  // without a record of its digests has them taken on the host afterwards.
  ASSERT_EQ(runner.captures.size(), 4u);
  EXPECT_EQ(runner.captures[0], (Argv{"sudo", "-n", "find", local("vectors").string(), "-printf",
                                      "%y %m %U %G %s %T@ %p\\0%l\\0"}));
  EXPECT_EQ(runner.captures[1], runner.holds[0]);
  EXPECT_EQ(runner.captures[2], runner.holds[1]);
  // With -z, cksum ends its lines with NUL and doesn't escape file names, so odd names arrive as
  // they are.
  EXPECT_EQ(runner.captures[3], (Argv{"sudo", "-n", "find", (local("vectors") / "data").string(), "-type",
                                      "f", "-exec", "cksum", "-z", "{}", "+"}));
  // The logged line is quoted for a shell, unlike the argument lists above: the * is in quotes and
  // the backup path goes through shellQuote.
  EXPECT_TRUE(logged(
      "Execute command sudo -n tar cf - --format=posix --xattrs '--xattrs-include=*' "
      "--xattrs-exclude=security.selinux --acls --numeric-owner --sparse --blocking-factor=2048 -C " +
      host::shellQuote(local("vectors").string()) + " ./data | kubectl exec --kubeconfig " + kubeconfig +
      " -i -n vectors transfer -c main -- tar xfv - --format=posix --xattrs '--xattrs-include=*' "
      "--xattrs-exclude=security.selinux --acls --same-owner --numeric-owner --blocking-factor=2048 -C "
      "mnt/projects-pvc/vectors"));
  removePod("vectors", "transfer");

  // Cleared so that the indexes below count from the backup's first command.
  runner.runs.clear();
  restoring = false;
  // No privilege this time, so the local tar in the expected pipeline stands without sudo, in
  // contrast to the restore.
  auto backupDriver = PvcBackup(record(), {shared, CopyHost{Elevation::none, kubeconfig}});
  ASSERT_EQ(outcome(backupDriver.RunProjectPvcBackup("vectors")), "ok");
  // mkdir staging, the copy, the digests' record and its sync, mv aside, mv
  // in, rm aside, rm staging.
  ASSERT_EQ(runner.runs.size(), 8u);
  const std::string staging = local("vectors").parent_path().string() + "/.vectors.staging";
  // The pipeline after the mkdir. kubectl has no -i, since the pod only sends. The claim is packed
  // under its full path, which is why makeFolders created mnt/projects-pvc/vectors/data inside the
  // staging folder.
  EXPECT_EQ(runner.runs[1], (Pipeline{
                                {"kubectl",
                                 "exec",
                                 "--kubeconfig",
                                 kubeconfig,
                                 "-n",
                                 "vectors",
                                 "transfer",
                                 "-c",
                                 "main",
                                 "--",
                                 "tar",
                                 "cf",
                                 "-",
                                 "--format=posix",
                                 "--xattrs",
                                 "--xattrs-include=*",
                                 "--xattrs-exclude=security.selinux",
                                 "--acls",
                                 "--numeric-owner",
                                 "--sparse",
                                 "--blocking-factor=2048",
                                 "mnt/projects-pvc/vectors/data"},
                                {"tar", "xfv", "-", "--format=posix", "--xattrs", "--xattrs-include=*",
                                 "--xattrs-exclude=security.selinux", "--acls", "--same-owner",
                                 "--numeric-owner", "--blocking-factor=2048", "-C", staging},
                            }));
}

// A transfer pod that never starts (the wait's tries are few here; those
// of the runs are fixed): the backup keeps the earlier copy and stages
// nothing, the restore wipes nothing, and both name the pod.
TEST_F(VolumeDrivers, ATransferPodThatNeverStartsCopiesAndWipesNothing) {
  // The copy serves twice: it must survive the failed backup, and without it the restore would be
  // refused for its absence before it tried to start a pod.
  file(local("pending") / "data/copy.txt", "earlier copy\n");
  const Tree claimBefore = snapshot(claim("pending", "data"));
  const Tree copyBefore = snapshot(local("pending"));
  sim_->injectFault({{"kind", "podPending"}, {"namespace", "pending"}, {"pod", "transfer"}});
  touched_.push_back("pending");
  const auto briefly = [&] {
    return transferPod{logger_, client(), "transfer", root_.string(), "projects-pvc", 3, 0, stats_};
  };
  const std::string notStarted = "Pod transfer is not started after all retries";

  EXPECT_EQ(outcome(PvcBackup(briefly(), realTools()).RunProjectPvcBackup("pending")), notStarted);
  EXPECT_EQ(snapshot(local("pending")), copyBefore);
  EXPECT_FALSE(fs::exists(local("pending").parent_path() / ".pending.staging"));

  // The message warns of the wipe because the wipe belongs to the pod's start: once the pod has
  // been created, a failed wait can't rule out that it ran. Here the pod stayed pending, and the
  // comparison below shows the claim intact.
  EXPECT_EQ(outcome(PvcRestore(briefly(), realTools()).RunProjectPvcRestore("pending", MissingCopy::fail)),
            "the transfer pod in pending did not start, and its wipe may already have emptied PVCs data: " +
                notStarted);
  EXPECT_EQ(snapshot(claim("pending", "data")), claimBefore);
  EXPECT_EQ(pod("pending", "transfer")["status"]["phase"], "Pending");
}

// The exec stream closed cleanly at a file boundary without a status:
// kubectl and both tars report success, only the listings tell. A backup
// keeps the earlier copy and leaves nothing staged; a restore fails.
TEST_F(VolumeDrivers, ACopyCutAtAFileBoundaryFailsNamingTheFirstMissingPath) {
  const fs::path data = claim("cut", "data");
  file(data / "a.txt", "a\n");
  file(data / "b.txt", "bb\n");
  file(data / "c.txt", "ccc\n");
  auto backupDriver = backup("cut");
  {
    test::FdCapture out(STDOUT_FILENO);
    ASSERT_EQ(outcome(backupDriver.RunProjectPvcBackup("cut")), "ok");
  }
  const Tree earlier = snapshot(local("cut"));
  removePod("cut", "transfer");
  // Makes the claim differ from the first backup, so that replacing the earlier copy would be
  // noticed.
  file(data / "d.txt", "new\n");

  const auto cutAfter = [&](int entries) {
    sim_->injectFault({{"kind", "execCut"},
                       {"namespace", "cut"},
                       {"pod", "transfer"},
                       {"program", "tar"},
                       {"afterEntries", entries},
                       {"close", "clean"},
                       {"times", 1}});
  };
  // The archive of the claim: its folder first, then the files.
  cutAfter(1);
  Status cutBackup;
  {
    test::FdCapture out(STDOUT_FILENO);
    cutBackup = backupDriver.RunProjectPvcBackup("cut");
  }
  // The source is the claim: its folder and a, b, c and d, so 5 entries and 2 + 3 + 4 + 4 = 13
  // bytes. The cut let one entry through, the folder, and a.txt is the first path missing after
  // it.
  EXPECT_EQ(outcome(cutBackup),
            R"(verification of cut failed: "mnt/projects-pvc/cut/data/a.txt": missing on the destination )"
            "(source 5 entries, 13 B; destination 1 entries, 0 B)");
  EXPECT_TRUE(logged("Command successfully executed !")) << "every command of the copy succeeded";
  EXPECT_EQ(snapshot(local("cut")), earlier);
  EXPECT_EQ(std::distance(fs::directory_iterator(local("cut").parent_path()), fs::directory_iterator()), 1)
      << "nothing staged left beside the copy";
  removePod("cut", "transfer");

  // The archive from the host: the claim's folder "./data/" first.
  cutAfter(1);
  auto restoreDriver = restore("cut");
  Status cutRestore;
  {
    test::FdCapture out(STDOUT_FILENO);
    cutRestore = restoreDriver.RunProjectPvcRestore("cut", MissingCopy::fail);
  }
  // Now the source is the earlier copy, made before d.txt was added: the folder and three files, 4
  // entries and 2 + 3 + 4 = 9 bytes.
  EXPECT_EQ(outcome(cutRestore),
            R"(verification of cut failed: "mnt/projects-pvc/cut/data/a.txt": missing on the destination )"
            "(source 4 entries, 9 B; destination 1 entries, 0 B)");
  // The restore wiped the claim first, and the cut archive then brought just the folder. Unlike a
  // backup, a restore has no earlier state to fall back on.
  EXPECT_TRUE(fs::is_empty(data)) << "the claim stays as the cut copy left it";
}

// A claim of many files is digested in shares side by side, on the host
// after a backup and in the pod after a restore, and a byte changed in any
// share still fails the copy naming the file.
TEST_F(VolumeDrivers, ManyFilesAreDigestedInSharesAndEveryShareIsChecked) {
  const fs::path data = claim("shares", "data");
  // Appended piece by piece: g++ 12 at -O3 sees an overlapping memcpy in `"d" + string&&` (-Wrestrict).
  for (int i = 0; i < 17000; ++i)
    file(data / std::string("d").append(std::to_string(i % 8)) / std::string("f").append(std::to_string(i)),
         "x");
  // A file outside the eight folders, to be sure that files directly in the claim belong to a
  // share as well.
  file(data / "top.txt", "a file beside the folders\n");
  const auto saved = accountOf(data);
  // Counts the digest commands in the log, with or without sudo. "Execute command " has 16
  // characters, so substr(16) leaves "find " and the second form becomes "Execute command sudo -n
  // find ". The ending tells digests from the listings, which run find too.
  const auto digestCommands = [&](std::string_view start) {
    return std::ranges::count_if(logger_->messages(), [&](const std::string& line) {
      return (line.starts_with(start) ||
              line.starts_with("Execute command sudo -n " + std::string(start.substr(16)))) &&
             line.ends_with("-type f -exec cksum -z '{}' +");
    });
  };
  auto backupDriver = backup("shares");
  {
    test::FdCapture out(STDOUT_FILENO);
    ASSERT_EQ(outcome(backupDriver.RunProjectPvcBackup("shares")), "ok");
  }
  EXPECT_EQ(digestCommands("Execute command find "), 4) << "the host's digests in four shares";
  // 17000 files of one byte and top.txt with 26 make 17026 bytes, which is 16.6 KiB.
  EXPECT_TRUE(logged("Verified the content of 17001 files, 16.6 KiB in shares"));
  removePod("shares", "transfer");

  // Takes away 2125 files, an eighth of the 17000, so that the comparison after the restore can't
  // succeed on an untouched claim.
  fs::remove_all(data / "d3");
  auto restoreDriver = restore("shares");
  {
    test::FdCapture out(STDOUT_FILENO);
    ASSERT_EQ(outcome(restoreDriver.RunProjectPvcRestore("shares", MissingCopy::fail)), "ok");
  }
  EXPECT_EQ(test::firstDifference(saved, accountOf(data)), std::nullopt);
  // The log was not replaced since the backup, so its single digest command in the pod is counted
  // along with the restore's four.
  EXPECT_EQ(digestCommands("Execute command kubectl exec"), 1 + 4)
      << "the backup's one in the pod, the restore's four shares";
  removePod("shares", "transfer");

  // One file from a folder and the one beside the folders; 16992 is divisible by 8 and so lies in
  // d0. The error must name the content: a flipped byte changes neither size nor time, so the
  // listings agree and the digests alone can tell.
  for (const char* member : {"data/d0/f16992", "data/top.txt"}) {
    sim_->injectFault({{"kind", "execFlip"},
                       {"namespace", "shares"},
                       {"pod", "transfer"},
                       {"program", "tar"},
                       {"member", member},
                       {"times", 1}});
    Status flipped;
    {
      test::FdCapture out(STDOUT_FILENO);
      flipped = restoreDriver.RunProjectPvcRestore("shares", MissingCopy::fail);
    }
    EXPECT_TRUE(outcome(flipped).starts_with(
        "verification of the content of shares failed: \"mnt/projects-pvc/shares/" + std::string(member) +
        "\": content differs: cksum "))
        << outcome(flipped);
    removePod("shares", "transfer");
  }
}

// A 100 MB file through both directions.
TEST_F(VolumeDrivers, AHundredMegabyteFileRoundTrips) {
  // 100u << 20 is 104,857,600 bytes, and the fixed seed makes them the same in every run.
  file(claim("large", "blob") / "hundred.bin", randomBytes(100u << 20, 4), 0600, 1234, 5678);
  const auto saved = accountOf(claim("large", "blob"));
  auto backupDriver = backup("large");
  {
    test::FdCapture out(STDOUT_FILENO);
    ASSERT_EQ(outcome(backupDriver.RunProjectPvcBackup("large")), "ok");
  }
  EXPECT_EQ(test::firstDifference(saved, accountOf(local("large") / "blob")), std::nullopt);
  removePod("large", "transfer");
  // Leaves the claim empty, so the file found at the end can only have come from the restore.
  fs::remove(claim("large", "blob") / "hundred.bin");
  auto restoreDriver = restore("large");
  {
    test::FdCapture out(STDOUT_FILENO);
    ASSERT_EQ(outcome(restoreDriver.RunProjectPvcRestore("large", MissingCopy::fail)), "ok");
  }
  EXPECT_EQ(test::firstDifference(saved, accountOf(claim("large", "blob"))), std::nullopt);
}

}  // namespace
}  // namespace vrk::volume
