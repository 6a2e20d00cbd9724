#!/usr/bin/env bash
# The library as an embedder meets it: installed into an empty prefix with cmake --install, then
# the header's own example built out of the tree in C11 with gcc -Wall -Werror through pkg-config,
# in C99 with -pedantic, through CMake's find_package (shared and static), and as C++ with clang++
# against the archive. Each program's output is the command line's for the same text; the shared
# library exports only orvane_ names. Then the Python module's tests, run by Debian's python3 on
# the module and the library as installed.
#
#   tests/embedding.sh BUILD_DIR ORVANE           installed from the build with cmake --install
#   tests/embedding.sh --debs DIR ORVANE          liborvane0's, liborvane-dev's and
#                                                  python3-orvane's .deb in DIR, unpacked into the
#                                                  prefix
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
if [ "$1" = --debs ]; then
  for deb in "$2"/liborvane0_*.deb "$2"/liborvane-dev_*.deb "$2"/python3-orvane_*.deb; do
    dpkg-deb -x "$deb" "$work/root"
  done
  prefix=$work/root/usr
  orvane=$3
else
  cmake --install "$1" --prefix "$prefix" >/dev/null
  orvane=$2
fi
libdir=$(dirname "$(find "$prefix" -name orvane.pc)")/..
libdir=$(cd "$libdir" && pwd)

# The example of include/orvane.h, as its comment shows it.
sed -n '/^ \*     #include <orvane.h>/,/^ \* Ownership/{/Ownership/d;s/^ \*//;s/^     //;p;}' "$source_dir/include/orvane.h" \
  >"$work/example.c"
grep -q 'orvane_run_create' "$work/example.c"
cp "$source_dir/tests/embedding/CMakeLists.txt" "$source_dir/tests/embedding/own_names.c" "$work/"
expected=$(printf '@book{k, isbn = {0201633612}}\n' | "$orvane" --bibtex)
failed=0
check() { # NAME PROGRAM...
  local name=$1 got
  shift
  got=$(LD_LIBRARY_PATH="$libdir" "$@")
  if [ "$got" = "$expected" ]; then
    echo "ok: $name"
  else
    echo "FAILED: $name wrote '$got', orvane --bibtex '$expected'"
    failed=1
  fi
}

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
gcc -std=c11 -Wall -Wextra -Werror -o "$work/c11" "$work/example.c" $(pkg-config --cflags --libs orvane)
check "C11 through pkg-config" "$work/c11"
# shellcheck disable=SC2046
gcc -std=c99 -pedantic -Wall -Werror -o "$work/c99" "$work/example.c" $(pkg-config --cflags --libs orvane)
check "C99 -pedantic" "$work/c99"
# The archive alone, with the program's own names beside it.
# shellcheck disable=SC2046
gcc -std=c11 -Wall -Werror -static-libgcc -o "$work/c11_static" "$work/example.c" "$work/own_names.c" \
  $(pkg-config --cflags orvane) "$libdir/liborvane.a" $(pkg-config --static --libs-only-l orvane | sed 's/-lorvane//')
check "C11 with the archive" "$work/c11_static"
! LD_LIBRARY_PATH="" ldd "$work/c11_static" | grep -q liborvane
cp "$work/example.c" "$work/example.cpp"
clang++ -std=c++20 -Wall -Werror -o "$work/clang" "$work/example.cpp" -I"$prefix/include" \
  "$libdir/liborvane.a" -lexpat 2>&1 | head -20
check "clang++ with the archive" "$work/clang"
cmake -S "$work" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/build" >/dev/null
check "CMake find_package, shared" "$work/build/example_shared"
check "CMake find_package, static" "$work/build/example_static"

# Exported: the interface's names and its version node, nothing else.
others=$(nm -D --defined-only "$libdir/liborvane.so.0" | awk '{print $3}' | grep -v -E '^(orvane_[a-z_0-9]+@@ORVANE_0|ORVANE_0)$' || true)
if [ -n "$others" ]; then
  echo "FAILED: liborvane.so.0 exports more than orvane_ names:"
  echo "$others" | head
  failed=1
else
  echo "ok: liborvane.so.0 exports only orvane_ names"
fi
soname=$(objdump -p "$libdir/liborvane.so.0" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = liborvane.so.0 ] || { echo "FAILED: SONAME '$soname'"; failed=1; }

# The Python module where it was installed, over the installed library; its bytecode kept out of
# the prefix.
if PYTHONPATH="$prefix/lib/python3/dist-packages" LD_LIBRARY_PATH="$libdir" PYTHONDONTWRITEBYTECODE=1 \
  ORVANE_CLI="$orvane" ORVANE_SOURCE="$source_dir" /usr/bin/python3 -m unittest discover -s "$source_dir/python/tests" \
  >"$work/python.log" 2>&1; then
  echo "ok: the Python module ($(tail -n 3 "$work/python.log" | head -n 1))"
else
  cat "$work/python.log"
  echo "FAILED: the Python module"
  failed=1
fi
exit "$failed"
