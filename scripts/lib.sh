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
E2E_PACKAGES=(xvfb xauth dbus-daemon xdotool xclip x11-utils imagemagick desktop-file-utils appstream
    libglib2.0-bin qt6-gtk-platformtheme lintian
    # The screen reader's stack: the accessibility bus, pyatspi for the system's Python,
    # Orca and the speech server it speaks through.
    at-spi2-core python3-pyatspi orca speech-dispatcher)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# scripts/bench: the Python readers compared and the writers of their rolls, orcus-xlsx, and
# the virtual X server watched (DAMAGE) and typed into (XTEST) from outside.
BENCH_PACKAGES=(python3-openpyxl python3-xlrd python3-xlsxwriter python3-xlwt liborcus-bin
    libxdamage-dev libxtst-dev xvfb xauth)

# scripts/windows: the cross compiler, Debian's sources of the SDK and the host tools they
# build with, the setup program's builder and signer, and Wine on a virtual X server for the
# tests, with the Japanese locale's sources (the end-to-end run makes the locale for itself).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
    dpkg-dev cmake ninja-build pkg-config tcl qt6-base-dev qt6-base-dev-tools qt6-l10n-tools
    nsis osslsigncode openssl zip wine64 xvfb xdotool xclip x11-utils openbox dbus-daemon
    fonts-ipafont-gothic qt6-translations-l10n locales)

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

# The folder of the Windows SDK (scripts/windows-sdk): named by what it holds, so a change of
# versions or of how it is built makes a new one.
WINDOWS_SDK_VERSIONS="qt6.4.2-mingw12-r1"
windows_sdk_dir() {
    echo "${VARNOLT_WINDOWS_SDK:-${XDG_CACHE_HOME:-$HOME/.cache}/varnolt/windows-sdk-$WINDOWS_SDK_VERSIONS}"
}

# The Windows build (scripts/windows, scripts/test): the program and its tests, in Release,
# cross-built against the SDK; CTest runs the tests under Wine (tests/wine/run.sh).
WINDOWS_BUILD="$ROOT/build-windows"
build_windows() { # SDK [cmake --build options...]
    local sdk="$1" host="$WINDOWS_BUILD/host"
    shift
    mkdir -p "$host"
    # The tone generator and the icon packer run during the build, so they are built for this
    # machine.
    if [[ ! -x "$host/tonegen" || "$ROOT/window/tones/tonegen.cpp" -nt "$host/tonegen" ]]; then
        c++ -std=c++20 -O2 -o "$host/tonegen" "$ROOT/window/tones/tonegen.cpp"
    fi
    if [[ ! -x "$host/icopack" || "$ROOT/window/icon/icopack.cpp" -nt "$host/icopack" ]]; then
        c++ -std=c++20 -O2 -o "$host/icopack" "$ROOT/window/icon/icopack.cpp"
    fi
    PKG_CONFIG_LIBDIR="$sdk/lib/pkgconfig" PKG_CONFIG_PATH="" cmake -G Ninja -S "$ROOT" \
        -B "$WINDOWS_BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
        -DVARNOLT_WINDOWS_SDK="$sdk" -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_BUILD_TYPE=Release \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DVARNOLT_HOST_TONEGEN="$host/tonegen" -DVARNOLT_HOST_ICOPACK="$host/icopack" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="/usr/bin/env;VARNOLT_WINDOWS_SDK=$sdk;$ROOT/tests/wine/run.sh"
    nice -n 10 cmake --build "$WINDOWS_BUILD" -j"$(nproc)" "$@"
}

# windows_dlls FOLDER SEARCH_DIR...: copies into FOLDER every DLL that the programs and
# plugins in it load, and those DLLs' own, found in the search folders; Windows' own DLLs
# are in none of them and stay out.
windows_dlls() {
    local folder="$1" queue=() seen=" " f name dir found
    shift
    mapfile -t queue < <(find "$folder" -name '*.exe' -o -name '*.dll')
    while ((${#queue[@]})); do
        f="${queue[0]}"
        queue=("${queue[@]:1}")
        while read -r name; do
            [[ "$seen" == *" ${name,,} "* ]] && continue
            seen+="${name,,} "
            found=""
            for dir in "$@"; do
                found="$(find "$dir" -maxdepth 1 -iname "$name" | head -n 1)"
                [[ -n "$found" ]] && break
            done
            [[ -n "$found" ]] || continue
            cp "$found" "$folder/"
            queue+=("$folder/$(basename "$found")")
        done < <(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
    done
}

# sign_windows FILE...: signs Windows programs with osslsigncode (Authenticode), in place, when
# VARNOLT_SIGN_CERT (a PEM certificate, with its chain) and VARNOLT_SIGN_KEY (its PEM private
# key) are set; VARNOLT_SIGN_PASS is the key's passphrase and VARNOLT_SIGN_TIMESTAMP a
# timestamp server's URL, where given. Without a certificate and key nothing is signed.
sign_windows() {
    [[ -n "${VARNOLT_SIGN_CERT:-}" && -n "${VARNOLT_SIGN_KEY:-}" ]] || return 0
    local f args=(-certs "$VARNOLT_SIGN_CERT" -key "$VARNOLT_SIGN_KEY" -h sha256
        -n Varnolt -i https://varnolt.io/)
    [[ -n "${VARNOLT_SIGN_PASS:-}" ]] && args+=(-pass "$VARNOLT_SIGN_PASS")
    [[ -n "${VARNOLT_SIGN_TIMESTAMP:-}" ]] && args+=(-ts "$VARNOLT_SIGN_TIMESTAMP")
    for f in "$@"; do
        rm -f "$f.signed"
        osslsigncode sign "${args[@]}" -in "$f" -out "$f.signed" >/dev/null
        mv "$f.signed" "$f"
    done
}

# package_windows SDK: the program with only what it loads, stripped (and signed, see
# sign_windows), as the setup program with its uninstaller and as the portable archive.
package_windows() {
    local sdk="$1" stage="$WINDOWS_BUILD/stage/Varnolt" version list nsis="$ROOT/packaging/windows"
    local icon="$WINDOWS_BUILD/window/generated/varnolt.ico"
    version="$(sed -n 's/^project(varnolt VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
    rm -rf "$WINDOWS_BUILD/stage"
    mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations"
    cp "$WINDOWS_BUILD/window/varnolt.exe" "$stage/"
    cp "$sdk/plugins/platforms/qwindows.dll" "$stage/platforms/"
    cp "$sdk/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
    cp "$sdk/translations/qtbase_ja.qm" "$stage/translations/"
    # Qt's folders relative to the program (plugins are also looked for beside it).
    printf '[Paths]\nPrefix=.\n' >"$stage/qt.conf"
    windows_dlls "$stage" "$sdk/bin" /usr/lib/gcc/x86_64-w64-mingw32/12-posix \
        /usr/x86_64-w64-mingw32/lib
    find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip \
        --strip-unneeded {} +
    sign_windows "$stage/varnolt.exe"
    # The uninstaller removes exactly these files, then the folders if they are empty.
    list="$WINDOWS_BUILD/uninstall-files.nsh"
    (
        cd "$stage"
        find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|.*|    ${RemoveFile} "&"|'
        find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|    ${RemoveFolder} "&"|'
    ) >"$list"
    local common=(-V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DICON="$icon")
    makensis "${common[@]}" -DFILELIST="$list" -DOUTFILE="$WINDOWS_BUILD/uninstall.exe" \
        "$nsis/uninstall.nsi"
    sign_windows "$WINDOWS_BUILD/uninstall.exe"
    makensis "${common[@]}" -DSTAGE="$stage" -DUNINSTALLER="$WINDOWS_BUILD/uninstall.exe" \
        -DSIZE_KB="$(du -sk "$stage" | cut -f1)" \
        -DOUTFILE="$WINDOWS_BUILD/Varnolt-Setup-$version.exe" "$nsis/varnolt.nsi"
    sign_windows "$WINDOWS_BUILD/Varnolt-Setup-$version.exe"
    rm -f "$WINDOWS_BUILD/Varnolt-$version.zip"
    (cd "$WINDOWS_BUILD/stage" && zip -qr -9 "$WINDOWS_BUILD/Varnolt-$version.zip" Varnolt)
    echo "$WINDOWS_BUILD/Varnolt-Setup-$version.exe"
    echo "$WINDOWS_BUILD/Varnolt-$version.zip"
}

# test_windows: the Windows stage of scripts/test. The SDK (built where it is missing), the
# cross build with its tests under Wine, the two packages, and the end-to-end run of the
# setup program against the Linux build in build/ (which scripts/test has built before).
# The SDK's folder, the last line of scripts/windows-sdk, whose stage lines go on to stderr as
# they come. (Not through tee /dev/stderr: where stderr is a log file, that opens it anew and
# cuts off everything written before.) Fails when the SDK is not complete.
windows_sdk() {
    local line last=""
    while IFS= read -r line; do
        printf '%s\n' "$line" >&2
        last="$line"
    done < <("$ROOT/scripts/windows-sdk")
    [[ -n "$last" && -f "$last/.complete" ]] || { echo "windows: no SDK" >&2; return 1; }
    printf '%s\n' "$last"
}

test_windows() {
    ensure_packages "${WINDOWS_PACKAGES[@]}"
    local sdk
    sdk="$(windows_sdk)"
    build_windows "$sdk"
    package_windows "$sdk"
    # One test at a time: the tests share one Wine prefix and its server.
    (cd "$WINDOWS_BUILD" && ctest --output-on-failure -j1)
    local setup
    setup="$(ls "$WINDOWS_BUILD"/Varnolt-Setup-*.exe)"
    "$ROOT/tests/wine/signing.sh" "$setup"
    # A session bus of its own, as for the Linux X tests (tests/CMakeLists.txt).
    timeout 900 dbus-run-session -- "$ROOT/tests/xsession.sh" "$ROOT/tests/wine/e2e.sh" "$setup" \
        "$ROOT/build/window/varnolt" "$ROOT/tests/window/fixtures" "$WINDOWS_BUILD/artifacts"
}
