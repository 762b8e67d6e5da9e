#!/bin/sh
# Compiler launcher: ccache with the settings this project needs. JUCE stamps __DATE__/__TIME__
# into a few files, so time macros are made sloppy; the base folder is the source root (the build
# tree lives inside it), so clones in other places share cache entries.
CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
CCACHE_NOHASHDIR=1
CCACHE_BASEDIR=$(CDPATH= cd -- "$(dirname -- "$0")/.." && pwd)
export CCACHE_SLOPPINESS CCACHE_NOHASHDIR CCACHE_BASEDIR
exec ccache "$@"
