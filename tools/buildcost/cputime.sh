#!/usr/bin/env bash
# A compiler launcher that records each step's CPU seconds (user + system of
# the compiler and its children), which a loaded machine inflates far less
# than the step's wall time in .ninja_log. Configure a build tree with
#   -DCCACHE_PROGRAM=$PWD/tools/buildcost/cputime.sh
# (the top CMakeLists.txt then uses it as the launcher); each step appends
# "<user+sys> <output>" to $DAZE_CPUTIME_LOG (default: cputime.log in the
# working directory, the build tree). tools/buildcost/ninja_cost.py --cpu
# reads it.
set -u
out=unknown
prev=
for a in "$@"; do
  [ "$prev" = -o ] && out=$a
  prev=$a
done
log=${DAZE_CPUTIME_LOG:-$PWD/cputime.log}
tf=$(mktemp)
/usr/bin/time -o "$tf" -f '%U %S' "$@"
rc=$?
read -r u s <"$tf" 2>/dev/null || { u=0; s=0; }
rm -f "$tf"
echo "$(awk -v u="$u" -v s="$s" 'BEGIN{printf "%.2f", u+s}') $out" >>"$log"
exit $rc
