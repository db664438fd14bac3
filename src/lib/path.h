#pragma once

#include <string>
#include <string_view>

// Returns `path` cleaned lexically: repeated separators and "." elements go,
// ".." removes the element before it, and no trailing separator remains.
std::string cleanPath(std::string_view path);

// Returns `dir` and `name` joined with one "/" and cleaned.
std::string joinPath(std::string_view dir, std::string_view name);

// Returns the part of `path` after its last "/".
std::string_view baseName(std::string_view path);

// Returns the part of `path` before its last "/" ("." when there is none).
std::string_view dirName(std::string_view path);
