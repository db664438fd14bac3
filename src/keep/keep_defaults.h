#pragma once

// The keeper's defaults, in seconds: how often it reads every level while
// it watches (the safety look), and while it cannot (the fallback). CMake
// reads them from here for the man page and the DaemonSet, so each stays
// one plain number on its line.
inline constexpr long kDefaultSafety = 300;
inline constexpr long kDefaultFallback = 10;
