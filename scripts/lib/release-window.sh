# The window built for use, shared by scripts/run and scripts/screenshot. Sourced from the
# project's root, not run.
# shellcheck shell=bash

# build_release_window: installs what the build needs, builds the release preset (the program
# and its client library), creates the sample database for drive d: beside the bridge where
# the build has one, and sets `bin` to the absolute bin folder of the build.
build_release_window() {
  scripts/setup
  cmake --preset release >/dev/null
  cmake --build --preset release
  bin=$PWD/build/release/bin
  if [[ -x scripts/make-sample-database && -e $bin/gds32.dll ]]; then
    scripts/make-sample-database "$bin"
  fi
}
