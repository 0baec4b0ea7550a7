#!/usr/bin/env bash
# Builds the Debian package from a build folder with CPack and checks what it holds: the program,
# the one-time setup's resources where the program looks for them (<prefix>/share/tirva/linux
# beside <prefix>/bin/tirva), the icons in the hicolor theme and the application menu's entry.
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

# Mode and path of every file in the package.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $6}' | sort >"$work/files"
cat >"$work/expected" <<'LIST'
-rw-r--r-- ./usr/share/applications/tirva.desktop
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

if [ "$failures" -ne 0 ]; then
  echo "package check: $failures failure(s)"
  exit 1
fi
echo "package check: passed"
