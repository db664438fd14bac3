#pragma once

#include <string_view>

// The names of the cgroup tree that the tool and the keeper work on.

// The tool's fixed root, and its parent, whose "cgroup.subtree_control"
// decides what the root is offered.
inline constexpr std::string_view kRoot = "/sys/fs/cgroup/kubepods.slice";
inline constexpr std::string_view kRootParent = "/sys/fs/cgroup";

// The interface files: what a cgroup is offered, what it enables for its
// children, its processes and its type (which the hints read).
inline constexpr std::string_view kControllersFile = "cgroup.controllers";
inline constexpr std::string_view kSubtreeControlFile = "cgroup.subtree_control";
inline constexpr std::string_view kProcsFile = "cgroup.procs";
inline constexpr std::string_view kTypeFile = "cgroup.type";

// Returns whether a directory named `name` is a container's scope, which
// its runtime manages and the tool passes over with all below it. A
// shorter name never matches.
constexpr bool isScopeName(std::string_view name) { return name.ends_with(".scope"); }
