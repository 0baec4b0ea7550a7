#!/bin/bash
# One-time input access for Tirva, run as the administrator on behalf of the desktop user who
# asked for it: through pkexec (Tirva's own setup button) or as "sudo bash setup-input.sh" from
# the installed folder. Afterwards that user may read the keyboards' event devices and open
# /dev/uinput for writing.
#
# Where a login manager hands out device access per session (systemd-logind or elogind), the
# rules file beside this script tags those devices for the user of the active local session
# only; nothing is granted to the account itself. Elsewhere the user joins the "input" group,
# which the event devices usually belong to, /dev/uinput is given to that group, and the access
# starts at the next login.
#
# Running it again changes nothing. Exit status: 0 done; 1 something failed; 2 not run as the
# administrator on behalf of a desktop user. Never 126 or 127: pkexec reports a refused
# authorisation with those.
#
# TIRVA_SETUP_ROOT names the system root to change ("/" when unset); the tests point it at a
# throwaway tree. pkexec and sudo do not pass the caller's environment on, so an ordinary user
# cannot set it.
set -euo pipefail
umask 022

# bash itself answers 126 or 127 for a command that cannot run; keep those for pkexec.
keep_pkexec_codes() {
  local status=$?
  if [ "$status" -eq 126 ] || [ "$status" -eq 127 ]; then exit 1; fi
}
trap keep_pkexec_codes EXIT

say() { printf 'Tirva setup: %s\n' "$1"; }
fail() {
  printf 'Tirva setup: %s\n' "$1" >&2
  exit "${2:-1}"
}

root=${TIRVA_SETUP_ROOT:-}
root=${root%/}
rules_name=70-tirva-input.rules
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
rules_source=$here/$rules_name
rules_target=$root/etc/udev/rules.d/$rules_name
group_rules_target=$root/etc/udev/rules.d/71-tirva-uinput-group.rules
module_target=$root/etc/modules-load.d/tirva-uinput.conf

[ "$(id -u)" = 0 ] || fail "run this as the administrator: sudo bash $0" 2

# The desktop user on whose behalf this runs: pkexec and sudo name them by user id.
uid=${PKEXEC_UID:-${SUDO_UID:-}}
[ -n "$uid" ] || fail "run this through pkexec or sudo from your own desktop account" 2
[[ $uid =~ ^[0-9]+$ ]] || fail "the user id given by pkexec or sudo is not a number" 2
[ "$uid" != 0 ] || fail "run this from your own desktop account, not from the administrator's" 2
entry=$(getent passwd "$uid") || fail "no account has the user id $uid" 2
user=${entry%%:*}
[ -n "$user" ] || fail "the account with the user id $uid has no name" 2

[ -f "$rules_source" ] || fail "$rules_name is missing beside this script"
command -v udevadm >/dev/null || fail "udevadm is not installed"

# Writes `content` and a line feed to `target` (mode 0644) unless it holds exactly that already.
# The new file is renamed into place, so the target is never half written.
put_file() {
  local target=$1 content=$2 temporary
  if [ -f "$target" ] && cmp -s -- "$target" <(printf '%s\n' "$content"); then
    return 0
  fi
  mkdir -p -- "$(dirname -- "$target")"
  temporary=$(mktemp -- "$target.XXXXXX")
  printf '%s\n' "$content" >"$temporary"
  chmod 0644 -- "$temporary"
  mv -f -- "$temporary" "$target"
  say "wrote $target"
}

put_file "$rules_target" "$(cat -- "$rules_source")"
put_file "$module_target" "uinput"

if [ -d "$root/run/systemd/seats" ]; then
  mode=session
else
  # No login manager hands out access per session: fall back to the group.
  mode=group
  getent group input >/dev/null || groupadd --system input || fail "could not create the group input"
  put_file "$group_rules_target" 'SUBSYSTEM=="misc", KERNEL=="uinput", GROUP="input", MODE="0660"'
  members=$(getent group input | cut -d: -f4)
  case ",$members," in
    *",$user,"*) ;;
    *) usermod --append --groups input -- "$user" || fail "could not add $user to the group input" ;;
  esac
fi

modprobe uinput || fail "could not load the uinput module"

# Apply the rules to the devices present now. Without a running udev daemon (a container, a
# system being installed) they apply at the next start.
if udevadm control --reload-rules &&
  udevadm trigger --action=change --subsystem-match=input &&
  udevadm trigger --action=change --subsystem-match=misc --sysname-match=uinput; then
  udevadm settle --timeout=10 || true
else
  say "the device rules take effect after the next restart"
fi

if [ "$mode" = session ]; then
  say "done: the keyboards and /dev/uinput are open to the user of the active desktop session"
else
  say "done: $user is in the group input; log out and back in for the access to start"
fi
