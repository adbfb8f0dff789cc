#!/usr/bin/env bash
# Stages the Windows program with everything it loads, in the layout the installer ships:
#   bin\vantaglide-host.exe           stripped, beside every DLL that it or a plugin imports
#   lib\gstreamer-1.0\                the plugins the program uses
#   libexec\gstreamer-1.0\gst-plugin-scanner.exe
# GStreamer finds its plugins and scanner relative to libgstreamer-1.0-0.dll, so this layout
# needs no environment variable.
#
# Imports are followed from every staged file. Each must be a DLL of the prefix, one of the
# toolchain's runtime (libwinpthread-1.dll, ...) or one of Windows' own, as Wine provides them;
# anything else fails here, at build time, rather than on a user's PC.
#
#   cmake/windows_runtime.sh PROGRAM.exe PREFIX STAGE
#
# STAGE is emptied first. The program and every DLL are stripped there (meson installs the
# prefix's stripped, autotools and the toolchain's not). The tools default to Debian's
# mingw-w64; OBJDUMP, STRIP, MINGW_GCC and WINE_SYSTEM_DLLS override them.
set -euo pipefail

die() {
  echo "windows_runtime.sh: $*" >&2
  exit 1
}

[[ $# -eq 3 ]] || die "usage: windows_runtime.sh PROGRAM.exe PREFIX STAGE"
program=$1
prefix=${2%/}
stage=${3%/}

objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
strip=${STRIP:-x86_64-w64-mingw32-strip}
gcc=${MINGW_GCC:-x86_64-w64-mingw32-gcc-posix}
system_dlls=${WINE_SYSTEM_DLLS:-/usr/lib/x86_64-linux-gnu/wine/x86_64-windows}

plugins=(coreelements app rtp rtpmanager nice webrtc dtls srtp sctp)
scanner=libexec/gstreamer-1.0/gst-plugin-scanner.exe

[[ -f $program ]] || die "no program at $program"
[[ -d $prefix/bin ]] || die "$prefix is not a prefix of Windows libraries (no bin/)"
[[ -d $system_dlls ]] || die "no Windows system DLLs at $system_dlls (is wine64 installed?)"
for tool in "$objdump" "$strip" "$gcc"; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done

# Emptied only when it is clearly a stage: a typo must not wipe a folder of someone's files.
if [[ -e $stage ]]; then
  if [[ -n $(ls -A "$stage") && ! -e $stage/bin/vantaglide-host.exe ]]; then
    die "$stage is neither empty nor an earlier stage; not emptying it"
  fi
  rm -rf "$stage"
fi
mkdir -p "$stage/bin" "$stage/lib/gstreamer-1.0" "$stage/libexec/gstreamer-1.0"

# PE import names are case-insensitive: every table is keyed by the lower-case name.
# Where a name is both ours and the toolchain's (zlib1.dll), the prefix's build wins.
declare -A ours=() system=()
shopt -s nocaseglob
add_ours() {
  local file name
  for file in "$1"/*.dll; do
    [[ -f $file ]] || continue
    name=${file##*/}
    [[ -v ours[${name,,}] ]] || ours[${name,,}]=$file
  done
}
add_ours "$prefix/bin"
# The toolchain's runtime lives in the compiler's library folders.
while IFS= read -r folder; do
  [[ -n $folder && -d $folder ]] && add_ours "$folder"
done < <("$gcc" -print-search-dirs | sed -n 's/^libraries: =//p' | tr ':' '\n')
for file in "$system_dlls"/*; do
  name=${file##*/}
  system[${name,,}]=1
done
shopt -u nocaseglob

cp -- "$program" "$stage/bin/vantaglide-host.exe"
"$strip" "$stage/bin/vantaglide-host.exe"
for plugin in "${plugins[@]}"; do
  file=$prefix/lib/gstreamer-1.0/libgst$plugin.dll
  [[ -f $file ]] || die "the plugin $file is missing from the prefix"
  cp -- "$file" "$stage/lib/gstreamer-1.0/"
done
[[ -f $prefix/$scanner ]] || die "the plugin scanner $prefix/$scanner is missing"
cp -- "$prefix/$scanner" "$stage/$scanner"

# Breadth-first over the staged files; each DLL is copied once, however many files import it.
queue=("$stage/bin/vantaglide-host.exe" "$stage"/lib/gstreamer-1.0/*.dll "$stage/$scanner")
declare -A seen=([vantaglide-host.exe]=1)
missing=()
for ((i = 0; i < ${#queue[@]}; i++)); do
  file=${queue[i]}
  imports=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr -d '\r') ||
    die "could not read the imports of $file"
  while IFS= read -r name; do
    [[ -n $name ]] || continue
    key=${name,,}
    [[ -v seen[$key] ]] && continue
    seen[$key]=1
    if [[ $key == ucrtbase.dll || $key == api-ms-win-crt-* ]]; then
      # Two C runtimes in one process do not share heaps or file descriptors.
      missing+=("$name, imported by ${file#"$stage"/}: built against the UCRT, not msvcrt")
    elif [[ -v ours[$key] ]]; then
      cp -- "${ours[$key]}" "$stage/bin/"
      queue+=("$stage/bin/${ours[$key]##*/}")
      # Libraries built with autotools are installed with their symbols, the toolchain's too.
      "$strip" --strip-unneeded "${queue[-1]}"
    elif [[ -v system[$key] || $key == api-ms-win-* || $key == ext-ms-* ]]; then
      # API sets are contracts the loader resolves, not files.
      continue
    else
      missing+=("$name, imported by ${file#"$stage"/}: in neither $prefix/bin, the toolchain nor Windows")
    fi
  done <<<"$imports"
done
if ((${#missing[@]})); then
  echo "windows_runtime.sh: imports that would fail to load on a user's PC:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi

find "$stage" -type f -printf '%s\n' |
  awk -v stage="$stage" '{ n++; s += $1 } END { printf "staged %d files, %.1f MB, in %s\n", n, s / 1048576, stage }'
