# shellcheck shell=bash
# Shell functions shared by tools/dev and the scripts beside it (soak.sh, fuzz.sh, package.sh).
# Sourced, never run: it only defines functions, so that sourcing it changes no shell option, no
# directory and no variable of the script that does.

# The Debian packages that building Talven and running its tests need (one name per line), for the
# Qt major version $1, else $TALVEN_QT_MAJOR, else 5.
build_packages() {
    local qt=${1:-${TALVEN_QT_MAJOR:-5}}
    case "$qt" in
    5) printf '%s\n' qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev ;;
    # qt6-base-dev brings moc, uic and rcc (qt6-base-dev-tools), the OpenGL headers that Qt6Gui's
    # CMake package looks for, QtTest and the offscreen platform.
    6) printf '%s\n' qt6-base-dev qt6-serialport-dev ;;
    *)
        echo "build_packages: the Qt major version is 5 or 6, not '$qt'" >&2
        return 1
        ;;
    esac
    # The fonts are the faces Talven stands in for the form's 黑体, 宋体 and 楷体.
    printf '%s\n' cmake g++ make fonts-noto-cjk fonts-arphic-uming fonts-arphic-ukai
}

# Runs apt-get without questions, as root or through sudo.
apt_get() {
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y "$@" </dev/null
}

# Installs those of the named Debian packages that are not installed yet. The package lists are
# updated first, as a fresh machine has none.
install_missing() {
    local missing=() p
    local -A seen=()
    for p in "$@"; do
        [ -z "${seen[$p]:-}" ] || continue
        seen[$p]=1
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    apt_get update
    apt_get install --no-install-recommends "${missing[@]}"
}

# Installs what is missing of build_packages (for $TALVEN_QT_MAJOR, else Qt 5) and of the packages
# named in the arguments.
install_build_packages() {
    local packages
    packages=$(build_packages) || return 1
    mapfile -t packages <<<"$packages"
    install_missing "${packages[@]}" "$@"
}

# The Qt major version to build with when none is asked for: 5, unless this system's Debian has
# no Qt 5 to install (Debian testing dropped it), then 6.
qt_major_available() {
    dpkg-query -W -f='${Status}' qtbase5-dev 2>/dev/null | grep -q 'install ok installed' && { echo 5; return; }
    apt_get update >&2
    if apt-cache policy qtbase5-dev 2>/dev/null | grep -qE 'Candidate: [0-9]'; then
        echo 5
    else
        echo 6
    fi
}

# The name of the Debian release this runs on, for headings.
os_name() {
    (. /etc/os-release && echo "${PRETTY_NAME:-$ID}")
}

# Configures the build directory $1 with the CMake arguments that follow, and builds it.
build() {
    cmake -S . -B "$1" "${@:2}"
    cmake --build "$1" -j"$(nproc)"
}

# Prints a heading for the next step of a script.
step() {
    echo "== $*"
}

# Ends the script with a message naming it.
fail() {
    echo "${0##*/}: FAILED: $*" >&2
    exit 1
}

# --- Other Debian releases in a chroot --------------------------------------------------------
# tools/dev test and tools/package.sh --dist run the suite and the package on other Debian releases
# in chroots that they bootstrap themselves with mmdebstrap, from the Debian mirror this machine's
# apt uses. A chroot is kept between runs under $TALVEN_CHROOT_DIR and bootstrapped afresh when it
# is missing or a week old, so that a suite like testing keeps up with its archive.
chroot_dir_root=${TALVEN_CHROOT_DIR:-/var/cache/talven/chroots}

# The Debian mirror of this machine's own release, as apt has it configured.
debian_mirror() {
    local codename uri
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    uri=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
        awk -v c="$codename" '$2 == c {print $1; exit}')
    # A machine of Debian testing may name its suite rather than its codename.
    [ -n "$uri" ] || uri=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
        awk '$2 !~ /-(security|updates|backports)$/ && $1 ~ /\/debian\/?$/ {print $1; exit}')
    [ -n "$uri" ] || return 1
    echo "${uri%/}"
}

# The root of the chroot of Debian suite $1, bootstrapped with the packages $2... when missing or
# stale (what runs in a kept chroot installs what it lacks itself). Fails with a plain message when
# the archive cannot be reached.
ensure_chroot() {
    local suite=$1 mirror root stamp include
    shift
    include=$(IFS=,; echo "$*")
    root=$chroot_dir_root/$suite
    stamp=$root/.talven-chroot
    mirror=$(debian_mirror) || {
        echo "no Debian mirror found in this machine's apt sources; cannot bootstrap Debian $suite" >&2
        return 1
    }
    if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$suite $mirror" ] ||
        [ -n "$(find "$stamp" -mtime +6)" ]; then
        install_missing mmdebstrap >&2 || return 1
        step "Bootstrapping Debian $suite from $mirror into $root" >&2
        # A run that was killed may have left its mounts, this tree's among them: never delete
        # through them.
        unmount_under "$root" && unmount_under "$root.new" || return 1
        rm -rf "$root" "$root.new"
        mkdir -p "$chroot_dir_root"
        # Signatures are checked, but not Valid-Until: a mirror that serves a fixed snapshot of the
        # archive keeps a testing Release past its date, and only testing's has one.
        if ! nice mmdebstrap --mode=root --variant=apt --components=main --include="$include" \
            --aptopt='Acquire::Check-Valid-Until "false"' "$suite" "$root.new" "$mirror" >&2 </dev/null; then
            rm -rf "$root.new"
            echo "cannot bootstrap Debian $suite from $mirror: the Debian archive cannot be reached, or see the errors above" >&2
            return 1
        fi
        echo "$suite $mirror" >"$root.new/.talven-chroot"
        mv "$root.new" "$root"
    fi
    echo "$root"
}

# Unmounts whatever is mounted below the directory $1; fails if something stays.
unmount_under() {
    local m
    for m in $(awk -v d="$1/" 'index($2, d) == 1 {print $2}' /proc/mounts | sort -r); do
        umount "$m" 2>/dev/null || umount -l "$m" || true
    done
    ! awk -v d="$1/" 'index($2, d) == 1 {found = 1} END {exit !found}' /proc/mounts || {
        echo "cannot unmount what is mounted below $1" >&2
        return 1
    }
}

# Runs the command $2... as root inside the chroot $1, with /proc, a pseudo-terminal file system of
# its own, a fresh /tmp and this source tree at /src; everything is unmounted again however the
# command ends.
in_chroot() {
    local root=$1
    shift
    (
        mounted=()
        unmount_all() {
            local i
            for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
                umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
            done
            mounted=()
        }
        trap unmount_all EXIT
        trap 'unmount_all; exit 143' TERM
        trap 'unmount_all; exit 130' INT
        # Each mount is checked by hand: the caller's "||" turns errexit off in here.
        mount_at() {
            mkdir -p "${@: -1}" && mount "$@" || exit 1
            mounted+=("${@: -1}")
        }
        mount_at -t proc proc "$root/proc"
        # A private instance, so that the tests' pseudo-terminals are the chroot's own.
        mount_at -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
        ln -sf pts/ptmx "$root/dev/ptmx" || exit 1
        mount_at -t tmpfs tmpfs "$root/tmp"
        mount_at -t tmpfs tmpfs "$root/dev/shm"
        mount_at --bind "$PWD" "$root/src"
        cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
        chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root LANG=C.UTF-8 TERM=dumb CI="${CI:-}" TALVEN_IN_CHROOT=1 \
            /bin/sh -c 'cd /src && exec "$@"' sh "$@" </dev/null
    )
}
