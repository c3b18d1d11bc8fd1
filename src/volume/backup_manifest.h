// The manifest of a backup path: which namespace copies below it a backup
// made, from which cluster, and what each copy's verification listing was,
// so that a restore takes only those copies and only as they were made.
//
// It describes what is on disk at every moment: while a copy replaces an
// earlier one, the entry holds both (the earlier among `previous`), so that
// a run cut off anywhere in between leaves an entry that matches whichever
// copy is in place. Building and reading it are pure; manifest_file.h
// stores it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "volume/listing_summary.h"

namespace vrk::volume {

// 2: each copy says how precise the times its digest covers are; the
// entries of format 1 cover whole seconds.
inline constexpr int manifestFormat = 2;

// What a copy's verification found: its entries, the bytes of its regular
// files and the digest of its listing (ListingSummary::digest) at the
// precision of times.
struct CopyFigures {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  std::string digest;
  std::string copiedAt;  // RFC 3339, UTC
  std::vector<std::string> claims;
  TimePrecision times = TimePrecision::nanoseconds;

  // A summary of another precision never matches.
  bool matches(const ListingSummary& listed) const {
    return times == listed.precision() && entries == listed.entries() && bytes == listed.bytes() &&
           digest == listed.digest();
  }
};

// One namespace's copy, below {backupPath}/mnt/{phase}/{namespace}.
struct NamespaceCopy {
  std::string phase;  // the driver's sub-directory: "vrk" or "projects-pvc"
  std::string ns;
  CopyFigures copy;
  // The copies this one replaces while one of them may still be in place:
  // the one before, and those a swap cut off earlier had not settled.
  std::vector<CopyFigures> previous;
};

struct ClusterOrigin {
  std::string server;    // the API server's URL
  std::string context;   // the kubeconfig context; empty in-cluster
  std::string identity;  // the kube-system namespace's UID; empty when it could not be read
};

// Which run last wrote the manifest.
enum class RunKind { full, project };

struct BackupManifest {
  int format = manifestFormat;
  std::string toolVersion;
  RunKind kind = RunKind::full;
  std::string started;  // RFC 3339, UTC
  std::string ended;    // empty while the run goes on, or when it was cut off
  ClusterOrigin cluster;
  std::vector<NamespaceCopy> copies;  // in the order they were made

  const NamespaceCopy* find(std::string_view phase, std::string_view ns) const;
  // Puts the entry in place of the namespace's, or at the end.
  void put(NamespaceCopy copy);
  void remove(std::string_view phase, std::string_view ns);
};

// The manifest as the file holds it: JSON, two-space indents, a final
// line break.
std::string manifestText(const BackupManifest& manifest);

// The manifest of a file's text; an error says what is wrong with it. A
// format newer than this tool's is refused: its fields may mean more.
Result<BackupManifest> parseManifest(std::string_view text);

}  // namespace vrk::volume
