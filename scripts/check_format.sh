#!/usr/bin/env bash
# Fails when a product file differs from .clang-format, naming each difference
# (clang-format --dry-run --Werror). Product files: the sources of the deliverables, not
# tests, benchmarks or fuzz targets. Usage: scripts/check_format.sh [clang-format]
set -euo pipefail
cd "$(dirname "$0")/.."
format=${1:-clang-format}
mapfile -t files < <(git ls-files -- include common scanner_lib printer_wrap printer_protocol \
  virtual_device button_control operator_app tools sane_backend service document_checks examples |
  grep -E '\.(c|cc|cpp|h|hpp)$')
"$format" --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} product files follow .clang-format"
