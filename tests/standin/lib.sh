# Shared part of the stand-in live-system programs; each program sources it.
#
# STANDIN_DIR names the control directory, shared with the test:
#   record          one line per call: the program name and every argument,
#                   separated by tabs (standard input is never recorded)
#   fail            glob patterns, one a line, matched against the call's
#                   words joined by blanks ("zfs create -o mountpoint=/ x");
#                   a matching call prints a message and exits 1 before acting
#   print/<name>    printed on standard output by every call of <name>
#   state/          what the stand-ins remember of the live system: pools/
#                   (imported pools), datasets, mounts (one mount point a line)
# STANDIN_ROOT (optional) is put in front of live-system paths such as
# /sys/module, so tests can use a fake tree instead of the real one.

standin_name=${0##*/}
: "${STANDIN_DIR:?STANDIN_DIR is not set}"
standin_state=$STANDIN_DIR/state
standin_root=${STANDIN_ROOT:-}
mkdir -p "$standin_state/pools"

standin_begin() {
  standin_line=$standin_name
  standin_record=$standin_name
  for standin_word in "$@"; do
    standin_line="$standin_line $standin_word"
    standin_record="$standin_record	$standin_word"
  done
  printf '%s\n' "$standin_record" >>"$STANDIN_DIR/record"
  standin_failing=
  if [ -f "$STANDIN_DIR/fail" ]; then
    while IFS= read -r standin_pattern || [ -n "$standin_pattern" ]; do
      [ -n "$standin_pattern" ] || continue
      # The pattern is left unquoted on purpose: it is a glob.
      case $standin_line in
        $standin_pattern)
          standin_failing=yes
          break
          ;;
      esac
    done <"$STANDIN_DIR/fail"
  fi
  if [ -n "$standin_failing" ]; then
    # chpasswd reads its input before it judges it; failing unread would
    # leave the writer racing a closed pipe. This runs outside the loop,
    # whose standard input is the pattern file.
    case $standin_name:${2-} in
      chroot:*/chpasswd) cat >/dev/null ;;
    esac
    printf '%s: failing as told\n' "$standin_name" >&2
    exit 1
  fi
  if [ -f "$STANDIN_DIR/print/$standin_name" ]; then
    cat "$STANDIN_DIR/print/$standin_name"
  fi
}

# The last argument of a call.
standin_last() {
  for standin_arg in "$@"; do :; done
  printf '%s' "${standin_arg-}"
}

# Fails like a disk tool does when the device node is missing.
standin_need_device() {
  if [ ! -e "$1" ]; then
    printf '%s: cannot open %s: No such file or directory\n' "$standin_name" "$1" >&2
    exit 1
  fi
}

# Whether a mount point is listed in the stand-in's mount table.
standin_is_mounted() {
  [ -f "$standin_state/mounts" ] && grep -qxF -- "$1" "$standin_state/mounts"
}
