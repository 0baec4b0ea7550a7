#!/usr/bin/env bash
# The page's npm steps, shared by tools/setup.sh and the build.
#   tools/page.sh deps    install the packages pinned by ui/package-lock.json when they changed
#   tools/page.sh build   the same, then build the page into ui/dist
set -euo pipefail
ui="$(cd "$(dirname "$0")/.." && pwd)/ui"

deps() {
  local stamp="$ui/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$ui/package-lock.json" "$stamp"; then
    (cd "$ui" && npm ci --no-audit --no-fund)
    cp "$ui/package-lock.json" "$stamp"
  fi
}

case "${1:-}" in
  deps) deps ;;
  build) deps; (cd "$ui" && npm run build --silent) ;;
  *) echo "usage: tools/page.sh deps|build" >&2; exit 2 ;;
esac
