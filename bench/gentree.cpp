// gentree DIR PODS CONTAINERS [SEED]: builds a node-like kubepods tree at DIR.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nodetree.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: gentree DIR PODS CONTAINERS [SEED]\n");
    return 2;
  }
  std::string failed;
  // Without SEED the generator starts from 1, so repeated runs make the same names.
  const size_t walked = makeNodeTree(argv[1], std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10),
                                     argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 1, failed);
  // Zero can only mean failure: a finished tree counts at least its three slices, even with no
  // pods.
  if (walked == 0) {
    std::perror(("gentree: " + failed).c_str());
    return 1;
  }
  std::printf("%zu\n", walked);
  return 0;
}
