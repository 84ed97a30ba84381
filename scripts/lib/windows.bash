# Shared by scripts/setup-windows, scripts/build-windows and scripts/test-windows (sourced after
# deps.bash): where the Windows cache lives, its pins, and how a Windows program is run in Wine.

windows_pins_file="$deps_repo_root/cmake/WindowsDependencies.cmake"
windows_toolchain="$deps_repo_root/cmake/MingwToolchain.cmake"
windows_cache="$CLIPWISE_CACHE/windows"
windows_prefix="$windows_cache/prefix"
windows_qt_prefix="$windows_prefix/qt6"
export CLIPWISE_WINDOWS_ROOTS="$windows_prefix"

# windows_pin NAME: a pin of the Windows build.
windows_pin() {
  deps_pins_file=$windows_pins_file pin "$1"
}

# The MinGW runtime libraries a program built with the posix-thread compiler needs beside it.
windows_runtime_dlls() {
  local gcc_dir
  gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
  printf '%s\n' "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" \
    /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll
}

# The CMake prefixes of the cross-built parts, for CMAKE_PREFIX_PATH.
windows_prefix_path() {
  local IFS=';'
  local parts=("$windows_qt_prefix" "$windows_prefix/googletest" "$windows_prefix/openssl"
               "$windows_prefix/libarchive" "$windows_prefix/zlib" "$windows_prefix/curl"
               "$windows_prefix/simdjson" "$windows_prefix/nlohmann-json")
  printf '%s\n' "${parts[*]}"
}

# use_wine_prefix FOLDER: runs Wine in a prefix of its own (made on first use), without its
# desktop integration and without a dialog when something crashes, and with no debug channels
# but errors.
use_wine_prefix() {
  export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wine wineboot --init >/dev/null 2>&1
    wineserver --wait
  fi
}
