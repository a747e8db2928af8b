# Shared by the scripts: installs what is missing from Debian's packages, then builds.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

BUILD_PACKAGES=(cmake g++ make pkg-config qt6-base-dev qt6-multimedia-dev libzip-dev libexpat1-dev
    libxml2-dev libsqlite3-dev qt6-translations-l10n fonts-ipafont-gothic)
# scripts/install refreshes the desktop database and the icon cache of its prefix; the
# program it installs is built with Debian's hardening flags (dpkg-buildflags), as packaged.
INSTALL_PACKAGES=(desktop-file-utils gtk-update-icon-cache dpkg-dev)
# scripts/package: dpkg-shlibdeps finds the package's library dependencies.
PACKAGE_PACKAGES=(dpkg-dev)
# The end-to-end test drives the real window on a virtual X server; "open with" goes through
# gio; the file dialogs are checked under the GTK platform theme; lintian checks the package.
E2E_PACKAGES=(xvfb xauth dbus-daemon xdotool xclip imagemagick desktop-file-utils appstream
    libglib2.0-bin qt6-gtk-platformtheme lintian
    # The screen reader's stack: the accessibility bus, pyatspi for the system's Python,
    # Orca and the speech server it speaks through.
    at-spi2-core python3-pyatspi orca speech-dispatcher)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# scripts/bench: the Python readers compared and the writers of their rolls, orcus-xlsx, and
# the virtual X server watched (DAMAGE) and typed into (XTEST) from outside.
BENCH_PACKAGES=(python3-openpyxl python3-xlrd python3-xlsxwriter python3-xlwt liborcus-bin
    libxdamage-dev libxtst-dev xvfb xauth)

# Installs the named packages that are not installed yet; a second run installs nothing.
# A package whose files are in place but whose configuration or triggers are still pending
# (another apt run, or one that was interrupted) counts as installed: what is built or run
# here needs its files. Only root installs: anyone else is told the command to run as root,
# and the script ends with 2 (no sudo is assumed: a plain Debian may not have it).
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        case "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)" in
        installed | triggers-pending | triggers-awaited | half-configured | unpacked) ;;
        *) missing+=("$p") ;;
        esac
    done
    ((${#missing[@]})) || return 0
    if [[ $(id -u) -ne 0 ]]; then
        echo "These Debian packages are missing: ${missing[*]}" >&2
        echo "Install them as root, then run this again:" >&2
        echo "    apt-get install --no-install-recommends ${missing[*]}" >&2
        exit 2
    fi
    echo "Installing: ${missing[*]}"
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# build DIR [cmake options...]
build() {
    local dir="$1"
    shift
    cmake -S "$ROOT" -B "$dir" "$@"
    cmake --build "$dir" -j"$(nproc)"
}

# build_varnolt: the program alone, in the build folder that scripts/test completes.
build_varnolt() {
    cmake -S "$ROOT" -B "$ROOT/build"
    cmake --build "$ROOT/build" -j"$(nproc)" --target varnolt
}

# build_program: what is installed and packaged, alone (no test, benchmark or tool), in
# Release, into build-dist, with the compiler and linker flags Debian builds its packages
# with (fortified functions, stack protector, read-only relocations, immediate binding).
# Given on every configure: the flags in the cache are always these.
DIST="$ROOT/build-dist"
build_program() {
    local cxxflags ldflags
    cxxflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)"
    cxxflags+=" $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)"
    ldflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"
    build "$DIST" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
        -DCMAKE_SHARED_LINKER_FLAGS="$ldflags"
}
