#!/bin/sh
# Fails when a C++ file of the repository differs from the house style in .clang-format.
set -eu
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
