#!/usr/bin/env bash
# The manual pages render without a warning and stay true to the programs:
# every switch of the usage text and every option of fotrix-sim --help is
# described in its page, and each page carries the programs' version.
set -euo pipefail
top="$1"
sim="$2"
man_dir="$top/docs/man"
for page in "$man_dir"/fotrix.1 "$man_dir"/fotrix-sim.1; do
  warnings="$(groff -man -ww -z "$page" 2>&1)"
  [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
done
version="$("$sim" --version | sed -n 's/^fotrix-sim (Fotrix) //p')"
for page in "$man_dir"/fotrix.1 "$man_dir"/fotrix-sim.1; do
  title="$(sed -n '/^\.TH /{p;q}' "$page")"
  [[ "$title" == *" \"Fotrix $version\" "* ]] || { echo "$page is not the page of Fotrix $version: $title"; exit 1; }
done
fotrix_page="$(MANWIDTH=200 man -l "$man_dir/fotrix.1" 2>/dev/null)"
for letter in $("$sim" | tr -d '\r' | sed -n 's/^  \([a-z?]\)\(<val>\)\{0,1\}: .*/\1/p'); do
  grep -qE "^ +[$letter]( |val)" <<<"$fotrix_page" || { echo "fotrix.1 lacks switch $letter"; exit 1; }
done
sim_page="$(MANWIDTH=200 man -l "$man_dir/fotrix-sim.1" 2>/dev/null)"
for option in $("$sim" --help | grep -oE -- '--[a-z-]+' | sort -u); do
  grep -qF -- "$option" <<<"$sim_page" || { echo "fotrix-sim.1 lacks $option"; exit 1; }
done
echo "manual pages: clean and complete"
