#!/bin/sh
# Makes every name of a static archive local but the library's interface (orvane_*): its objects
# are linked into one relocatable object, in which objcopy keeps only those names global (the
# C++ runtime's template copies and type data too become the object's own). A program that links
# the archive sees only the names of include/orvane.h.
#
#   tools/localize_archive.sh ARCHIVE
set -eu
archive=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && ar x "$archive")
ld -r -o "$work/orvane.o" "$work"/*.o
objcopy --wildcard --keep-global-symbol="orvane_*" "$work/orvane.o"
rm -f "$archive"
ar rcsD "$archive" "$work/orvane.o"
