#!/usr/bin/env bash
# A minimal Debian 12 root with only what a user installs for the release file: the
# desktop's libraries the program needs, an X server and the runner for Windows programs.
# Made with mmdebstrap (minbase) from the Debian archive this machine's apt uses, and
# kept as a tar in /var/cache/vexlor-minroot (or $VX_MINROOT_CACHE), named by a key of
# the package list, the recipe and the archive's state (its addresses and suites and the
# dates of their Release files in this machine's apt lists): after an `apt-get update`
# that sees a newer archive, or a change below, the next run makes a new root.
#
#   scripts/minroot.sh           make the cached root when it is missing; print its tar
#   scripts/minroot.sh DIR       the same, then unpack the root into DIR (made empty)
#
# Making it needs the network and takes minutes; unpacking it takes seconds.
set -euo pipefail

packages=(libgtk-3-0 libcurl4 libssl3 zlib1g ca-certificates xvfb wine64)
suite=bookworm
# Documentation and manual pages are not what the program looks for: left out, the root
# unpacks faster.
recipe=(--variant=minbase --include="$(IFS=,; echo "${packages[*]}")"
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*'
  --dpkgopt='path-include=/usr/share/doc/*/copyright')
cache=${VX_MINROOT_CACHE:-/var/cache/vexlor-minroot}
dir=${1:-}

# The Debian archive as this machine's apt has it: one "deb URI SUITE COMPONENTS" line per
# suite, and the date of that suite's Release file as apt last fetched it.
mirrors=()
state=""
while read -r uri release component origin; do
  [ "$origin" = Debian ] || continue
  case "$release" in "$suite" | "$suite"-*) ;; *) continue ;; esac
  line="deb $uri $release $component"
  [[ " ${mirrors[*]-} " == *" $line "* ]] && continue
  mirrors+=("$line")
  lists=/var/lib/apt/lists/$(echo "${uri#*://}" | tr / _)dists_$(echo "$release" | tr / _)
  date=unknown
  for release_file in "${lists}_InRelease" "${lists}_Release"; do
    [ -f "$release_file" ] && { date=$(sed -n 's/^Date: //p' "$release_file" | head -1); break; }
  done
  state+="$line $date"$'\n'
done < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(ORIGIN)' 'Created-By: Packages')
[ ${#mirrors[@]} -gt 0 ] || { echo "minroot: apt names no Debian $suite archive (run apt-get update)" >&2; exit 1; }

key=$(printf '%s\n' "$suite" "${recipe[@]}" "$state" | sha256sum | cut -c1-16)
tar=$cache/$suite-minbase-$key.tar
mkdir -p "$cache"
(
  # One maker at a time: a second run waits and then finds the tar.
  flock 9
  if [ ! -f "$tar" ] || [ ! -s "$tar" ]; then
    rm -rf "$tar"
    command -v mmdebstrap >/dev/null || { echo "minroot: mmdebstrap is missing (scripts/install-deps.sh)" >&2; exit 1; }
    began=$SECONDS
    echo "minroot: making $tar from:" >&2
    sed 's/^/  /' <<<"${state%$'\n'}" >&2
    # Beside the cache's tar until whole; mmdebstrap takes the format from the name.
    partial=$cache/.partial-$key.tar
    rm -rf "$partial"
    mmdebstrap --quiet --format=tar "${recipe[@]}" "$suite" "$partial" "${mirrors[@]}" >&2
    mv "$partial" "$tar"
    # The roots of an older archive state or recipe are of no further use.
    for old in "$cache/$suite"-minbase-*.tar; do [ "$old" = "$tar" ] || rm -rf "$old"; done
    echo "minroot: made in $((SECONDS - began)) s ($(du -m "$tar" | cut -f1) MB)" >&2
  fi
) 9>"$cache/.lock"

if [ -n "$dir" ]; then
  rm -rf "$dir"
  mkdir -p "$dir"
  tar -C "$dir" --numeric-owner -xf "$tar"
fi
echo "$tar"
