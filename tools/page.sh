#!/usr/bin/env bash
# The page's npm steps, shared by tools/setup.sh and the build.
#   tools/page.sh deps    install the packages pinned by ui/package-lock.json when they changed
#   tools/page.sh build   the same, then build the page into ui/dist unless ui/dist was built from
#                         exactly the present sources (every build folder asks for the page)
set -euo pipefail
ui="$(cd "$(dirname "$0")/.." && pwd)/ui"

deps() {
  local stamp="$ui/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$ui/package-lock.json" "$stamp"; then
    (cd "$ui" && npm ci --no-audit --no-fund)
    cp "$ui/package-lock.json" "$stamp"
  fi
}

# A digest of everything the page's build reads or checks, with the packages' lock file for the
# packages themselves.
sources_digest() {
  (cd "$ui" && find src tests index.html package.json package-lock.json vite.config.ts \
    tsconfig.json -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum)
}

build() {
  # Kept beside the packages, not in ui/dist: everything there is embedded into the program.
  local stamp="$ui/node_modules/.dist-stamp" digest
  deps
  digest=$(sources_digest)
  if [ -f "$ui/dist/index.html" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$digest" ]; then
    return
  fi
  rm -f "$stamp"
  (cd "$ui" && npm run build --silent)
  echo "$digest" >"$stamp"
}

case "${1:-}" in
  deps) deps ;;
  build) build ;;
  *) echo "usage: tools/page.sh deps|build" >&2; exit 2 ;;
esac
