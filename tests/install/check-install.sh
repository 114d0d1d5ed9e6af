#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR), stripped, as a packager would, and checks what
# landed there: the layout, the desktop files with the freedesktop validators, the programs and the
# manual page. Usage: check-install.sh BUILD_DIR VERSION DESKTOP_ID CMAKE WITH_EXAMPLES(0|1)
set -euo pipefail
build=$1 version=$2 id=$3 cmake=$4 with_examples=$5

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }

DESTDIR=$stage/default "$cmake" --install "$build" --prefix /usr --strip > "$stage/install.log" \
    || { cat "$stage/install.log"; echo "FAIL: the install itself failed" >&2; exit 1; }
root=$stage/default/usr

# The layout.
for file in lib/dravel/Dravel lib/dravel/libOstrand.so lib/dravel/SSL_Kestrom_Readme.txt \
    lib/dravel/automation-register "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
    share/man/man1/Dravel.1 "share/icons/hicolor/scalable/apps/$id.svg"; do
    [ -f "$root/$file" ] || fail "$file is not installed"
done
[ -L "$root/lib/dravel/stunnel" ] && [ -x "$root/lib/dravel/stunnel" ] || fail "lib/dravel/stunnel is no link to a program"
for name in Dravel dravel; do
    target=$(readlink "$root/bin/$name" || true)
    if [ -z "$target" ]; then
        fail "bin/$name is not a link"
    elif [ "${target#/}" != "$target" ]; then
        fail "bin/$name links to the absolute $target"
    elif [ "$(readlink -f "$root/bin/$name")" != "$(readlink -f "$root/lib/dravel/Dravel")" ]; then
        fail "bin/$name does not lead to lib/dravel/Dravel"
    fi
done
for size in 16 32 48 64 128 256; do
    png=$root/share/icons/hicolor/${size}x${size}/apps/$id.png
    dimensions=$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
print("%dx%d" % struct.unpack(">II", data[16:24]) if data[:8] == b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$png" 2>/dev/null || echo missing)
    [ "$dimensions" = "${size}x${size}" ] || fail "icon $png: $dimensions"
done
for program in lib/dravel/Dravel lib/dravel/libOstrand.so lib/dravel/automation-register; do
    if readelf -S "$root/$program" | grep -q '\.symtab'; then fail "$program is not stripped"; fi
done
for example in example-host libKestrom.so; do
    [ ! -e "$root/lib/dravel/$example" ] || fail "the example $example is installed without being asked for"
done

# The desktop files, as the validators see them.
entry=$root/share/applications/$id.desktop
metainfo=$root/share/metainfo/$id.metainfo.xml
if ! report=$(desktop-file-validate "$entry" 2>&1) || grep -Eq 'error|warning' <<< "$report"; then
    fail "desktop-file-validate: $report"
fi
report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $report"
grep -q "^Exec=Dravel\b" "$entry" || fail "the desktop entry does not start bin/Dravel"
grep -q "^Exec=Dravel --tunnels$" "$entry" || fail "the desktop entry has no action that opens the running tunnels"
grep -q "^Icon=$id$" "$entry" || fail "the desktop entry does not name the installed icon"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the AppStream file has no release $version"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the AppStream file does not name the entry"
grep -q "<screenshot" "$metainfo" || fail "the AppStream file has no screenshot"

# The programs run from the bin links, without a display.
out=$(headless "$root/bin/dravel" --version 2>&1) || fail "bin/dravel --version exited with $?"
[ "$out" = "Dravel $version" ] || fail "bin/dravel --version printed: $out"
help=$(headless "$root/bin/Dravel" --help 2>&1) || fail "bin/Dravel --help exited with $?"
grep -q '^Usage: Dravel' <<< "$help" || fail "bin/Dravel --help printed: $help"

# The manual page knows every option that --help lists.
manual=$(sed 's/\\-/-/g' "$root/share/man/man1/Dravel.1")
options=$(grep -oE -- '--[a-z][a-z-]*' <<< "$help" | sort -u)
[ -n "$options" ] || fail "no options found in --help"
for option in $options; do
    grep -qF -- "$option" <<< "$manual" || fail "the manual page does not mention $option"
done
grep -qF "$version" <<< "$manual" || fail "the manual page does not carry the version $version"

# The examples are installed on request.
if [ "$with_examples" = 1 ]; then
    DESTDIR=$stage/examples "$cmake" --install "$build" --prefix /usr --component examples > "$stage/examples.log"
    for example in example-host libKestrom.so; do
        [ -f "$stage/examples/usr/lib/dravel/$example" ] || fail "the examples component lacks $example"
    done
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures install checks failed" >&2
    exit 1
fi
echo "install layout: every check passed"
