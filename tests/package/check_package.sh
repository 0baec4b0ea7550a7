#!/usr/bin/env bash
# Builds the Debian package from a build folder with CPack and checks what it holds: the program,
# the one-time setup's resources where the program looks for them (<prefix>/share/tirva/linux
# beside <prefix>/bin/tirva), the icons in the hicolor theme, the application menu's entry, and
# Debian's changelog and copyright file; its dependencies, the tray library among them (start-up
# ends without it); and that lintian finds no error in it.
# The package is unpacked into a throwaway root to compare the files with the source tree.
#
# Usage: check_package.sh <source dir> <build dir>
# Exit status: 0 passed, 1 failed, 77 skipped (no setup resources in the source tree).
set -euo pipefail
source_dir=$(cd "${1:?usage: check_package.sh <source dir> <build dir>}" && pwd)
build_dir=$(cd "${2:?usage: check_package.sh <source dir> <build dir>}" && pwd)

if [ ! -f "$source_dir/linux/setup-input.sh" ]; then
  echo "package check skipped: the source tree has no linux/setup-input.sh yet"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tirva-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $1"
  failures=$((failures + 1))
}

if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack could not build the package"
  exit 1
fi
deb=$(find "$work/out" -maxdepth 1 -name 'tirva_*.deb')
[ -n "$deb" ] || { fail "cpack made no tirva_*.deb"; exit 1; }
echo "built $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tirva ] || fail "package name is \"$(field Package)\""
[ "$(field Version)" = 0.1.0 ] || fail "version is \"$(field Version)\""
depends=$(field Depends)
for library in libc6 libgtk-3-0 libwebkit2gtk-4.1-0; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
# The tray library is loaded at run time, so the library scan cannot find it: it is named, as one
# of the alternatives of a single dependency.
tray='libayatana-appindicator3-1 | libappindicator3-1'
tr ',' '\n' <<<"$depends" | sed -e 's/ *([^)]*)//g' -e 's/^ *//' -e 's/ *$//' | grep -qxF "$tray" ||
  fail "Depends lacks \"$tray\": $depends"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] ||
  fail "the maintainer has no address: \"$(field Maintainer)\""

# Mode and path of every file in the package.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $6}' | sort >"$work/files"
cat >"$work/expected" <<'LIST'
-rw-r--r-- ./usr/share/applications/tirva.desktop
-rw-r--r-- ./usr/share/doc/tirva/changelog.gz
-rw-r--r-- ./usr/share/doc/tirva/copyright
-rw-r--r-- ./usr/share/icons/hicolor/128x128/apps/tirva.png
-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/tirva.png
-rw-r--r-- ./usr/share/icons/hicolor/32x32/apps/tirva.png
-rw-r--r-- ./usr/share/tirva/linux/70-tirva-input.rules
-rwxr-xr-x ./usr/bin/tirva
-rwxr-xr-x ./usr/libexec/tirva-app
-rwxr-xr-x ./usr/share/tirva/linux/setup-input.sh
LIST
sort -o "$work/expected" "$work/expected"
if ! diff -u "$work/expected" "$work/files"; then
  fail "the package's files differ from the list above (- expected, + found)"
else
  echo "checked: the package holds exactly:"
  sed 's/^/  /' "$work/files"
fi

dpkg-deb -x "$deb" "$work/root"
same() {  # same <file in the package> <file in the source tree>
  cmp -s "$work/root/$1" "$source_dir/$2" || fail "/$1 is not $2"
}
same usr/share/tirva/linux/setup-input.sh linux/setup-input.sh
same usr/share/tirva/linux/70-tirva-input.rules linux/70-tirva-input.rules
same usr/share/icons/hicolor/32x32/apps/tirva.png icons/32x32.png
same usr/share/icons/hicolor/128x128/apps/tirva.png icons/128x128.png
same usr/share/icons/hicolor/256x256/apps/tirva.png icons/128x128@2x.png
same usr/share/applications/tirva.desktop packaging/tirva.desktop
same usr/share/doc/tirva/copyright packaging/copyright
if [ -f "$work/root/usr/share/doc/tirva/changelog.gz" ]; then
  gzip -dc "$work/root/usr/share/doc/tirva/changelog.gz" >"$work/changelog" ||
    fail "/usr/share/doc/tirva/changelog.gz is not gzip"
  cmp -s "$work/changelog" "$source_dir/packaging/changelog" ||
    fail "/usr/share/doc/tirva/changelog.gz does not hold packaging/changelog"
  # The latest entry is this version's, or the changelog was forgotten at a release.
  latest=$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1) || latest="unreadable: $latest"
  [ "$latest" = "$(field Version)" ] ||
    fail "the changelog's latest entry is $latest, the package $(field Version)"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/root/usr/share/applications/tirva.desktop" ||
    fail "the desktop entry does not validate"
fi
grep -qx 'Exec=tirva' "$work/root/usr/share/applications/tirva.desktop" ||
  fail "the desktop entry does not start tirva"
# The programs are stripped for the package but still programs of this machine.
for program in usr/bin/tirva usr/libexec/tirva-app; do
  file_header=$(head -c 4 "$work/root/$program" | od -An -c | tr -d ' ')
  [ "$file_header" = '177ELF' ] || fail "/$program is not a program"
done

# Debian's own checks of a binary package: every error fails, warnings are shown.
if command -v lintian >/dev/null; then
  lintian_status=0
  lintian --fail-on error "$deb" >"$work/lintian" 2>&1 || lintian_status=$?
  echo "lintian says:"
  grep -v '^running with root privileges' "$work/lintian" | sed 's/^/  /'
  if grep -q '^E: ' "$work/lintian" || [ "$lintian_status" -ne 0 ]; then
    fail "lintian finds errors in the package (status $lintian_status)"
  fi
else
  fail "lintian is not installed (tools/setup.sh installs it)"
fi

if [ "$failures" -ne 0 ]; then
  echo "package check: $failures failure(s)"
  exit 1
fi
echo "package check: passed"
