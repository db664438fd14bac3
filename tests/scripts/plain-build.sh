#!/bin/sh
# plain-build.sh SOURCE WORK: a plain configure asks for nothing that a
# distribution may lack: no target links statically against the C library
# (the image's static binaries and the bench's generator are options), and
# the tool and the keeper alone are built, with their libraries and the
# header that names the commit.
set -eu
rm -rf "$2"
cmake -S "$1" -B "$2" -G "Unix Makefiles" >/dev/null
fail=0
for link in "$2"/CMakeFiles/*/link.txt; do
  if grep -qE -- '(^| )-static( |$)' "$link"; then echo "FAIL: links statically: $link"; fail=1; fi
done
targets=$(ls -d "$2"/CMakeFiles/*.dir | sed 's|.*/||; s|\.dir$||' | sort | tr '\n' ' ')
[ "$targets" = "build_commit cgpropagate cgpropagate-keep cgpropagate_core cgpropagate_keeper cgpropagate_tool " ] || { echo "FAIL: a plain configure builds: $targets"; fail=1; }
rm -rf "$2"
exit "$fail"
