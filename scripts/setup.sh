#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine.
# Idempotent: when all is present it prints nothing and returns at once.
set -euo pipefail

LWS_VERSION=4.1.6
# Bumped whenever the build options below change, so machines that built an
# earlier configuration build it again.
LWS_BUILD=$LWS_VERSION-ext1
LWS_PREFIX=${LWS_PREFIX:-/opt/tarnwick-deps/libwebsockets}

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config git python3
  bison flex
  libevent-dev libssl-dev libicu-dev libpcre3-dev libsqlite3-dev sqlite3 libffi-dev
  zlib1g-dev libjemalloc-dev nlohmann-json3-dev libfmt-dev libtelnet-dev
  libutfcpp-dev libbackward-cpp-dev libcrypt-dev libdw-dev openssl
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  dpkg-dev curl tintin++ netcat-openbsd
  # the file-system tests make ext2, ext4, xfs and btrfs images on loop devices,
  # and mount a FUSE pass-through (tests/e2e/fuse_passthrough.py); strace
  # holds a replacement's calls open for a kill inside them
  e2fsprogs btrfs-progs xfsprogs python3-fusepy strace
  python3-websockets chromium chromium-driver python3-selenium
)
# `make fuzz` builds with clang and links its libFuzzer runtime.
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-dev)
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
# dpkg-query fails when any package is unknown to it, as on a fresh machine.
installed=$( (dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true) \
  | awk '/install ok installed/{print $1}')
for p in "${packages[@]}"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done

apt_updated=0
apt_update() {
  if [ "$apt_updated" -eq 0 ]; then
    as_root apt-get update -qq
    apt_updated=1
  fi
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/tmp/tarnwick-setup-apt.log 2>&1 \
    || { cat /tmp/tarnwick-setup-apt.log; exit 1; }
fi

# libwebsockets must run on the libevent loop; Debian's binary package is built
# without that, so it is built once from Debian's source package into a fixed prefix.
# A build of another configuration in the same prefix (an older checkout's
# setup) shows in its lws_config.h.
if [ ! -f "$LWS_PREFIX/.built-$LWS_BUILD" ] \
   || grep -qs '^#define LWS_WITHOUT_EXTENSIONS' "$LWS_PREFIX/include/lws_config.h"; then
  echo "setup: building libwebsockets $LWS_VERSION with libevent support into $LWS_PREFIX"
  src_list=/etc/apt/sources.list.d/tarnwick-deb-src.sources
  if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    # Source entries for the same archives and suites as the binary ones.
    for f in /etc/apt/sources.list.d/*.sources; do
      if [ -f "$f" ]; then sed 's/^Types: deb$/Types: deb-src/' "$f"; echo; fi
    done | as_root tee "$src_list" >/dev/null
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list \
        | as_root tee /etc/apt/sources.list.d/tarnwick-deb-src.list >/dev/null
    fi
    apt_updated=0
  fi
  apt_update
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  chmod 755 "$work"
  (cd "$work" && apt-get source -qq --download-only "libwebsockets=$LWS_VERSION*" >/dev/null 2>&1 \
     || apt-get source -qq --download-only libwebsockets >/dev/null 2>&1)
  (cd "$work" && dpkg-source -x --no-check ./libwebsockets_*.dsc src >/dev/null)
  cmake -S "$work/src" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$LWS_PREFIX" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DLWS_WITH_LIBEVENT=ON -DLWS_WITH_EVLIB_PLUGINS=OFF -DDISABLE_WERROR=ON \
    -DLWS_WITH_STATIC=ON -DLWS_WITH_SHARED=OFF \
    -DLWS_WITHOUT_TESTAPPS=ON -DLWS_WITHOUT_TEST_SERVER=ON -DLWS_WITHOUT_TEST_CLIENT=ON \
    -DLWS_WITH_MINIMAL_EXAMPLES=OFF -DLWS_WITH_SSL=ON -DLWS_WITH_ZLIB=ON \
    -DLWS_WITHOUT_EXTENSIONS=OFF -DLWS_WITH_ZIP_FOPS=OFF -DLWS_WITH_HTTP2=OFF -DLWS_IPV6=ON >"$work/configure.log" 2>&1 \
    || { cat "$work/configure.log"; exit 1; }
  cmake --build "$work/build" >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; exit 1; }
  as_root rm -f "$LWS_PREFIX"/.built-*
  as_root cmake --install "$work/build" >/dev/null
  # The older marker too: checkouts whose setup still looks for it must not
  # build their configuration over this one.
  as_root touch "$LWS_PREFIX/.built-$LWS_BUILD" "$LWS_PREFIX/.built-$LWS_VERSION"
fi
