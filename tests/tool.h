#pragma once

#include <string>

// The built tool, as CTest passes it to the suites that run it.
inline const std::string kBin = CGPROPAGATE_BIN;
