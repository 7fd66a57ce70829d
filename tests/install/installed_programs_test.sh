#!/usr/bin/env bash
# Installs the build into a fresh prefix whose path holds a blank, and packs it as a Debian package,
# then runs the programs of each from a folder outside any repository, with a home of their own:
# the app's self-test, every program's help and version, the app's launcher, and a session of the installed bridge
# on a simulated Touch against the installed emulator stand-in, started the way the app starts it.
# No repository is above the current folder or the programs, so the data folder must be found
# beside the programs; nothing may be written into it. Every program in bin/ answers --help and
# --version without a display and has its manual page,
# the app's metainfo validates, and lintian finds neither an error nor a warning in the package.
#   installed_programs_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
emulator=
finish() {
    if [ -n "$emulator" ]; then
        kill "$emulator" 2>/dev/null || true
        wait "$emulator" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap finish EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

mkdir -p "$work/home" "$work/elsewhere"
cd "$work/elsewhere"
unset OSTREL_ROOT XDG_STATE_HOME XDG_DATA_HOME XDG_CONFIG_HOME
export HOME="$work/home"

# Runs the installed programs under <prefix>: "$1" is the prefix.
check_prefix() {
    local prefix=$1 data=$1/share/ostrel id=org.ostrel.ostrel
    for file in bin/ostrel bin/ostrel-bridge bin/ostrel-emulator \
        bin/ostrel-replay bin/ostrel-learn bin/ostrel-midi bin/ostrel-virtual-touch \
        libexec/ostrel/ostrel-detach \
        share/ostrel/hardware/touch-profile.json share/ostrel/mappings/default.json \
        share/ostrel/vendor/revovoz-evi-vavado/panel/controls.json \
        share/ostrel/vendor/revovoz-evi-vavado/lab.py share/ostrel/scripts/run-lab.command \
        share/ostrel/sim/emulator/page/index.html share/ostrel/tools/samples/session.replay \
        share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
        share/icons/hicolor/scalable/apps/ostrel.svg \
        share/doc/ostrel/copyright share/doc/ostrel/changelog.gz; do
        [ -e "$prefix/$file" ] || fail "$file is not installed in $prefix"
    done
    # Only what a user runs is on PATH, each with its manual page (lintian reads them).
    [ ! -e "$prefix/bin/ostrel-detach" ] || fail "the app's launcher is in bin/"
    local program
    for program in "$prefix"/bin/*; do
        [ -f "$prefix/share/man/man1/$(basename "$program").1.gz" ] ||
            fail "$(basename "$program") has no manual page"
    done
    desktop-file-validate "$prefix/share/applications/$id.desktop" ||
        fail "the desktop entry does not validate"
    appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" >"$work/metainfo.log" ||
        fail "the metainfo does not validate: $(cat "$work/metainfo.log")"
    "$prefix/libexec/ostrel/ostrel-detach" true || fail "the app's launcher cannot start a program"

    "$prefix/bin/ostrel" --self-test >"$work/self-test.log" 2>&1 ||
        fail "ostrel --self-test: $(cat "$work/self-test.log")"
    # Each answers --help and --version on standard output without a display, the app too.
    local version
    version=$(sed -n '1s/^ostrel (\([^)]*\)).*/\1/p' <(gzip -dc "$prefix/share/doc/ostrel/changelog.gz"))
    for program in "$prefix"/bin/*; do
        local name
        name=$(basename "$program")
        env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help >"$work/help.log" 2>&1 ||
            fail "$name --help: $(cat "$work/help.log")"
        grep -q "^Usage: $name" "$work/help.log" || fail "$name --help prints no usage"
        [ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version)" = "$name $version" ] ||
            fail "$name --version does not say $name $version"
    done
    [ "$("$prefix/libexec/ostrel/ostrel-detach" --version)" = "ostrel-detach $version" ] ||
        fail "the app's launcher does not say its version"
    "$prefix/libexec/ostrel/ostrel-detach" --help | grep -q '^Usage: ostrel-detach' ||
        fail "the app's launcher prints no usage"

    local before
    before=$(find "$data" -printf '%p %s %T@\n' | sort)
    # The emulator as the app starts it: run-lab.command, then lab.py, then the installed program.
    "$data/scripts/run-lab.command" --http-port 0 --control-port 0 --audio-port 0 \
        >"$work/emulator.log" 2>&1 &
    emulator=$!
    local url=
    for _ in $(seq 300); do
        url=$(sed -n 's|.*bridge \(ws://127.0.0.1:[0-9]*/bridge\).*|\1|p' "$work/emulator.log")
        [ -n "$url" ] && break
        kill -0 "$emulator" 2>/dev/null || fail "the emulator ended: $(cat "$work/emulator.log")"
        sleep 0.1
    done
    [ -n "$url" ] || fail "the emulator did not start: $(cat "$work/emulator.log")"

    "$prefix/bin/ostrel-bridge" --url "$url" --virtual-touch "$data/tools/samples/session.replay" \
        >"$work/bridge.log" 2>&1 || fail "the session failed: $(cat "$work/bridge.log")"
    grep -q "touch <- " "$work/bridge.log" || fail "no light reached the Touch: $(cat "$work/bridge.log")"

    kill -TERM "$emulator"
    wait "$emulator" || fail "the emulator did not stop cleanly: $(cat "$work/emulator.log")"
    emulator=
    [ -s "$HOME/.local/state/ostrel/emulator-state.json" ] ||
        fail "the emulator did not save into the user's state folder: $(cat "$work/emulator.log")"
    rm -f "$HOME/.local/state/ostrel/emulator-state.json"
    diff <(echo "$before") <(find "$data" -printf '%p %s %T@\n' | sort) >&2 ||
        fail "the data folder changed"
}

prefix="$work/pre fix"
cmake --install "$build" --prefix "$prefix" >/dev/null
check_prefix "$prefix"
echo "installed with cmake --install: passed"

cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$work/cpack.log")"
package=$(find "$work/package" -maxdepth 1 -name 'ostrel_*.deb')
[ -n "$package" ] || fail "cpack made no package: $(cat "$work/cpack.log")"
depends=$(dpkg-deb -f "$package" Depends)
for needed in python3 libqt6webenginecore6 libasound2 libpulse0; do
    [[ "$depends" == *"$needed"* ]] || fail "the package does not depend on $needed: $depends"
done
# A Debian 12 desktop runs PipeWire: apt, taking the first of alternatives, must pick its
# PulseAudio service rather than PulseAudio itself.
recommends=$(dpkg-deb -f "$package" Recommends)
[[ "$recommends" == *"pipewire-pulse | pulseaudio"* ]] ||
    fail "the package does not recommend pipewire-pulse first: $recommends"
[ "$(dpkg-deb -f "$package" Suggests)" = jackd2 ] || fail "the package does not suggest jackd2"
dpkg-deb -x "$package" "$work/unpacked"
check_prefix "$work/unpacked/usr"
lintian --fail-on error,warning "$package" >"$work/lintian.log" 2>&1 ||
    fail "lintian: $(cat "$work/lintian.log")"
echo "packed with cpack, unpacked and passed by lintian: passed ($(basename "$package"))"
