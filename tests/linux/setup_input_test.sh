#!/bin/bash
# Runs linux/setup-input.sh against a throwaway root: stand-ins for the system commands it calls
# come first on PATH, keep their state (accounts, groups) inside that root and record every call.
# Usage: setup_input_test.sh <folder holding setup-input.sh and 70-tirva-input.rules>
set -euo pipefail

source_dir=$(cd -- "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
failures=0

check() {  # check <description> <command...>
  local what=$1
  shift
  if ! "$@"; then
    printf 'FAILED: %s\n' "$what" >&2
    failures=$((failures + 1))
  fi
}

# The stand-ins. Each records its arguments, one call per line, every argument %q-quoted.
bin=$work/bin
mkdir -p "$bin"
for name in modprobe udevadm groupadd usermod; do
  cat >"$bin/$name" <<'STANDIN'
#!/bin/bash
name=$(basename "$0")
{ printf '%s' "$name"; printf ' %q' "$@"; printf '\n'; } >>"$TIRVA_TEST_CALLS"
case $name in
  modprobe) exit "${TIRVA_TEST_MODPROBE_STATUS:-0}" ;;
  groupadd) printf 'input:x:990:\n' >>"$TIRVA_SETUP_ROOT/etc/group" ;;
  usermod)
    # usermod --append --groups input -- NAME
    user=${!#}
    tmp=$TIRVA_SETUP_ROOT/etc/group.new
    while IFS= read -r line; do
      if [[ $line == input:* ]]; then
        if [[ $line == *: ]]; then line+=$user; else line+=",$user"; fi
      fi
      printf '%s\n' "$line"
    done <"$TIRVA_SETUP_ROOT/etc/group" >"$tmp"
    mv -f "$tmp" "$TIRVA_SETUP_ROOT/etc/group"
    ;;
esac
STANDIN
done
cat >"$bin/id" <<'STANDIN'
#!/bin/bash
if [ "$*" = "-u" ]; then printf '%s\n' "${TIRVA_TEST_EUID:-0}"; else exec /usr/bin/id "$@"; fi
STANDIN
cat >"$bin/getent" <<'STANDIN'
#!/bin/bash
# getent passwd UID | getent group NAME, from the throwaway root's files.
case $1 in
  passwd) file=$TIRVA_SETUP_ROOT/etc/passwd field=3 ;;
  group) file=$TIRVA_SETUP_ROOT/etc/group field=1 ;;
  *) exit 1 ;;
esac
while IFS= read -r line; do
  IFS=: read -r -a parts <<<"$line"
  if [ "${parts[$((field - 1))]}" = "$2" ]; then printf '%s\n' "$line"; exit 0; fi
done <"$file"
exit 2
STANDIN
chmod 0755 "$bin"/*
# Only these programs of the system are on PATH besides the stand-ins, so that a call the
# script should not make can never reach the real system.
tools=$work/tools
mkdir -p "$tools"
for name in basename cat chmod cmp cut dirname mkdir mktemp mv; do
  ln -s "$(command -v "$name")" "$tools/$name"
done

# new_root <user name> <with login manager: yes|no>
new_root() {
  root=$work/root
  rm -rf -- "$root"
  mkdir -p "$root/etc"
  printf 'root:x:0:0:root:/root:/bin/bash\n%s:x:1000:1000::/home/u:/bin/bash\n' "$1" >"$root/etc/passwd"
  printf 'root:x:0:\n' >"$root/etc/group"
  if [ "$2" = yes ]; then mkdir -p "$root/run/systemd/seats"; fi
  : >"$work/calls"
}

# run_setup [VAR=value...]: runs the script with the stand-ins; sets `status` and `output`.
run_setup() {
  status=0
  output=$(cd "$work" && env -i PATH="$bin:$tools" TIRVA_SETUP_ROOT="$root" \
    TIRVA_TEST_CALLS="$work/calls" "$@" /bin/bash "$source_dir/setup-input.sh" 2>&1) || status=$?
}

# Every file of the root (the stand-ins' call log is kept outside it) with its mode and content.
tree_state() { (cd "$root" && find . -type f -printf '%p %m\n' -exec sha256sum {} \; | sort); }

calls_of() { grep -c "^$1" "$work/calls" || true; }

rules=etc/udev/rules.d/70-tirva-input.rules
group_rules=etc/udev/rules.d/71-tirva-uinput-group.rules
modules=etc/modules-load.d/tirva-uinput.conf

# With a login manager: the rules for the active session, the module at boot, nothing for the
# account; a second run changes nothing.
new_root alice yes
run_setup PKEXEC_UID=1000
check "session: exit 0 ($status: $output)" [ "$status" -eq 0 ]
check "session: rules installed as shipped" cmp -s "$source_dir/70-tirva-input.rules" "$root/$rules"
check "session: rules mode 644" [ "$(stat -c %a "$root/$rules")" = 644 ]
check "session: module loaded at boot" [ "$(cat "$root/$modules")" = uinput ]
check "session: no group rule" [ ! -e "$root/$group_rules" ]
check "session: no group change" [ "$(calls_of usermod)$(calls_of groupadd)" = 00 ]
check "session: module loaded now" grep -qx 'modprobe uinput' "$work/calls"
check "session: rules reloaded" grep -qx 'udevadm control --reload-rules' "$work/calls"
check "session: keyboards re-evaluated" \
  grep -qx 'udevadm trigger --action=change --subsystem-match=input' "$work/calls"
check "session: no temporary files left" [ -z "$(find "$root" -name '*.??????')" ]
before=$(tree_state)
run_setup PKEXEC_UID=1000
check "session again: exit 0" [ "$status" -eq 0 ]
check "session again: nothing changed" [ "$(tree_state)" = "$before" ]
check "session again: nothing written" [ -z "$(grep 'wrote' <<<"$output" || true)" ]

# Without one: the group, for a user whose name would run commands if it were ever evaluated;
# run through sudo this time. The name reaches usermod as one argument, after "--".
# shellcheck disable=SC2016 # the name is meant to hold these characters unexpanded
evil='-x $(touch PWNED1);`touch PWNED2`; touch PWNED3 '"'"'" a b'
new_root "$evil" no
run_setup SUDO_UID=1000 SUDO_USER=someone-else
check "group: exit 0 ($status: $output)" [ "$status" -eq 0 ]
check "group: no command ran from the name" [ -z "$(find "$work" -name 'PWNED*')" ]
check "group: group made once" [ "$(calls_of groupadd)" = 1 ]
check "group: usermod got the name as one argument" \
  [ "$(grep '^usermod' "$work/calls")" = "usermod --append --groups input -- $(printf '%q' "$evil")" ]
check "group: user is in the group" [ "$(grep '^input:' "$root/etc/group")" = "input:x:990:$evil" ]
check "group: uinput given to the group" grep -q 'GROUP="input", MODE="0660"' "$root/$group_rules"
check "group: rules installed too" cmp -s "$source_dir/70-tirva-input.rules" "$root/$rules"
before=$(tree_state)
: >"$work/calls"
run_setup SUDO_UID=1000
check "group again: exit 0" [ "$status" -eq 0 ]
check "group again: nothing changed" [ "$(tree_state)" = "$before" ]
check "group again: no group change" [ "$(calls_of usermod)$(calls_of groupadd)" = 00 ]

# Refusals and failures: nothing is installed, and the status is never 126 or 127, which pkexec
# keeps for a refused authorisation.
while IFS='|' read -r what expected vars; do
  new_root alice yes
  # shellcheck disable=SC2086 # the table's variables are separate words
  run_setup $vars
  check "$what: status $expected (got $status: $output)" [ "$status" -eq "$expected" ]
  check "$what: nothing installed" [ ! -e "$root/$rules" ]
done <<'TABLE'
no desktop user|2|
administrator's own account|2|PKEXEC_UID=0
user id that is not a number|2|PKEXEC_UID=1000;id
unknown user id|2|PKEXEC_UID=4242
not the administrator|2|PKEXEC_UID=1000 TIRVA_TEST_EUID=1000
TABLE

new_root alice yes
run_setup PKEXEC_UID=1000 TIRVA_TEST_MODPROBE_STATUS=1
check "module fails: status 1 (got $status)" [ "$status" -eq 1 ]
rm "$bin/modprobe"
run_setup PKEXEC_UID=1000
check "no modprobe at all: status 1, not 127 (got $status)" [ "$status" -eq 1 ]
rm "$bin/udevadm"
new_root alice yes
run_setup PKEXEC_UID=1000
check "no udevadm: status 1 (got $status)" [ "$status" -eq 1 ]
check "no udevadm: nothing installed" [ ! -e "$root/$rules" ]

# A copy of the script without its rules file beside it.
mkdir -p "$work/alone"
cp "$source_dir/setup-input.sh" "$work/alone/"
new_root alice yes
status=0
output=$(env -i PATH="$bin:$tools" TIRVA_SETUP_ROOT="$root" TIRVA_TEST_CALLS="$work/calls" \
  PKEXEC_UID=1000 /bin/bash "$work/alone/setup-input.sh" 2>&1) || status=$?
check "no rules file: status 1 (got $status)" [ "$status" -eq 1 ]
check "no rules file: says so" grep -q '70-tirva-input.rules is missing' <<<"$output"

if [ "$failures" -ne 0 ]; then
  printf '%d check(s) failed\n' "$failures" >&2
  exit 1
fi
echo "all checks passed"
