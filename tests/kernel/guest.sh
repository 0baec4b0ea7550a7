#!/bin/bash
# Runs inside the qemu guest, as root, on a writable layer over this machine's files: first the
# device checks of tirva_kernel_guest, then the one-time input setup for an ordinary user, which
# must give that user exactly the access the permission probe asks for.
#
# Usage: guest.sh <guest test binary> <source dir> <build dir>
set -euo pipefail
guest_source=$1
source_dir=$2
build_dir=$3

# A copy that an ordinary user may run, wherever the build tree lies. It sits where the package
# puts the program, so that it finds the installed resources as the program does.
guest=/usr/bin/tirva-kernel-guest
install -m 0755 "$guest_source" "$guest"

echo "guest: device checks as root"
"$guest" --gtest_color=no

echo "guest: one-time setup for an ordinary user"
if [ ! -f "$source_dir/linux/setup-input.sh" ]; then
  echo "guest: NOT CHECKED: the source tree has no linux/setup-input.sh yet"
  exit 0
fi
# The installed resources, as the package lays them out.
cmake --install "$build_dir" --prefix /usr >/dev/null
script=/usr/share/tirva/linux/setup-input.sh
[ -f "$script" ] && [ -f /usr/share/tirva/linux/70-tirva-input.rules ]

useradd --create-home --user-group tester
# A new login of that user: the groups are read afresh, as the script's note asks.
as_tester() { setpriv --reuid=tester --regid=tester --init-groups --reset-env -- "$@"; }

# The device manager gives the devices their owners and modes, as on a desktop.
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=60

# A keyboard that stays while the user probes.
coproc keyboard { "$guest" keyboard; }
read -r -t 60 node <&"${keyboard[0]}"
udevadm settle --timeout=60
echo "guest: stand-in keyboard at $node: $(stat -c '%U:%G %a' "$node"); /dev/uinput: $(stat -c '%U:%G %a' /dev/uinput)"

expect_probe() {  # expect_probe <expected answer> <what>
  local answer
  answer=$(as_tester "$guest" probe KEY_RIGHTCTRL)
  if [ "$answer" != "$1" ]; then
    echo "guest: FAILED: $2: the probe as tester answered \"$answer\", expected \"$1\""
    exit 1
  fi
  echo "checked: $2: $answer"
}

offered="setup_command=sudo bash $script"
expect_probe "keyboards=0 can_type=false ready=false $offered" \
  "before the setup an ordinary user has no access, and the probe offers the installed script"
SUDO_UID=$(id -u tester) SUDO_USER=tester bash "$script"
udevadm settle --timeout=60
expect_probe "keyboards=1 can_type=true ready=true $offered" "after \"sudo bash $script\" and a new login"

exec {keyboard[1]}>&-
wait "$keyboard_PID"
echo "guest: all checks passed"
