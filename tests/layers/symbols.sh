#!/usr/bin/env bash
# The layers at the symbol level: no object of a layer may need a symbol (an undefined reference) that
# only a layer it may not use defines. The include probes cannot see such an arrow when both layers'
# declarations come from include/, and the shared library links every layer at once, so nothing else would.
#
# Usage: symbols.sh NM LAYERS_FILE
# LAYERS_FILE has one line per layer: its name, a tab, the layers it may use (itself included, commas), a
# tab, its object files (semicolons).
set -euo pipefail
nm_tool=$1
layers_file=$2

table=$(mktemp)
trap 'rm -f "$table"' EXIT
while IFS=$'\t' read -r layer allowed objects; do
  [ -n "$layer" ] || continue
  echo "layer $layer $allowed"
  IFS=';' read -r -a files <<<"$objects"
  for obj in "${files[@]}"; do
    [ -n "$obj" ] || continue
    # POSIX form: "name type [value size]". U, w, v: needed from elsewhere; upper case (and u): defined
    # for other objects; other lower case: local to the object.
    "$nm_tool" -P "$obj" | awk -v layer="$layer" -v obj="${obj##*/}" '
      NF >= 2 && $1 !~ /:$/ {
        if ($2 == "U" || $2 == "w" || $2 == "v") print "need", layer, obj, $1
        else if ($2 ~ /^[A-TV-Z]$/ || $2 == "u") print "def", layer, obj, $1
      }'
  done
done <"$layers_file" >"$table"

found=$(awk '
  $1 == "layer" { n = split($3, a, ","); for (i = 1; i <= n; ++i) may[$2, a[i]] = 1; next }
  $1 == "def" { if (!(($4, $2) in defIn)) { defIn[$4, $2] = 1; layers[$4] = layers[$4] " " $2 } next }
  $1 == "need" { need[++count] = $2 " " $3 " " $4 }
  END {
    for (i = 1; i <= count; ++i) {
      split(need[i], f, " ")
      if (!(f[3] in layers)) continue  # the system, the C++ runtime
      n = split(layers[f[3]], owners, " ")
      ok = 0; above = ""
      for (j = 1; j <= n; ++j) {
        if ((f[1], owners[j]) in may) ok = 1
        else above = above (above == "" ? "" : ", ") owners[j]
      }
      if (!ok) printf "%s: %s needs %s, which only %s defines\n", f[1], f[2], f[3], above
    }
  }' "$table" | sort -u)

if [ -n "$found" ]; then
  if command -v c++filt >/dev/null; then found=$(c++filt <<<"$found"); fi
  echo "Objects that need a symbol of a layer they may not use:"
  echo "$found"
  exit 1
fi
echo "no object needs a symbol of a layer it may not use ($(grep -c '^need' "$table") references checked)"
