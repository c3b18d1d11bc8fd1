/*
 * Cuts a stream into records of two parts, the fields with the path and then the link target, each
 * ended by a NUL. write accepts chunks cut anywhere: a record that spans chunks is gathered in
 * partial_, the others are parsed where they lie. Each record goes through take, which parses it,
 * renames its path and calls visit. After the last chunk the caller needs finish to learn of a
 * record left incomplete.
 */
#include "volume/listing_reader.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "util/quote.h"

namespace vrk::volume {
namespace {

// The number must take up the whole text: an empty field, "12x" or a value too large for Number is
// refused. In base 8, "644" gives 420.
template <class Number>
bool parseListingNumber(std::string_view text, Number& out, int base = 10) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return error == std::errc() && end == text.data() + text.size();
}

// Splits off the text up to the next separator.
std::string_view takeField(std::string_view& text, char separator) {
  const std::size_t at = text.find(separator);
  const std::string_view head = text.substr(0, at);
  // Without a separator the head is all the text and nothing remains, so missing fields come out
  // empty and fail to parse.
  text.remove_prefix(at == std::string_view::npos ? text.size() : at + 1);
  return head;
}

// find's %T@ writes the nanoseconds and a zero after them; a time without
// a fraction reads as whole seconds.
bool parseFraction(std::string_view digits, std::uint32_t& nanoseconds) {
  nanoseconds = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    // Digits after the ninth are checked but not added, which keeps the value below 1000000000 and
    // within 32 bits.
    if (i < 9) nanoseconds = nanoseconds * 10 + static_cast<std::uint32_t>(digits[i] - '0');
  }
  // Scales a short fraction up to nanoseconds: "25" is multiplied by ten seven times and gives
  // 250000000.
  for (std::size_t i = digits.size(); i < 9; ++i) nanoseconds *= 10;
  return true;
}

// Reads the six fields and the path of one record ("f 644 0 0 10
// 1712345678.2500000000 a/f") into entry.
Status parseRecord(std::string_view fields, std::string_view linkTarget, TreeEntry& entry) {
  const std::string_view record = fields;
  const std::string_view type = takeField(fields, ' ');
  const std::string_view mode = takeField(fields, ' ');
  const std::string_view uid = takeField(fields, ' ');
  const std::string_view gid = takeField(fields, ' ');
  const std::string_view size = takeField(fields, ' ');
  std::string_view time = takeField(fields, ' ');
  const std::string_view seconds = takeField(time, '.');
  // After the six fields, the rest is the path, spaces included, and it must not be empty. The
  // numbers are written into entry as they are parsed, so after a failure entry holds a mix of two
  // records.
  const bool valid = type.size() == 1 && parseListingNumber(mode, entry.mode, 8) &&
                     parseListingNumber(uid, entry.uid) && parseListingNumber(gid, entry.gid) &&
                     parseListingNumber(size, entry.size) && parseListingNumber(seconds, entry.mtime) &&
                     parseFraction(time, entry.mtimeNanoseconds) && !fields.empty();
  if (!valid) return fail("unreadable listing entry " + quote(record));
  entry.type = type[0];
  entry.path.assign(fields);
  if (entry.type == 'l') {
    entry.linkTarget.assign(linkTarget);
  } else {
    // entry is reused, so the target of an earlier link would otherwise stay in it.
    entry.linkTarget.clear();
  }
  return {};
}

// Paths may be longer than PATH_MAX, but not by this much: output that
// long without a NUL is not a listing, and is not worth holding.
constexpr std::size_t longestRecord = std::size_t{1} << 20;

Status tooLong(std::string_view record) {
  return fail(fmt::format("unreadable listing entry of more than {} bytes: {}...", longestRecord,
                          quote(record.substr(0, 64))));
}

}  // namespace

ListingReader::ListingReader(Visit visit, PathRename rename, std::function<void()> onRestart)
    : visit_(std::move(visit)), rename_(std::move(rename)), onRestart_(std::move(onRestart)) {}

Status ListingReader::write(std::string_view chunk) {
  // Completes the record left by the previous chunk, one NUL at a time.
  while (!partial_.empty() && !chunk.empty()) {
    const std::size_t nul = chunk.find('\0');
    if (nul == std::string_view::npos) {
      partial_.append(chunk);
      return partial_.size() > longestRecord ? tooLong(partial_) : Status();
    }
    partial_.append(chunk.substr(0, nul));
    chunk.remove_prefix(nul + 1);
    // The first NUL ends the fields. It is put back into partial_ as the divider: with 40 bytes of
    // fields, fieldsEnd_ is 40 and the link target starts at 41. The loop then looks for the
    // second NUL.
    if (fieldsEnd_ == std::string::npos) {
      fieldsEnd_ = partial_.size();
      partial_.push_back('\0');
      continue;
    }
    const std::string_view record = partial_;
    // Both views point into partial_, so it may be cleared only after take returns.
    auto taken = take(record.substr(0, fieldsEnd_), record.substr(fieldsEnd_ + 1));
    partial_.clear();
    fieldsEnd_ = std::string::npos;
    if (!taken) return taken;
  }
  // Whole records straight from the chunk; only a cut one is copied.
  while (!chunk.empty()) {
    const std::size_t fieldsEnd = chunk.find('\0');
    const std::size_t end = fieldsEnd == std::string_view::npos ? fieldsEnd : chunk.find('\0', fieldsEnd + 1);
    if (end == std::string_view::npos) {
      partial_.assign(chunk);
      // partial_ starts where the remaining chunk does, so the offset holds for both; npos records
      // that no NUL has been seen yet.
      fieldsEnd_ = fieldsEnd;
      return partial_.size() > longestRecord ? tooLong(partial_) : Status();
    }
    if (auto taken = take(chunk.substr(0, fieldsEnd), chunk.substr(fieldsEnd + 1, end - fieldsEnd - 1));
        !taken)
      return taken;
    chunk.remove_prefix(end + 1);
  }
  return {};
}

void ListingReader::restart() {
  partial_.clear();
  fieldsEnd_ = std::string::npos;
  if (onRestart_) onRestart_();
}

Status ListingReader::finish() const {
  if (partial_.empty()) return {};
  return fail("listing cut after " + quote(std::string_view(partial_).substr(0, fieldsEnd_)));
}

Status ListingReader::take(std::string_view fields, std::string_view linkTarget) {
  if (auto parsed = parseRecord(fields, linkTarget, entry_); !parsed) return parsed;
  if (rename_.from.empty() && rename_.to.empty()) return visit_(entry_);
  if (auto renamed = renamePath(entry_.path, rename_, renamed_); !renamed) return renamed;
  // Swapping avoids a copy and leaves the old path's buffer for the next rename.
  entry_.path.swap(renamed_);
  return visit_(entry_);
}

// With from "data" and to "x", "data/f" becomes "x/f" and "data" becomes "x", while "database" is
// refused because no "/" follows the prefix. out is overwritten before path is fully read, so path
// must not point into out.
Status renamePath(std::string_view path, const PathRename& rename, std::string& out) {
  const std::string& from = rename.from;
  const std::string& to = rename.to;
  if (from.empty() && to.empty()) {
    out.assign(path);
  } else if (from.empty()) {
    out.assign(to).append("/").append(path);
  } else if (path.starts_with(from) && (path.size() == from.size() || path[from.size()] == '/')) {
    const std::string_view rest = path.substr(from.size());  // empty or beginning with "/"
    if (to.empty()) {
      out.assign(rest.substr(rest.empty() ? 0 : 1));
    } else {
      out.assign(to).append(rest);
    }
  } else {
    return fail("listing entry " + quote(path) + " outside " + quote(from));
  }
  return {};
}

}  // namespace vrk::volume
