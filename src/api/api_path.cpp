/*
 * Builds request paths for API resources and refuses text that cannot stand as one path segment.
 * objectPath extends what collectionPath returns, so a bad namespace is reported before a bad
 * name. Failures come back as error values, never as a partial path.
 */
#include "api/api_path.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "util/quote.h"

namespace vrk::k8s {
namespace {

// Why text cannot be one path segment; empty when it can.
std::vector<std::string> segmentProblems(std::string_view text) {
  // These two are refused only as the whole text, so "a.b" passes. Nothing else can be wrong with
  // them, hence the early return.
  for (std::string_view illegal : {".", ".."}) {
    if (text == illegal) return {fmt::format("may not be '{}'", illegal)};
  }
  std::vector<std::string> problems;
  // Both characters are looked for, so "a/b%" reports two problems in one message.
  for (std::string_view illegal : {"/", "%"}) {
    if (text.find(illegal) != std::string_view::npos)
      problems.push_back(fmt::format("may not contain '{}'", illegal));
  }
  return problems;
}

std::unexpected<Error> invalid(std::string_view what, std::string_view text,
                               const std::vector<std::string>& problems) {
  return fail(fmt::format("invalid {} {}: [{}]", what, quote(text), fmt::join(problems, " ")));
}

}  // namespace

// Empty text passes here; the path builders test for it themselves to give a clearer message.
Status checkSegment(std::string_view what, std::string_view text) {
  if (auto problems = segmentProblems(text); !problems.empty()) return invalid(what, text, problems);
  return {};
}

Result<std::string> collectionPath(const ResourceLocation& where, std::string_view ns) {
  std::string path(where.groupVersionPath);
  if (where.scope == Scope::namespaced) {
    if (ns.empty()) return fail(fmt::format("namespace may not be empty for {}", where.resource));
    if (auto valid = checkSegment("namespace", ns); !valid) return std::unexpected(valid.error());
    path += "/namespaces/";
    path += ns;
  }
  path += "/";
  path += where.resource;
  return path;
}

Result<std::string> objectPath(const ResourceLocation& where, std::string_view ns, std::string_view name,
                               std::string_view subresource) {
  auto path = collectionPath(where, ns);
  if (!path) return path;
  if (name.empty()) return fail("resource name may not be empty");
  if (auto problems = segmentProblems(name); !problems.empty())
    return invalid("resource name", name, problems);
  *path += "/";
  *path += name;
  // Appended unchecked, because "/" may separate segments here.
  if (!subresource.empty()) {
    *path += "/";
    *path += subresource;
  }
  return path;
}

}  // namespace vrk::k8s
