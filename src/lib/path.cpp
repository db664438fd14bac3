/*
 * Works on the text of paths alone, never asking the file system, so a link before ".." is not
 * resolved.
 */
#include "path.h"

#include <vector>

std::string cleanPath(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t leadingUps = 0;  // ".." elements that a relative path keeps
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    // A ".." removes only a real name, never a kept "..": "a/../../b" drops "a", keeps the second
    // ".." and gives "../b". In an absolute path the surplus one vanishes, so "/../a" gives "/a".
    if (part != "..") {
      parts.push_back(part);
    } else if (parts.size() > leadingUps) {
      parts.pop_back();
    } else if (!absolute) {
      parts.push_back(part);
      ++leadingUps;
    }
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  // Only a relative path can end up empty, as "a/.." does.
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  // An empty directory means the current one, not the file-system root.
  if (dir.empty()) return cleanPath(name);
  std::string joined(dir);
  joined.append("/").append(name);
  return cleanPath(joined);
}

// The result points into the caller's string, which must outlive it.
std::string_view baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view dirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "/a" the slash itself is the directory.
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}
