#include "volume/lost_attributes.h"

#include <array>

#include <fmt/format.h>

#include "util/quote.h"

namespace vrk::volume {
namespace {

constexpr std::string_view forFile = " for file '";
constexpr std::string_view nameEnd = "': ";
constexpr std::string_view setAttribute = "Cannot set '";
constexpr std::string_view ofAttribute = "' extended attribute for file '";
constexpr std::string_view setAcl = "Cannot set POSIX ACLs for file '";
constexpr std::string_view dropDefaultAcl = "Cannot drop default POSIX ACLs for file '";
constexpr std::string_view unsupported = "Operation not supported";

// A message longer than this is taken as it is, whether its name ended or
// not: file names are not that long.
constexpr std::size_t longestMessage = 64 * 1024;

// The calls whose failure means that tar could not read what it archives.
constexpr std::array<std::string_view, 6> readingCalls = {
    "llistxattrat", "flistxattr", "lgetxattrat", "fgetxattr", "file_has_acl_at", "acl_get_file_at"};

// Whether the message names a file whose name has not ended yet: the rest
// comes after a newline that belongs to the name.
bool nameGoesOn(std::string_view message) {
  const std::size_t at = message.find(forFile);
  return at != std::string_view::npos && message.find(nameEnd, at) == std::string_view::npos &&
         message.size() < longestMessage;
}

struct NamedFile {
  std::string_view file;
  std::string_view reason;
};

// The file name and the reason that follow a mark ending in "'": the name
// ends at the last "': ", since no reason holds one.
NamedFile namedFile(std::string_view message, std::size_t after) {
  const std::string_view rest = message.substr(after);
  const std::size_t end = rest.rfind(nameEnd);
  if (end == std::string_view::npos) return {rest, ""};
  return {rest.substr(0, end), rest.substr(end + nameEnd.size())};
}

// What the message says was lost, nullopt when it tells of no loss.
std::optional<std::string> lossIn(std::string_view message) {
  if (const std::size_t at = message.find(ofAttribute); at != std::string_view::npos) {
    const std::size_t begin = message.rfind(setAttribute, at);
    const std::size_t name = begin == std::string_view::npos ? at : begin + setAttribute.size();
    const NamedFile named = namedFile(message, at + ofAttribute.size());
    return fmt::format("tar could not set the extended attribute {} of {}: {}",
                       quote(message.substr(name, at - name)), quote(named.file), named.reason);
  }
  for (const auto& [mark, what] : {std::pair{setAcl, "set the POSIX ACLs of"},
                                   std::pair{dropDefaultAcl, "drop the default ACL inherited by"}}) {
    const std::size_t at = message.find(mark);
    if (at == std::string_view::npos) continue;
    const NamedFile named = namedFile(message, at + mark.size());
    // Where no ACL can be held, an ACL that the archive had is named by its
    // attribute; the one made from the mode loses nothing.
    if (named.reason == unsupported) return std::nullopt;
    return fmt::format("tar could not {} {}: {}", what, quote(named.file), named.reason);
  }
  // "tar: FILE: Cannot CALL: REASON", the name escaped by tar.
  constexpr std::string_view tar = "tar: ";
  if (!message.starts_with(tar)) return std::nullopt;
  for (const std::string_view call : readingCalls) {
    const std::string cannot = fmt::format(": Cannot {}: ", call);
    const std::size_t at = message.rfind(cannot);
    if (at == std::string_view::npos || at < tar.size()) continue;
    return fmt::format("tar could not read the {} of {}: {}",
                       call.find("acl") != std::string_view::npos ? "ACLs" : "extended attributes",
                       quote(message.substr(tar.size(), at - tar.size())),
                       message.substr(at + cannot.size()));
  }
  // A tar built without attributes. One built without ACLs still carries
  // them as their attributes.
  if (message.ends_with("XATTR support is not available")) return std::string(message);
  return std::nullopt;
}

}  // namespace

Status LostAttributes::write(std::string_view chunk) {
  while (!chunk.empty()) {
    const std::size_t newline = chunk.find('\n');
    pending_.append(chunk.substr(0, newline));
    if (newline == std::string_view::npos) break;
    chunk.remove_prefix(newline + 1);
    if (nameGoesOn(pending_)) {
      pending_.push_back('\n');
      continue;
    }
    take(pending_);
    pending_.clear();
  }
  return {};
}

void LostAttributes::restart() {
  pending_.clear();
  first_.reset();
  more_ = 0;
}

Status LostAttributes::verdict() const {
  std::optional<std::string> first = first_;
  std::uint64_t more = more_;
  // A message cut short still tells of a loss.
  if (auto cut = lossIn(pending_)) {
    if (first) {
      ++more;
    } else {
      first = std::move(cut);
    }
  }
  if (!first) return {};
  if (more == 0) return fail(*first);
  return fail(fmt::format("{}; and {} more that tar could not carry", *first, more));
}

void LostAttributes::take(std::string_view message) {
  auto loss = lossIn(message);
  if (!loss) return;
  if (first_) {
    ++more_;
  } else {
    first_ = std::move(loss);
  }
}

}  // namespace vrk::volume
