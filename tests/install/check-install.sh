#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the tree as a user's
# system would see it: the programs run from there, the desktop entry and the
# AppStream data validate, every manual page renders without a warning, and
# the icon is there in every size. The command line's component alone holds
# all a station without a screen needs, and nothing that needs Qt.
#   check-install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

for program in lumivar lumivar-cli sqm-sim; do
    if [ ! -x "$prefix/bin/$program" ]; then
        fail "$program is not installed"
        continue
    fi
    output=$("$prefix/bin/$program" --version 2>&1) || fail "$program --version: status $?"
    case "$output" in
    "$program "[0-9]*) ;;
    *) fail "$program --version printed '$output'" ;;
    esac
done

desktop-file-validate "$prefix/share/applications/lumivar.desktop" || fail "desktop entry"

# The desktop entry names the class the window's X11 windows get (Qt takes it
# from the application's name), so that a desktop ties the running window to
# the entry and its icon. Seen on a virtual display, from a home of its own.
wmclass=$(sed -n 's/^StartupWMClass=//p' "$prefix/share/applications/lumivar.desktop")
home=$(mktemp -d)
trap 'rm -rf "$prefix" "$home"' EXIT
windows=$(env -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" \
    QT_QPA_PLATFORM=xcb timeout 120 xvfb-run -a bash -c '
    "$0" 2>/dev/null & window=$!
    for _ in $(seq 300); do
        tree=$(xwininfo -root -tree 2>/dev/null) || tree=""
        case "$tree" in *"(\"lumivar\" "*) break ;; esac
        sleep 0.2
    done
    kill "$window"
    wait "$window" 2>/dev/null
    printf "%s\n" "$tree"' "$prefix/bin/lumivar") || true
class=$(printf '%s\n' "$windows" | grep -o '("lumivar" "[^"]*")' | head -n 1 |
    sed 's/^("lumivar" "\(.*\)")$/\1/')
[ -n "$class" ] || fail "the window did not show on a virtual display"
[ "$class" = "$wmclass" ] || fail "the window's class is '$class', the desktop entry says '$wmclass'"
appstreamcli validate --no-net "$prefix/share/metainfo/lumivar.metainfo.xml" >/dev/null ||
    fail "AppStream data: $(appstreamcli validate --no-net "$prefix/share/metainfo/lumivar.metainfo.xml")"

for page in "$prefix"/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
for page in lumivar lumivar-cli sqm-sim; do
    [ -f "$prefix/share/man/man1/$page.1.gz" ] || fail "no manual page $page(1)"
done

[ -f "$prefix/share/icons/hicolor/scalable/apps/lumivar.svg" ] || fail "no scalable icon"
for size in 16 22 24 32 48 64 128 256; do
    [ -f "$prefix/share/icons/hicolor/${size}x${size}/apps/lumivar.png" ] || fail "no ${size}px icon"
done
cli=$(mktemp -d)
trap 'rm -rf "$prefix" "$home" "$cli"' EXIT
cmake --install "$build" --prefix "$cli" --component cli >/dev/null
for file in bin/lumivar-cli bin/sqm-sim share/man/man1/lumivar-cli.1.gz share/man/man1/sqm-sim.1.gz \
    lib/systemd/system/lumivar-logger.service lib/udev/rules.d/60-lumivar-sqm.rules; do
    [ -f "$cli/$file" ] || fail "the cli component has no $file"
done
[ ! -e "$cli/bin/lumivar" ] || fail "the cli component holds the window"
for program in "$cli"/bin/*; do
    if readelf -d "$program" | grep -q 'NEEDED.*libQt'; then
        fail "$(basename "$program") of the cli component needs Qt"
    fi
done
exit $status
