#!/usr/bin/env bash
# Runs one program inside a throw-away host root, for system tests and samples.
#
#   scripts/fake-host.sh ROOT [--env K=V ...] [--cwd DIR] [--tmpfs DIR[:OPTS]]
#                        -- PROGRAM ARGS...
#
# PROGRAM is a path inside ROOT. It runs chrooted in ROOT, in a private mount
# namespace, with a clean environment (PATH=/usr/sbin:/usr/bin:/sbin:/bin plus
# the --env pairs) and DIR (default /) as its working directory. Inside the
# namespace:
#   ROOT/usr       overlay: the machine's /usr below, a writable layer above
#                  kept in ROOT's parent at .<name of ROOT>.usr/upper (the
#                  caller may put files there before the run, e.g.
#                  local/bin/NAME or sbin/plesk; they show up under /usr)
#   ROOT/lib, lib64, bin, sbin   symlinks into usr (merged /usr), if missing
#   ROOT/etc       passwd, group, nsswitch.conf, ld.so.cache copied from the
#                  machine unless ROOT already has its own
#   ROOT/dev       null, zero and urandom bound to the machine's devices;
#                  anything else already there (a syslog socket) is kept
#   ROOT/tmp, ROOT/var/run   created if missing
#   ROOT/DIR       with --tmpfs (repeatable): a tmpfs that starts with a copy
#                  of DIR's files, mode and owner; OPTS are tmpfs mount options
#                  separated by commas ("size=12k", "nr_inodes=2"), and "ro"
#                  makes it read-only after the copy. For tests of a full
#                  disk, no free inodes or a read-only directory; what the
#                  program writes there is lost when it ends, but can be seen
#                  meanwhile under /proc/PID/root.
# Every mount lives in the namespace and is gone when the program ends; on
# the machine itself only ROOT and the hidden directory next to it change.
#
# The script execs its way down to PROGRAM (no fork), so the caller's pid is
# the program's pid: signals reach it and its exit status, standard output
# and standard error pass through unchanged. A failure of the set-up prints
# "fake-host: ..." on standard error and exits with status 125.
#
# Needs root, or an unprivileged user namespace (then --map-root-user is used
# and the program sees itself as root).
set -euo pipefail

die() {
  echo "fake-host: $*" >&2
  exit 125
}

usage() {
  die "usage: fake-host.sh ROOT [--env K=V ...] [--cwd DIR] [--tmpfs DIR[:OPTS] ...] -- PROGRAM ARGS..."
}

# Second stage: running inside the fresh mount namespace.
if [ "${_WH_FAKE_HOST_STAGE:-}" = inside ]; then
  root=$1 upper=$2 work=$3 cwd=$4 n_env=$5
  shift 5
  envs=("${@:1:n_env}")
  shift "$n_env"
  n_tmpfs=$1
  shift
  tmpfs_specs=("${@:1:n_tmpfs}")
  shift "$n_tmpfs"

  overlay_opts="lowerdir=/usr,upperdir=$upper,workdir=$work"
  if [ "$(id -u)" != 0 ] || [ -n "${_WH_FAKE_HOST_USERNS:-}" ]; then
    overlay_opts+=",userxattr"
  fi
  mkdir -p "$root/usr" "$root/etc" "$root/dev" "$root/tmp" "$root/var/run" ||
    die "cannot create the directories of $root"
  mount -t overlay overlay -o "$overlay_opts" "$root/usr" ||
    die "cannot mount the /usr overlay on $root/usr"
  for link in lib lib64 bin sbin; do
    if [ ! -e "$root/$link" ] && [ ! -L "$root/$link" ]; then
      ln -s "usr/$link" "$root/$link"
    fi
  done
  for file in passwd group nsswitch.conf ld.so.cache; do
    if [ ! -e "$root/etc/$file" ] && [ -e "/etc/$file" ]; then
      cp "/etc/$file" "$root/etc/$file"
    fi
  done
  # As on a real host; sanitizer runtimes read /proc/self at start and exit.
  mkdir -p "$root/proc"
  mount -t proc proc "$root/proc" 2>/dev/null ||
    mount --rbind /proc "$root/proc" ||
    die "cannot mount /proc in $root"
  for dev in null zero urandom; do
    [ -e "$root/dev/$dev" ] || : >"$root/dev/$dev"
    mount --bind "/dev/$dev" "$root/dev/$dev" || die "cannot bind /dev/$dev"
  done

  for spec in "${tmpfs_specs[@]}"; do
    dir=${spec%%:*}
    opts=
    [ "$dir" = "$spec" ] || opts=${spec#*:}
    target=$root$dir
    [ -d "$target" ] || die "--tmpfs: no directory $dir in $root"
    mount_opts=$(stat -c 'mode=%a,uid=%u,gid=%g' "$target")
    read_only=false
    for opt in ${opts//,/ }; do
      if [ "$opt" = ro ]; then read_only=true; else mount_opts+=",$opt"; fi
    done
    saved=$(mktemp -d)
    cp -a "$target/." "$saved/" || die "--tmpfs: cannot copy $dir"
    mount -t tmpfs -o "$mount_opts" tmpfs "$target" ||
      die "--tmpfs: cannot mount a tmpfs on $dir"
    cp -a "$saved/." "$target/" || die "--tmpfs: the files of $dir do not fit"
    rm -rf "$saved"
    if $read_only; then
      mount -o remount,ro "$target" || die "--tmpfs: cannot make $dir read-only"
    fi
  done

  unshare_bin=$(command -v unshare)
  exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "${envs[@]}" \
    "$unshare_bin" --root="$root" --wd="$cwd" "$@"
fi

# First stage: parse the arguments, then enter a private mount namespace.
[ $# -ge 1 ] || usage
root=$1
shift
envs=()
tmpfs_specs=()
cwd=/
while [ $# -gt 0 ]; do
  case $1 in
    --env)
      [ $# -ge 2 ] || usage
      case $2 in *=*) ;; *) die "--env wants K=V, got '$2'" ;; esac
      envs+=("$2")
      shift 2
      ;;
    --cwd)
      [ $# -ge 2 ] || usage
      cwd=$2
      shift 2
      ;;
    --tmpfs)
      [ $# -ge 2 ] || usage
      case $2 in /*) ;; *) die "--tmpfs wants an absolute DIR, got '$2'" ;; esac
      tmpfs_specs+=("$2")
      shift 2
      ;;
    --)
      shift
      break
      ;;
    *) usage ;;
  esac
done
[ $# -ge 1 ] || usage
[ -d "$root" ] || die "no such root directory: $root"
root=$(cd "$root" && pwd -P)
[ "$root" != / ] || die "refusing to use / as the fake host root"

hidden="$(dirname "$root")/.$(basename "$root").usr"
mkdir -p "$hidden/upper" "$hidden/work" || die "cannot create $hidden"

userns=()
if [ "$(id -u)" != 0 ]; then
  userns=(--map-root-user)
  export _WH_FAKE_HOST_USERNS=1
fi
export _WH_FAKE_HOST_STAGE=inside
exec unshare -m --propagation private "${userns[@]}" \
  bash "$(readlink -f "${BASH_SOURCE[0]}")" "$root" "$hidden/upper" "$hidden/work" "$cwd" \
  "${#envs[@]}" "${envs[@]}" "${#tmpfs_specs[@]}" "${tmpfs_specs[@]}" "$@"
