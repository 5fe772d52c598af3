#!/bin/bash
# Installs the build into a staging folder (DESTDIR) and checks what a desktop sees there:
# the programs, the desktop entry and AppStream metadata (validated by their own tools), the
# icon in every theme size, the polkit action, and what the launcher hands to pkexec.
# Usage: check_install.sh BUILD_DIR PREFIX BINDIR DATADIR
set -euo pipefail

build=$1 prefix=$2 bindir=$3 datadir=$4
stage="$build/install-check"
root="$stage$prefix"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

rm -rf "$stage"
DESTDIR="$stage" cmake --install "$build" >"$build/install-check.log"

for f in "$bindir/rekvora" "$bindir/rekvora-cli" "$bindir/rekvora-launch"; do
    [ -x "$root/$f" ] || fail "$f is not installed as a program"
done
desktop="$root/$datadir/applications/org.rekvora.Rekvora.desktop"
metainfo="$root/$datadir/metainfo/org.rekvora.Rekvora.metainfo.xml"
policy="$root/$datadir/polkit-1/actions/org.rekvora.pkexec.rekvora.policy"
icons="$root/$datadir/icons/hicolor"
for f in "$desktop" "$metainfo" "$policy" "$icons/scalable/apps/rekvora.svg"; do
    [ -s "$f" ] || fail "${f#"$stage"} is missing"
done

# Each bitmap icon is a PNG of its folder's size.
for size in 48 128 256; do
    png="$icons/${size}x${size}/apps/rekvora.png"
    got=$(python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(24)
print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$png" 2>&1) || true
    [ "$got" = "${size}x${size}" ] || fail "icon ${size}x${size}: $got"
done

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
else
    fail "desktop-file-validate is not installed (package desktop-file-utils)"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
fi

# The desktop entry starts the installed launcher and names the themed icon.
grep -qx "Exec=$prefix/$bindir/rekvora-launch" "$desktop" || fail "desktop Exec is not the installed launcher"
grep -qx "Icon=rekvora" "$desktop" || fail "desktop Icon is not rekvora"

# The polkit action: administrator authentication, the installed program, allowed a display.
python3 - "$policy" "$prefix/$bindir/rekvora" <<'PY' || fail "polkit action"
import sys, xml.etree.ElementTree as ET
action = ET.parse(sys.argv[1]).getroot().find("action[@id='org.rekvora.pkexec.rekvora']")
assert action is not None, "no action org.rekvora.pkexec.rekvora"
notes = {a.get("key"): a.text for a in action.findall("annotate")}
assert notes.get("org.freedesktop.policykit.exec.path") == sys.argv[2], notes
assert notes.get("org.freedesktop.policykit.exec.allow_gui") == "true", notes
for d in action.find("defaults"):
    assert d.text == "auth_admin", (d.tag, d.text)
PY

# The launcher: the installed one runs the installed program; a copy pointed at a recorder
# shows what reaches pkexec, with hostile-looking variable values kept as single arguments.
launcher="$root/$bindir/rekvora-launch"
sh -n "$launcher" || fail "launcher syntax"
grep -qx "program='$prefix/$bindir/rekvora'" "$launcher" || fail "launcher does not run the installed program"
work="$stage/launch"
mkdir -p "$work/bin"
sed "s|^program=.*|program='$work/program'|" "$launcher" >"$work/launch"
cat >"$work/bin/pkexec" <<'SH'
#!/bin/sh
{ echo "XAUTHORITY=${XAUTHORITY-}"; for a in "$@"; do echo "[$a]"; done; } >"$RECORD"
SH
printf '#!/bin/sh\necho %s\n' "\${FAKE_UID}" >"$work/bin/id"
printf '#!/bin/sh\necho "direct $#" >"$RECORD"\n' >"$work/program"
chmod +x "$work/bin/pkexec" "$work/bin/id" "$work/program"
launch() {  # launch UID [VAR=VALUE...]: runs the copy in a clean environment, prints the record
    local uid=$1; shift
    rm -f "$work/record"
    env -i PATH="$work/bin:/usr/bin:/bin" HOME=/home/u FAKE_UID="$uid" RECORD="$work/record" "$@" \
        sh "$work/launch" ignored-argument >/dev/null 2>&1 || true
    cat "$work/record" 2>/dev/null || echo "(nothing ran)"
}
expect() {  # expect NAME EXPECTED ACTUAL
    [ "$2" = "$3" ] || fail "launcher, $1: expected [$2], got [$3]"
}
hostile='x;$(touch '"$work"'/pwned) `id` "q"'
expect "as root" "direct 0" "$(launch 0 DISPLAY=:0)"
expect "X11 display" "$(printf 'XAUTHORITY=/home/u/.Xauthority\n[%s]' "$work/program")" "$(launch 1000 DISPLAY=:0)"
expect "X11 cookie kept" "$(printf 'XAUTHORITY=%s\n[%s]' "$hostile" "$work/program")" \
    "$(launch 1000 DISPLAY=:1 "XAUTHORITY=$hostile")"
expect "Wayland only" "$(printf 'XAUTHORITY=\n[env]\n[WAYLAND_DISPLAY=%s]\n[XDG_RUNTIME_DIR=/run/user/1000]\n[QT_QPA_PLATFORM=wayland]\n[%s]' "$hostile" "$work/program")" \
    "$(launch 1000 "WAYLAND_DISPLAY=$hostile" XDG_RUNTIME_DIR=/run/user/1000)"
expect "no display" "(nothing ran)" "$(launch 1000)"
[ ! -e "$work/pwned" ] || fail "launcher let a variable's value run as a command"

[ "$failed" = 0 ] && echo "install check passed: $root"
exit "$failed"
