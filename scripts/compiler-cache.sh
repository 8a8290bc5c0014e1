# shellcheck shell=bash
# Sourced by the scripts whose builds compile the same files with the same
# flags, one after another in one clone as CI runs them: the release build of
# scripts/test.sh, the files of the portable build that hold no kernel
# (scripts/test-portable.sh), and both builds of scripts/package.sh. They share
# one ccache cache, so each such file is compiled once for all of them.
# Sets compiler_cache, the configure option that puts ccache before the
# compiler; the caller installs ccache (scripts/deps.sh ccache).
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build-ccache}
# Paths inside the clone are hashed relative to the build's directory, so
# build/ and build-portable/, a level below the clone each, share entries.
export CCACHE_BASEDIR=$PWD
# The test programs include GoogleTest's precompiled header, which ccache
# caches only when told not to check the header's macros against the code's
# and that no __TIME__ or __DATE__ needs a fresh compile (the code has none).
export CCACHE_SLOPPINESS=pch_defines,time_macros
# A miss is hashed from the compiler's own list of the headers it read (-MD),
# not from a second run of the preprocessor: scripts/test.sh's build, all
# misses, took 12% longer than with the bare compiler that way, and 4% this
# way (side by side, quiet); the portable build hits a little less often.
export CCACHE_DEPEND=1
# shellcheck disable=SC2034 # read by the scripts that source this
compiler_cache=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
