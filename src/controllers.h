#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// Returns `text` without the white space at either end: ASCII white space and
// the UTF-8 encodings of the other Unicode White_Space code points.
std::string_view trimSpace(std::string_view text);

// Returns the pieces of `text` between single spaces; n spaces give n+1 names.
std::vector<std::string_view> splitNames(std::string_view text);

// The controller list: the names, in file order, as views of the file's text.
struct Controllers {
  std::unique_ptr<const std::string> text;  // never moves, so the views stay valid
  std::vector<std::string_view> names;
};

// Returns the controller names listed in `cgroupPath`'s "cgroup.controllers".
Result<Controllers> loadControllers(std::string_view cgroupPath);

// Returns the enable line for `controllers`: "+a +b" and a line feed.
std::string fmtControllers(const std::vector<std::string_view>& controllers);
