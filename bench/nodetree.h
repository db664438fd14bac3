#pragma once

#include <string>

// Builds below `dir` a kubepods.slice tree like a node's: the besteffort and
// burstable QoS slices, `pods` pod slices spread over them and the root, and
// `containers` container scopes in each pod, every cgroup with about 40
// interface files. The same arguments make the same tree. Returns the number
// of cgroup directories that lie outside .scope directories, or 0 with the
// failing path in `failed`.
size_t makeNodeTree(const std::string& dir, size_t pods, size_t containers, unsigned long seed,
                    std::string& failed);
