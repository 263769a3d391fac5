#!/bin/sh
# Runs inside the unpacked .run installer: installs Brindlo for this user under
# ~/.local and starts it. The self-update starts this from a running Brindlo,
# which closes itself a moment later and names its process in
# BRINDLO_UPDATE_FROM_PID; the new one starts once that process has gone, or
# it would only bring the old window to the front. That program may be
# another install of Brindlo (the .deb's), so the process is waited for, not
# the file.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
prefix="$HOME/.local"
program="$prefix/bin/brindlo"
# Bounded: at most 15 seconds of 0.1 s rounds.
wait_rounds=${BRINDLO_INSTALL_WAIT_ROUNDS:-150}

from_pid=${BRINDLO_UPDATE_FROM_PID:-}
case $from_pid in
  '' | *[!0-9]*) from_pid= ;;
esac

# Whether the program that started this installer still runs; started by hand,
# whether a process of this user runs the installed program. A process that
# has ended but is not yet reaped (state Z) has gone.
old_one_runs() {
  if [ -n "$from_pid" ]; then
    state=$(sed -n 's/^.*) \([A-Za-z]\).*$/\1/p' "/proc/$from_pid/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
    return
  fi
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$program" ] && return 0
  done
  return 1
}

mkdir -p "$prefix/bin" "$prefix/share/applications" "$prefix/share/metainfo" "$prefix/share/icons"

# Each piece takes its place by a rename, so a running program never sees a
# half-written file.
cp "$here/bin/brindlo" "$prefix/bin/.brindlo.new"
chmod 755 "$prefix/bin/.brindlo.new"

rm -rf "$prefix/share/.brindlo.new" "$prefix/share/.brindlo.old"
cp -R "$here/share/brindlo" "$prefix/share/.brindlo.new"

# The menu entry names the program by its full path: ~/.local/bin is often not
# on a desktop session's PATH. Quoted as desktop files quote an argument, then
# escaped as their strings are.
exec_path=$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')
EXEC_LINE="Exec=\"$exec_path\"" awk '/^Exec=/ { print ENVIRON["EXEC_LINE"]; next } { print }' \
  "$here/share/applications/app.brindlo.Brindlo.desktop" >"$prefix/share/applications/.app.brindlo.Brindlo.desktop.new"
cp "$here/share/metainfo/app.brindlo.Brindlo.metainfo.xml" "$prefix/share/metainfo/"
cp -R "$here/share/icons/hicolor" "$prefix/share/icons/"
mkdir -p "$prefix/share/man/man1" "$prefix/share/bash-completion/completions"
cp "$here/share/man/man1/brindlo.1" "$prefix/share/man/man1/"
cp "$here/share/bash-completion/completions/brindlo" "$prefix/share/bash-completion/completions/"

rounds=0
while old_one_runs && [ "$rounds" -lt "$wait_rounds" ]; do
  sleep 0.1
  rounds=$((rounds + 1))
done

mv -f "$prefix/bin/.brindlo.new" "$program"
if [ -d "$prefix/share/brindlo" ]; then mv "$prefix/share/brindlo" "$prefix/share/.brindlo.old"; fi
mv "$prefix/share/.brindlo.new" "$prefix/share/brindlo"
rm -rf "$prefix/share/.brindlo.old"
mv -f "$prefix/share/applications/.app.brindlo.Brindlo.desktop.new" \
  "$prefix/share/applications/app.brindlo.Brindlo.desktop"

# Menus and icon themes pick the new files up; neither tool is required.
command -v update-desktop-database >/dev/null 2>&1 &&
  update-desktop-database -q "$prefix/share/applications" 2>/dev/null || true
command -v gtk-update-icon-cache >/dev/null 2>&1 &&
  gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" 2>/dev/null || true

echo "Brindlo is installed in $prefix."
# Started in a session of its own, and not waited for.
setsid -f "$program" </dev/null >/dev/null 2>&1
