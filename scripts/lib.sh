# Shared by the scripts: installs what is missing from Debian's packages, then builds.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

BUILD_PACKAGES=(cmake g++ make pkg-config qt6-base-dev libzip-dev libexpat1-dev libxml2-dev
    qt6-translations-l10n fonts-ipafont-gothic)
# The end-to-end test drives the real window on a virtual X server.
E2E_PACKAGES=(xvfb xauth xdotool xclip imagemagick desktop-file-utils appstream)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# Installs the named packages that are not installed yet; a second run installs nothing.
ensure_packages() {
    local missing=()
    for p in "$@"; do
        if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
            missing+=("$p")
        fi
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        local sudo=""
        if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
        $sudo apt-get update -q
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
}

# build DIR [cmake options...]
build() {
    local dir="$1"
    shift
    cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}
