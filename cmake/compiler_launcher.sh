#!/bin/sh
# The compiler launcher: ccache, with the sloppiness under which it caches a
# compilation that loads a precompiled header and the precompiled header
# itself (nothing here uses __DATE__ or __TIME__, and a precompiled header's
# macros are in its bytes, which ccache hashes).
#
# A precompiled header records the absolute paths of the headers it read.
# With CCACHE_BASEDIR at the checkout, ccache would hand one made in another
# checkout to this one, and a unit loading it would read those headers again
# (redefinitions): the header is cached under its own checkout's paths.
#
#   compiler_launcher.sh <ccache> <compiler> <arguments>...
ccache=$1
shift
CCACHE_SLOPPINESS=pch_defines,time_macros
export CCACHE_SLOPPINESS
for arg do
  case $arg in
    *.gch)
      unset CCACHE_BASEDIR
      break
      ;;
  esac
done
exec "$ccache" "$@"
