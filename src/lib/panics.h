#pragma once

#include <string_view>

// The fixed texts of panic lines that no system call's error words. The man
// page gives each; its test reads them from kPanicTexts.
inline constexpr std::string_view kNoMemory = "cannot allocate memory";
inline constexpr std::string_view kNoStandardFd = "cannot open /dev/null or / in place of closed descriptor ";
inline constexpr std::string_view kNoControllers = "failed to read cgroup.controllers: ";
inline constexpr std::string_view kPanicTexts[] = {kNoMemory, kNoStandardFd, kNoControllers};
