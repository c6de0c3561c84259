#!/usr/bin/env bash
# Installs what the build and the test bench need on Debian 12, when missing,
# and configures and builds the tree. Sourced by run-tests.sh and run-demo.sh.
# Quiet when everything is already there.
set -euo pipefail

OV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OV_BUILD=${OV_BUILD_DIR:-$OV_ROOT/build}
OV_LOG=$OV_BUILD/setup.log
mkdir -p "$OV_BUILD"
: >"$OV_LOG"

ov_packages=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev cmake ninja-build
             wine wine32:i386 locales googletest dpkg-dev msitools wixl)

ov_missing_packages() {
    local p
    for p in "${ov_packages[@]}"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
    done
}

ov_apt_updated=0
ov_apt_update() {
    [ "$ov_apt_updated" = 1 ] && return 0
    apt-get update -qq >>"$OV_LOG" 2>&1
    ov_apt_updated=1
}

ov_install_packages() {
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    local missing
    missing=$(ov_missing_packages)
    [ -z "$missing" ] && return 0
    echo "installing: $(echo $missing)"
    ov_apt_updated=0
    ov_apt_update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >>"$OV_LOG" 2>&1 || {
        cat "$OV_LOG" >&2
        exit 1
    }
}

ov_russian_locale() {
    locale -a 2>/dev/null | grep -qix 'ru_RU.utf8' && return 0
    echo "generating the ru_RU.UTF-8 locale"
    sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen >>"$OV_LOG" 2>&1
    locale -a 2>/dev/null | grep -qix 'ru_RU.utf8' || localedef -i ru_RU -f UTF-8 ru_RU.UTF-8 >>"$OV_LOG" 2>&1
    locale -a 2>/dev/null | grep -qix 'ru_RU.utf8' || {
        cat "$OV_LOG" >&2
        echo "the ru_RU.UTF-8 locale could not be generated" >&2
        exit 1
    }
}

# Source entries are derived from the machine's own apt sources (same addresses and
# suites), so no mirror is ever named here.
ov_enable_deb_src() {
    local out=/etc/apt/sources.list.d/ov-deb-src f
    [ -f "$out.sources" ] || [ -f "$out.list" ] && return 0
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        sed -E 's/^Types:.*/Types: deb-src/' "$f" >>"$out.sources.tmp"
        echo >>"$out.sources.tmp"
    done
    [ -s "$out.sources.tmp" ] && mv "$out.sources.tmp" "$out.sources" || rm -f "$out.sources.tmp"
    if [ -f /etc/apt/sources.list ] && grep -qE '^deb\s' /etc/apt/sources.list; then
        grep -E '^deb\s' /etc/apt/sources.list | sed -E 's/^deb(\s)/deb-src\1/' >"$out.list"
    fi
    ov_apt_updated=0
}

ov_fetch_pugixml() {
    OV_PUGIXML_DIR=$(ls -d "$OV_BUILD"/_deps/pugixml-*/src 2>/dev/null | head -n1 || true)
    if [ -n "$OV_PUGIXML_DIR" ]; then
        OV_PUGIXML_DIR=$(dirname "$OV_PUGIXML_DIR")
        return 0
    fi
    echo "fetching the pugixml source package"
    ov_apt_update
    apt-cache showsrc pugixml 2>/dev/null | grep -q '^Package:' || {
        ov_enable_deb_src
        ov_apt_update
    }
    mkdir -p "$OV_BUILD/_deps"
    (cd "$OV_BUILD/_deps" && apt-get source -qq pugixml >>"$OV_LOG" 2>&1) || {
        cat "$OV_LOG" >&2
        exit 1
    }
    OV_PUGIXML_DIR=$(dirname "$(ls -d "$OV_BUILD"/_deps/pugixml-*/src | head -n1)")
}

ov_build() {
    if [ ! -f "$OV_BUILD/build.ninja" ]; then
        cmake -S "$OV_ROOT" -B "$OV_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$OV_ROOT/cmake/mingw-i686.cmake" \
            -DOV_PUGIXML_DIR="$OV_PUGIXML_DIR" >>"$OV_LOG" 2>&1 || {
            cat "$OV_LOG" >&2
            exit 1
        }
    fi
    ninja -C "$OV_BUILD" --quiet "$@" || ninja -C "$OV_BUILD" "$@"
}

# The bench's Wine prefix, new for every run: 32-bit, Russian locale, null graphics
# driver, one persistent wineserver (stopped by ov_stop_wine).
ov_wine_env() {
    export WINEPREFIX=$OV_BUILD/wineprefix WINEARCH=win32 WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=" LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
    export DISPLAY=
}

ov_fresh_prefix() {
    ov_wine_env
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    wineboot -i >>"$OV_LOG" 2>&1
    wineserver -w
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$OV_LOG" 2>&1
    wineserver -k 2>/dev/null || true
    wineserver -w
    ov_start_wine
}

ov_start_wine() {
    ov_wine_env
    wineserver -p
    wine cmd /c exit >>"$OV_LOG" 2>&1
}

ov_stop_wine() {
    ov_wine_env
    wineserver -k 2>/dev/null || true
}

ov_install_packages
ov_russian_locale
ov_fetch_pugixml
