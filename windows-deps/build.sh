#!/usr/bin/env bash
# The compiled libraries of the Windows program (GStreamer with its WebRTC plugins, GLib,
# libnice, OpenSSL, libsrtp2, OpenH264, libsodium and what they need), cross-built with
# mingw-w64 from Debian's own source packages, Debian's patches applied.
#
#   windows-deps/build.sh            builds them unless a cache of this recipe and these
#                                    source versions exists; prints the prefix's path
#   windows-deps/build.sh --key      prints the cache key only
#
# The prefix lives in the cache at a fixed path (VANTAGLIDE_WINDOWS_DEPS_CACHE, default
# /var/cache/vantaglide/windows-deps/<key>/prefix): its pkg-config files hold absolute paths,
# so it is used where it was built. The key hashes this folder, the compilers' versions and
# the versions of the source packages, so a changed recipe or a Debian update builds anew.
# Progress goes to standard error and to <key>/build.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${VANTAGLIDE_WINDOWS_DEPS_CACHE:-/var/cache/vantaglide/windows-deps}
host=x86_64-w64-mingw32
jobs=$(nproc)

# Source package names, in the order they are built.
sources=(zlib libffi pcre2 glib2.0 libsodium openh264 openssl libsrtp2 gstreamer1.0
         gst-plugins-base1.0 gst-plugins-good1.0 libnice gst-plugins-bad1.0)

say() { printf '==> windows-deps: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9

# --- Debian's sources through an apt configuration of our own ------------------------------

# deb-src entries for the suites and mirrors this machine already uses; the system's own apt
# configuration stays as it is.
apt_dir=$cache/apt
apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o "Dir::State::status=/var/lib/dpkg/status" -o "APT::Get::List-Cleanup=false"
             -o "Debug::NoLocking=true" -o "APT::Sandbox::User=root")

write_source_entries() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local system=/etc/apt/sources.list.d/debian.sources out=$apt_dir/sources.list.d/debian-src.sources
  if [[ -f $system ]]; then
    sed -E 's/^Types:.*/Types: deb-src/' "$system" >"$out.tmp"
  elif [[ -f /etc/apt/sources.list ]]; then
    out=$apt_dir/sources.list.d/debian-src.list
    sed -nE 's/^deb[[:space:]]+/deb-src /p' /etc/apt/sources.list >"$out.tmp"
  else
    die "no Debian sources configured on this machine (/etc/apt/sources.list.d/debian.sources)"
  fi
  mv "$out.tmp" "$out"
}

refresh_source_lists() {
  write_source_entries
  say "reading the source package lists"
  apt-get "${apt_options[@]}" update -q >"$apt_dir/update.log" 2>&1 ||
    { cat "$apt_dir/update.log" >&2; die "apt-get update of the source lists failed"; }
}

downloads=$cache/downloads

# newest_first: Debian versions from standard input, newest first.
newest_first() {
  local sorted=() placed v w inserted
  while read -r v; do
    placed=() inserted=
    for w in "${sorted[@]}"; do
      if [[ -z $inserted ]] && dpkg --compare-versions "$v" gt "$w"; then
        placed+=("$v")
        inserted=1
      fi
      placed+=("$w")
    done
    [[ -n $inserted ]] || placed+=("$v")
    sorted=("${placed[@]}")
  done
  ((${#sorted[@]} == 0)) || printf '%s\n' "${sorted[@]}"
}

# resolve_source NAME: downloads the newest version of a source package that the archive
# serves (a mirror may list a security update whose files it does not have) and prints its
# .dsc file's name. Files already downloaded are not fetched again.
resolve_source() {
  local name=$1 suite version dsc candidates=()
  declare -A dsc_of=()
  for suite in $(apt-cache "${apt_options[@]}" madison "$name" |
      awk -F' [|] ' -v n="$name" '$1 ~ "^ *"n"$" && / Sources$/ { split($3, a, " "); split(a[2], b, "/"); print b[1] }' |
      sort -u); do
    dsc=$(apt-get "${apt_options[@]}" source --print-uris -q "$name/$suite" 2>/dev/null |
      sed -nE "s/^'[^']*' ([^ ]+\\.dsc) .*/\\1/p" | head -n 1)
    [[ -n $dsc ]] || continue
    version=${dsc#*_}
    version=${version%.dsc}
    dsc_of[$version]=$dsc
    candidates+=("$version $suite")
  done
  while read -r version; do
    for suite in $(printf '%s\n' "${candidates[@]}" | awk -v v="$version" '$1 == v { print $2 }'); do
      if (cd "$downloads" && apt-get "${apt_options[@]}" source --download-only -q \
          "$name/$suite") >>"$apt_dir/download.log" 2>&1; then
        echo "${dsc_of[$version]}"
        return 0
      fi
      say "$name $version ($suite) is listed but not served; trying the next"
    done
  done < <(printf '%s\n' "${candidates[@]}" | cut -d' ' -f1 | sort -u | newest_first)
  die "no version of the source package $name could be downloaded (see $apt_dir/download.log)"
}

compute_key() {
  {
    (cd "$here" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
    "$host-gcc-posix" --version | head -n 1
    "$host-g++-posix" --version | head -n 1
    dpkg-query -W -f='${Package} ${Version}\n' mingw-w64-x86-64-dev meson nasm 2>/dev/null
    printf '%s\n' "${descriptions[@]}"
  } | sha256sum | cut -c1-16
}

refresh_source_lists
mkdir -p "$downloads"
: >"$apt_dir/download.log"
descriptions=()
for name in "${sources[@]}"; do
  dsc=$(resolve_source "$name")
  descriptions+=("$dsc")
done
key=$(compute_key)
if [[ ${1:-} == --key ]]; then
  echo "$key"
  exit 0
fi

top=$cache/$key
prefix=$top/prefix
if [[ -f $top/complete ]]; then
  say "using the cached libraries $prefix"
  echo "$prefix"
  exit 0
fi

# --- The build ------------------------------------------------------------------------------

# A build that was broken off goes on from its last finished library.
say "building the libraries into $prefix (log: $top/build.log)"
log=$top/build.log
started=$(date +%s)

unpack_sources() {
  [[ -f $top/unpacked ]] && return
  rm -rf "$top"
  mkdir -p "$top/src" "$top/work" "$prefix"/{bin,lib/pkgconfig,include}
  local dsc name
  for dsc in "${descriptions[@]}"; do
    name=${dsc%%_*}
    dpkg-source -x "$downloads/$dsc" "$top/src/$name" >>"$log" 2>&1 ||
      die "unpacking $dsc failed (see $log)"
  done
  touch "$top/unpacked"
}

write_cross_files() {
  cat >"$top/cross.ini" <<EOF
[binaries]
c = '$host-gcc-posix'
cpp = '$host-g++-posix'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
nasm = 'nasm'
pkgconfig = 'pkg-config'

[built-in options]
c_args = ['-O2', '-I$prefix/include']
cpp_args = ['-O2', '-I$prefix/include']
c_link_args = ['-L$prefix/lib', '-static-libgcc']
cpp_link_args = ['-L$prefix/lib', '-static-libgcc', '-static-libstdc++']

[properties]
pkg_config_libdir = '$prefix/lib/pkgconfig'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
}

# pkg-config sees the prefix alone. The compilers are named for each build system: meson
# takes them from the cross file and would take CC from the environment for the build machine.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
CC=$host-gcc-posix AR=$host-ar STRIP=$host-strip WINDRES=$host-windres

# meson_build SOURCE OPTIONS...: every feature off unless named, shared, stripped.
meson_build() {
  local name=$1
  shift
  local src=$top/src/$name build=$top/work/$name
  meson setup "$build" "$src" --cross-file "$top/cross.ini" --prefix "$prefix" --libdir lib \
    --buildtype release --wrap-mode nodownload -Dauto_features=disabled \
    -Ddefault_library=shared "$@"
  meson compile -C "$build" -j "$jobs"
  meson install -C "$build" --strip
}

# autotools_build SOURCE CONFIGURE-OPTIONS...
autotools_build() {
  local name=$1
  shift
  local build=$top/work/$name
  mkdir -p "$build"
  (cd "$build" && CC=$CC CXX=$host-g++-posix AR=$AR RANLIB=$host-ranlib STRIP=$STRIP \
    PKG_CONFIG=pkg-config CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib -static-libgcc" \
    "$top/src/$name/configure" --host=$host --prefix="$prefix" "$@" &&
    make -j "$jobs" && make install)
}

# Debian's zlib has no win32/ makefile: the library is its C files, every symbol exported.
build_zlib() {
  local src=$top/src/zlib build=$top/work/zlib version
  mkdir -p "$build"
  version=$(sed -nE 's/^#define ZLIB_VERSION "([^"]+)".*/\1/p' "$src/zlib.h")
  (cd "$src" && $CC -O2 -shared -static-libgcc -o "$build/zlib1.dll" \
    -Wl,--out-implib,"$build/libz.dll.a" adler32.c compress.c crc32.c deflate.c gzclose.c \
    gzlib.c gzread.c gzwrite.c infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c)
  $STRIP --strip-unneeded "$build/zlib1.dll"
  cp "$build/zlib1.dll" "$prefix/bin/"
  cp "$build/libz.dll.a" "$prefix/lib/"
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library
Version: $version
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

build_libffi() {
  autotools_build libffi --disable-static --enable-shared --disable-docs \
    --disable-multi-os-directory
}

build_pcre2() {
  local build=$top/work/pcre2
  # The find root keeps CMake away from the build machine's zlib and /usr/include.
  cmake -S "$top/src/pcre2" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
    -DCMAKE_C_COMPILER=$CC -DCMAKE_RC_COMPILER=$WINDRES \
    -DCMAKE_FIND_ROOT_PATH="/usr/$host;$prefix" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_SHARED_LINKER_FLAGS=-static-libgcc \
    -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF -DPCRE2_BUILD_PCRE2_8=ON \
    -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_JIT=ON \
    -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_LIBZ=OFF \
    -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF
  cmake --build "$build" -j "$jobs"
  cmake --install "$build" --strip
}

# GLib wants libintl even with its translations off; ours passes messages through.
build_libintl() {
  local build=$top/work/libintl
  mkdir -p "$build"
  $CC -O2 -c "$here/libintl/libintl.c" -o "$build/libintl.o"
  $AR rcs "$prefix/lib/libintl.a" "$build/libintl.o"
  cp "$here/libintl/libintl.h" "$prefix/include/"
}

build_glib() {
  meson_build glib2.0 -Dtests=false -Dinstalled_tests=false -Dman=false -Dgtk_doc=false \
    -Dxattr=false
}

build_libsodium() {
  (cd "$top/src/libsodium" && autoreconf -fi)
  autotools_build libsodium --disable-static --enable-shared --disable-ssp
}

build_openh264() {
  meson_build openh264 -Dtests=disabled
}

build_openssl() {
  local build=$top/work/openssl
  mkdir -p "$build"
  # The libraries only: no programs, tests, documentation, legacy provider or loadable modules.
  (cd "$build" && CC=gcc-posix CXX=g++-posix LDFLAGS=-static-libgcc \
    "$top/src/openssl/Configure" mingw64 shared no-tests no-legacy no-module \
    --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib &&
    make -j "$jobs" build_libs && make install_dev install_runtime_libs)
  $STRIP --strip-unneeded "$prefix"/bin/lib{crypto,ssl}-*.dll
}

build_libsrtp2() {
  meson_build libsrtp2 -Dcrypto-library=openssl
}

build_gstreamer() {
  # Every feature off (the plugin scanner is built regardless); the registry and the core
  # elements stay on, as they are by default.
  meson_build gstreamer1.0 -Dregistry=true
}

build_gst_plugins_base() {
  meson_build gst-plugins-base1.0 -Dapp=enabled
}

build_gst_plugins_good() {
  meson_build gst-plugins-good1.0 -Drtp=enabled -Drtpmanager=enabled
}

build_libnice() {
  meson_build libnice -Dgstreamer=enabled -Dcrypto-library=openssl
}

build_gst_plugins_bad() {
  # Its helper libraries and its tools are built whatever the plugins are: keep the two
  # libraries the plugins use, and those whose meson files only define what others look up.
  local src=$top/src/gst-plugins-bad1.0
  grep -qx "subdir('webrtc')" "$src/gst-libs/gst/meson.build"
  printf "subdir('%s')\n" opencv sctp vulkan wayland webrtc winrt >"$src/gst-libs/gst/meson.build"
  sed -i "/^subdir('tools')$/d" "$src/meson.build"
  meson_build gst-plugins-bad1.0 -Dwebrtc=enabled -Ddtls=enabled -Dsrtp=enabled \
    -Dsctp=enabled -Dsctp-internal-usrsctp=enabled -Dgpl=disabled
}

# step NAME: one library, its output in the log, its time on standard error. It runs as a job
# of its own, where errexit holds (inside an `if` it would not).
step() {
  local name=$1 begun
  [[ -f $top/$name.done ]] && return
  begun=$(date +%s)
  rm -rf "$top/work/$name"
  say "$name"
  "build_${name//-/_}" >>"$top/$name.log" 2>&1 &
  if ! wait $!; then
    tail -n 60 "$top/$name.log" >&2
    die "$name failed (log: $top/$name.log)"
  fi
  touch "$top/$name.done"
  say "$name done in $(($(date +%s) - begun)) s"
}

mkdir -p "$top"
unpack_sources >>"$log" 2>&1
write_cross_files

# Two lanes, so one core compiles while the other configures: OpenSSL, the long pole, and
# what needs nothing else beside GLib and GStreamer's core; then what needs both.
(
  step openssl
  step libsrtp2
  step libsodium
) &
lane=$!
# A failure in this lane stops the other one too, compilers and all.
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
trap 'kill_tree "$lane"' EXIT
step zlib
step libffi
step pcre2
step libintl
step glib
step gstreamer
step gst-plugins-base
step gst-plugins-good
step openh264
wait "$lane" || die "a library of the second lane failed"
trap - EXIT
step libnice
step gst-plugins-bad

rm -rf "$top/work" "$top/src"
touch "$top/complete"
say "built in $(($(date +%s) - started)) s; prefix $(du -sh "$prefix" | cut -f1)"
# Other recipes' builds, finished or broken off, are of no further use (the lock is ours).
for old in "$cache"/????????????????; do
  [[ $old == "$top" ]] || rm -rf "$old"
done
echo "$prefix"
