#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Building the addresses of the back end's REST endpoints. Pure functions,
// thread-safe.
namespace qn::service_paths {

// `segment` percent-encoded so that it stays one path segment whatever it
// holds ("/", "?", "#", "..", spaces): everything but letters, digits and
// "-._~" is encoded.
std::string escapeSegment(std::string_view segment);

// The collections of the back end's documents and projects.
inline constexpr const char* kDocumentsPath = "/api/coffer/documents";
inline constexpr const char* kProjectsPath = "/api/coffer/projects";

// "/api/coffer/documents/<id>" and "/api/coffer/projects/<id>", the id
// escaped as one segment (ids come from the server).
std::string documentPath(std::string_view documentId);
std::string projectPath(std::string_view projectId);

// `url` followed by "?" and the items as "key=value" pairs in the given
// order, each part percent-encoded like a segment; unchanged without items.
std::string withQuery(const std::string& url,
                      const std::vector<std::pair<std::string, std::string>>& items);

// Whether `url` can be sent: an absolute address curl can parse, or a bare
// path (what an unconfigured base address gives, which then fails as a
// transport failure).
bool isFormable(const std::string& url);

}  // namespace qn::service_paths
