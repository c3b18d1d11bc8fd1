// The shares of a copy's files for digest commands that run side by side:
// every file in exactly one share, whatever the tree holds, and the tree
// left whole where its listing cannot be trusted to cut it.
#include "volume/digest_shares.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "host/process_runner.h"
#include "support/temp_dir.h"
#include "volume/content_digests.h"

namespace vrk::volume {
namespace {

namespace fs = std::filesystem;

TreeEntry entry(std::string path, char type = 'f', std::uint64_t size = 0) {
  TreeEntry e;
  e.path = std::move(path);
  e.type = type;
  e.size = size;
  return e;
}

// The files that cksum reads for the commands of shares.
std::multiset<std::string> digested(const fs::path& base,
                                    const std::vector<std::vector<std::string>>& shares) {
  std::multiset<std::string> files;
  for (const auto& share : shares) {
    std::vector<std::string> paths;
    for (const std::string& path : share) paths.push_back((base / path).string());
    DigestReader reader([&](const FileDigest& file) -> Status {
      files.insert(file.path);
      return {};
    });
    const Status read = host::ProcessRunner().stream(digestCommand(paths), reader);
    EXPECT_TRUE(read) << read.error().message();
  }
  return files;
}

// A real tree cut by its own listing: the shares' commands read every file
// of the roots once, the tree's odd entries (a socket tar leaves behind, a
// link to a folder, hidden names, files right below a root) included.
TEST(DigestShares, EveryFileIsInExactlyOneShare) {
  test::TempDir dir;
  const fs::path base = dir.path();
  const std::vector<std::string> roots = {"mnt/ns/data", "mnt/ns/logs"};
  for (int i = 0; i < 7; ++i) {
    // Appended piece by piece: g++ 12 at -O3 sees an overlapping memcpy in `"d" + string&&` (-Wrestrict).
    const fs::path folder = base / roots[0] / std::string("d").append(std::to_string(i));
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "sub/f") << std::string(100 * i, 'x');
  }
  std::ofstream(base / roots[0] / "top") << "a file right below the root";
  std::ofstream(base / roots[0] / ".hidden") << "h";
  fs::create_directory_symlink("d1", base / roots[0] / "link");
  fs::create_directories(base / roots[1]);
  std::ofstream(base / roots[1] / "app.log") << "log";
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (base / roots[0] / "mongodb.sock").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(socket);

  auto listing = listLocalTree(base, roots);
  ASSERT_TRUE(listing) << listing.error().message();
  DigestShares shares(roots, ShareNames::any, 0);
  for (const TreeEntry& e : listing->entries) shares.add(e);
  const auto cut = shares.cut();
  EXPECT_EQ(cut.size(), digestShareCount);
  EXPECT_EQ(digested(base, cut), digested(base, {roots}));
  EXPECT_EQ(digested(base, cut).size(), 10u);
}

// The heaviest entries go to shares of their own; the rest fill the
// lightest share in turn.
TEST(DigestShares, SharesCarryAboutTheSameWork) {
  DigestShares shares({"r"}, ShareNames::any);
  shares.add(entry("r", 'd'));
  shares.add(entry("r/big", 'f', 1 << 30));
  shares.add(entry("r/many", 'd'));
  for (int i = 0; i < 20000; ++i) shares.add(entry("r/many/" + std::to_string(i)));
  for (const char* small : {"r/a", "r/b", "r/c"}) shares.add(entry(small, 'f', 10));
  EXPECT_EQ(shares.cut(3),
            (std::vector<std::vector<std::string>>{{"r/many"}, {"r/big"}, {"r/a", "r/b", "r/c"}}));
  EXPECT_EQ(shares.cut(1), (std::vector<std::vector<std::string>>{{"r"}}));
}

// Where the listing cannot cut the tree safely, or it holds too little to
// be worth it, its one share is the roots themselves; without roots there
// is nothing to digest.
TEST(DigestShares, ATreeThatCannotBeCutIsOneShareOfItsRoots) {
  const std::vector<std::vector<std::string>> whole = {{"r", "s"}};
  const struct {
    const char* name;
    ShareNames names;
    std::vector<TreeEntry> entries;
  } cases[] = {
      {"nothing listed below the roots", ShareNames::any, {entry("r", 'd'), entry("s", 'd')}},
      {"an entry below one the listing did not show", ShareNames::any, {entry("r/a"), entry("r/d/f")}},
      {"a name an exec request cannot carry", ShareNames::printable, {entry("r/a"), entry("r/caf\xc3\xa9")}},
      {"a newline, in the pod", ShareNames::printable, {entry("r/a"), entry("r/two\nlines")}},
  };
  for (const auto& c : cases) {
    DigestShares shares({"r", "s"}, c.names, 0);
    for (const TreeEntry& e : c.entries) shares.add(e);
    EXPECT_EQ(shares.cut(), whole) << c.name;
  }
  DigestShares hostShares({"r"}, ShareNames::any, 0);
  hostShares.add(entry("r/two\nlines"));
  hostShares.add(entry("r/b"));
  EXPECT_EQ(hostShares.cut().size(), 2u) << "on the host any name is an argument";
  DigestShares small({"r"}, ShareNames::any);
  for (int i = 0; i < 1000; ++i) small.add(entry("r/" + std::to_string(i), 'f', 1000));
  EXPECT_EQ(small.cut(), (std::vector<std::vector<std::string>>{{"r"}}))
      << "too little work to be worth a command more";

  DigestShares many({"r"}, ShareNames::any, 0);
  for (int i = 0; i <= 10000; ++i) many.add(entry("r/" + std::to_string(i)));
  EXPECT_EQ(many.cut(), (std::vector<std::vector<std::string>>{{"r"}})) << "more entries than are kept";
  DigestShares long_({"r"}, ShareNames::printable, 0);
  for (int i = 0; i < 100; ++i) long_.add(entry("r/" + std::string(400, 'a' + i % 26) + std::to_string(i)));
  EXPECT_EQ(long_.cut(), (std::vector<std::vector<std::string>>{{"r"}}))
      << "names too long for an exec request";

  EXPECT_TRUE(DigestShares({}, ShareNames::any, 0).cut().empty());
}

}  // namespace
}  // namespace vrk::volume
