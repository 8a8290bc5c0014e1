# Sourced by the scripts that run apt-get: waits for other apt and dpkg runs.
# Needs bash, and $sudo set to "sudo" or empty.
# Another apt or dpkg run (an unattended upgrade, a second script) holds its
# locks for a while; wait for it instead of failing at once. apt-get install
# waits through DPkg::Lock::Timeout, but silently, and apt-get update does not
# wait for the package lists' lock at all (apt 2.6), so the locks are watched
# here too. The holder is read from /proc/locks, which needs no extra tool.
lock_seconds=900
apt_lock_wait=(-o "DPkg::Lock::Timeout=$lock_seconds")
locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock)

# Prints "PID LOCKFILE" for the first of the locks that a process holds.
lock_holder() {
  local lock inode
  for lock in "${locks[@]}"; do
    inode=$(stat -c %i "$lock" 2>/dev/null) || continue
    awk -v inode="$inode" -v lock="$lock" \
      '$2 != "->" { n = split($6, id, ":"); if (id[n] == inode) { print $5, lock; found = 1; exit } }
       END { exit !found }' /proc/locks && return 0
  done
  return 1
}

wait_for_locks() {
  local deadline=$((SECONDS + lock_seconds)) holder said=
  while holder=$(lock_holder); do
    if [ -z "$said" ]; then
      echo "waiting for $(ps -o comm= -p "${holder%% *}" 2>/dev/null || echo "process") (pid ${holder%% *})" \
        "to release ${holder#* } (up to $((lock_seconds / 60)) min)" >&2
      said=1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "gave up waiting for ${holder#* }" >&2
      exit 1
    fi
    sleep 2
  done
  [ -z "$said" ] || echo "lock released, going on" >&2
}

# A run that takes the lists' lock between the wait and the update makes the
# update fail at once: wait again and retry it once.
apt_update() {
  wait_for_locks
  $sudo apt-get "${apt_lock_wait[@]}" update -qq ||
    { wait_for_locks && $sudo apt-get "${apt_lock_wait[@]}" update -qq; }
}
