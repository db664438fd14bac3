#pragma once

// What the Hostile suites share: the built binary against what a live node,
// a broken start-up environment or a hostile tree can hold. It must neither
// hang, nor crash, nor write where it must not, nor report a failure as
// success.
#include <string>
#include <vector>

#include "sandbox.h"
#include "tree.h"

inline const std::string kLine = "+cpu +io\n";

class Hostile : public SandboxTest {};

// A root, a child and a grandchild, each with its cgroup.subtree_control.
inline void smallTree(const TempTree& t) {
  t.file("cgroup.controllers", "cpu io\n");
  t.file("cgroup.subtree_control");
  t.file("p.slice/cgroup.subtree_control");
  t.file("p.slice/q.slice/cgroup.subtree_control");
  t.file("p.slice/memory.max", "max\n");
}

inline const std::vector<std::string> kSmallFiles = {"cgroup.subtree_control", "p.slice/cgroup.subtree_control",
                                                     "p.slice/q.slice/cgroup.subtree_control"};
