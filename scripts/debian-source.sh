# shellcheck shell=bash
# Sourced by the scripts that build libraries from Debian's source packages.
# Provides SUDO (empty when already root, as in install-deps.sh), say() for
# progress lines prefixed with the calling script's name, and
# fetch_debian_source, which makes sure apt knows the source packages (adding
# a deb-src entry beside the existing deb entry when there is none) and
# unpacks one into a folder.

if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; else SUDO=""; fi
VESTREL_SCRIPT_NAME="${VESTREL_SCRIPT_NAME:-$(basename "$0")}"

say() { echo "${VESTREL_SCRIPT_NAME}: $*"; }
die() {
    echo "${VESTREL_SCRIPT_NAME}: $*" >&2
    exit 1
}

# Installs Debian packages that are not installed yet.
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
}

# True when any apt source list already has a deb-src entry.
_has_deb_src_entry() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && grep -Eq '^[[:space:]]*deb-src[[:space:]]' "$f" && return 0
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && grep -Eiq '^Types:.*\bdeb-src\b' "$f" && return 0
    done
    return 1
}

# Writes the deb-src twin of every enabled deb entry for this release (its
# suites are the release's codename or codename-*), copying URIs, Suites,
# Components and Signed-By unchanged, in deb822 form.
_write_deb_src_entry() {
    local codename target entries
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    [ -n "$codename" ] || die "no VERSION_CODENAME in /etc/os-release; add a deb-src entry by hand"
    target=/etc/apt/sources.list.d/vestrel-deb-src.sources

    entries="$(
        {
            for f in /etc/apt/sources.list.d/*.sources; do
                [ -f "$f" ] && cat "$f" && printf '\n\n'
            done
        } | awk -v codename="$codename" '
            function flush() {
                if (isdeb && enabled && uris != "" && suites != "" && forrelease) {
                    printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uris, suites, components
                    if (signed != "") printf "Signed-By: %s\n", signed
                    printf "\n"
                }
                isdeb = 0; enabled = 1; uris = ""; suites = ""; components = ""; signed = ""; forrelease = 0
            }
            function value(line) { sub(/^[^:]*:[[:space:]]*/, "", line); return line }
            BEGIN { enabled = 1 }
            /^[[:space:]]*#/ { next }
            /^[[:space:]]*$/ { flush(); next }
            tolower($1) == "types:"      { for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1; next }
            tolower($1) == "enabled:"    { if (tolower($2) == "no") enabled = 0; next }
            tolower($1) == "uris:"       { uris = value($0); next }
            tolower($1) == "components:" { components = value($0); next }
            tolower($1) == "signed-by:"  { signed = value($0); next }
            tolower($1) == "suites:" {
                suites = value($0)
                for (i = 2; i <= NF; i++) if ($i == codename || index($i, codename "-") == 1) forrelease = 1
                next
            }
            END { flush() }'
    )"
    # One-line entries ("deb [options] uri suite components") in the classic lists.
    local line
    while IFS= read -r line; do
        entries+=$'\n'"${line/#deb/deb-src}"
    done < <(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        grep -E "^[[:space:]]*deb[[:space:]].*[[:space:]]${codename}([-[:space:]]|$)" || true)

    [ -n "${entries//[[:space:]]/}" ] || die "no deb entry for ${codename} to mirror; add a deb-src entry by hand"
    if grep -q '^Types:' <<<"$entries"; then
        say "adding a deb-src entry: ${target}"
        # shellcheck disable=SC2001
        grep -v '^deb-src ' <<<"$entries" | sed -e '${/^$/d}' | $SUDO tee "$target" >/dev/null
    fi
    if grep -q '^deb-src ' <<<"$entries"; then
        say "adding a deb-src entry: ${target%.sources}.list"
        grep '^deb-src ' <<<"$entries" | $SUDO tee "${target%.sources}.list" >/dev/null
    fi
}

# fetch_debian_source <package> <folder>: unpacks the source package into
# <folder> (which it creates) and prints nothing but progress lines. With
# --download-only as a third argument only the files are fetched.
fetch_debian_source() {
    local package="$1" folder="$2" options=(-qq)
    [ -n "${3:-}" ] && options+=("$3")
    if ! _has_deb_src_entry; then
        _write_deb_src_entry
        $SUDO apt-get update -qq
    fi
    if [ -z "$(apt-cache showsrc "$package" 2>/dev/null)" ]; then
        $SUDO apt-get update -qq
        [ -n "$(apt-cache showsrc "$package" 2>/dev/null)" ] ||
            die "apt knows no source package ${package}"
    fi
    mkdir -p "$folder"
    # apt hands the download to its unprivileged _apt user when run as root.
    if [ "$(id -u)" -eq 0 ]; then chmod a+rwx "$folder"; fi
    say "fetching the source of ${package}"
    (cd "$folder" && apt-get source "${options[@]}" "$package" >/dev/null 2>"$folder/.apt-get-source.log") || {
        cat "$folder/.apt-get-source.log" >&2
        die "apt-get source ${package} failed"
    }
}
