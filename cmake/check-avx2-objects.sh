#!/bin/sh
# Fails when an object compiled for AVX2 (a *Avx2.cpp source) defines code the linker may share with
# other objects: a weak function (an out-of-line inline function or a template instantiation, which
# an unoptimised build emits freely). The linker keeps one copy of such a function for the whole
# program, and if it keeps the AVX2 one, the baseline path runs AVX2 instructions on a CPU that may
# not have them. (Weak data, such as the exception personality's reference, holds no instructions.)
#
#   check-avx2-objects.sh OBJECT...   (objects of other sources are ignored; CTest may pass them as
#                                      one argument separated by semicolons)
set -eu
status=0
checked=0
for object in $(printf '%s\n' "$@" | tr ';' '\n'); do
    case "$object" in
        *Avx2.cpp.o) ;;
        *) continue ;;
    esac
    checked=$((checked + 1))
    shared=$(nm -C "$object" | awk '$1 == "W" || $2 == "W"')
    if [ -n "$shared" ]; then
        echo "$object defines functions it may share with baseline code:"
        echo "$shared"
        status=1
    fi
done
if [ "$checked" -eq 0 ]; then
    echo "no *Avx2.cpp object among the arguments"
    exit 1
fi
echo "$checked AVX2 object(s) checked"
exit $status
