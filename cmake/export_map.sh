#!/bin/sh
# export_map.sh MAP OBJECT...
# Writes the linker version script of libvellum when its objects are
# compiled with protected visibility (the build with tests, pgm/CMakeLists.txt):
# the shared library exports the global names the objects define with
# default visibility (those marked PGMIO_EXPORT, and what the standard
# library's headers mark so) and keeps every other name inside, as the
# objects' hidden visibility does in a build without tests.
set -eu
map=$1
shift
# The target's object list also names its precompiled header (.gch) when
# it has one: only the objects are read.
for object; do
    shift
    case $object in
        *.o) set -- "$@" "$object" ;;
    esac
done
{
    echo "{"
    echo "  global:"
    readelf -sW "$@" | awk '
        NF >= 8 && ($5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE") && $6 == "DEFAULT" && $7 != "UND" {
            print "    \"" $8 "\";"
        }' | sort -u
    echo "  local:"
    echo "    *;"
    echo "};"
} >"$map.tmp"
mv "$map.tmp" "$map"
