#!/bin/bash
# Installer of the sample Brevane service.
#
#   bash getbrevane.sh install     installs the service as ~/.brevane/bin/brevane
#   bash getbrevane.sh uninstall   stops the service and removes it
#
# The desktop client downloads this script and runs it with "install",
# BREVANE_PROMPT_USE_STDIN=0 and standard input from /dev/null. Run from the
# source tree it copies the `brevane` beside it; a downloadable copy made by
# `make-installer` carries the service after the marker line at its end.
#
# Settings for demos and tests:
#   BREVANE_SAMPLE_VERSION   the version to install (default: the service's own)
#   BREVANE_SAMPLE_FAIL      a list of words; "install" makes this installer fail
#   BREVANE_SAMPLE_INSTALL_GATE   a path: wait until it exists before installing
#   BREVANE_SAMPLE_TRACE     a file to which "install started" and
#                            "install STATUS" are appended
#   BREVANE_PROMPT_USE_STDIN "1" asks for confirmation on a terminal
set -euo pipefail

python=/usr/bin/python3
action=${1:-}

die() { echo "getbrevane.sh: $*" >&2; exit 1; }

case "$action" in
  install | uninstall) ;;
  *) echo "usage: bash getbrevane.sh install|uninstall" >&2; exit 2 ;;
esac

home=${HOME:-}
[ -n "$home" ] || die "HOME is not set"
bin_dir=$home/.brevane/bin
target=$bin_dir/brevane
if [ -n "${BREVANE_DATA:-}" ]; then
  data_dir=${BREVANE_DATA/#\~/$home}
else
  data_dir=$home/.brevane/data
fi

if [ "$action" = uninstall ]; then
  if [ -x "$target" ]; then
    "$target" stop || die "could not stop the service"
  fi
  rm -f "$target"
  echo "removed $target (the data in $data_dir stays)"
  exit 0
fi

trace=${BREVANE_SAMPLE_TRACE:-}
tmp=""
finish() {
  local status=$?
  [ -z "$tmp" ] || rm -f "$tmp"
  [ -z "$trace" ] || echo "install $status" >>"$trace"
}
trap finish EXIT
[ -z "$trace" ] || echo "install started" >>"$trace"

fail=${BREVANE_SAMPLE_FAIL:-}
for word in ${fail//,/ }; do
  [ "$word" = install ] && die "installation failed on purpose (BREVANE_SAMPLE_FAIL)"
done

gate=${BREVANE_SAMPLE_INSTALL_GATE:-}
if [ -n "$gate" ]; then
  echo "waiting for $gate"
  while [ ! -e "$gate" ]; do sleep 0.1; done
fi

[ -x "$python" ] || die "$python is missing; install python3 first"

if [ "${BREVANE_PROMPT_USE_STDIN:-0}" = 1 ] && [ -t 0 ]; then
  read -r -p "Install the Brevane service into $bin_dir? [Y/n] " answer
  case "$answer" in [nN]*) die "cancelled" ;; esac
fi

mkdir -p "$bin_dir" "$data_dir"
chmod 700 "$data_dir"
tmp=$(mktemp "$bin_dir/.brevane.XXXXXX")

# The payload follows a marker line; the pattern is split so that it does
# not match this line itself.
marker='^__BREVANE_'"SERVICE__$"
payload_line=$(grep -n -m 1 -a "$marker" "${BASH_SOURCE[0]}" | cut -d: -f1 || true)
if [ -n "$payload_line" ]; then
  tail -n +"$((payload_line + 1))" "${BASH_SOURCE[0]}" >"$tmp"
else
  source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  [ -f "$source_dir/brevane" ] || die "no service to install: $source_dir/brevane is missing"
  cat "$source_dir/brevane" >"$tmp"
fi
chmod 755 "$tmp"

# Replacing a running service's file is safe: the running server keeps the
# old one open. The new version is taken up by the next restart.
mv -f "$tmp" "$target"
tmp=""
if [ -n "${BREVANE_SAMPLE_VERSION:-}" ]; then
  printf '%s\n' "$BREVANE_SAMPLE_VERSION" >"$data_dir/version"
else
  rm -f "$data_dir/version"
fi
echo "installed Brevane $(BREVANE_SAMPLE_TRACE= "$target" version | sed 's/^installed=//') as $target"
exit 0
