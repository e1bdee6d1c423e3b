# Sourced by the test scripts. A process started with NAME=VALUE in its
# environment passes the mark on to every child (also to those that leave the
# process group or are re-parented), so what a run started is found without
# looking at process names, and nobody else's processes are ever touched.

# The process ids of the living processes that carry the mark NAME=VALUE.
marked_processes() {
    grep -lszxF "$1=$2" /proc/[0-9]*/environ 2>/dev/null \
        | sed -n 's#^/proc/\([0-9]*\)/environ$#\1#p' || true
}

# Gives the marked processes up to TENTHS tenths of a second to end, then
# lists those still alive on standard error (after WHAT) and ends them by
# process id. Returns 1 when any had to be ended.
end_marked_leftovers() {
    local name="$1" value="$2" tenths="$3" what="$4" left=""
    for _ in $(seq "$tenths"); do
        left=$(marked_processes "$name" "$value")
        [ -z "$left" ] && return 0
        sleep 0.1
    done
    echo "$what" >&2
    # shellcheck disable=SC2086
    ps -o pid=,ppid=,args= -p "$(echo $left | tr ' ' ',')" >&2 || true
    # shellcheck disable=SC2086
    kill -TERM $left 2>/dev/null || true
    sleep 1
    # shellcheck disable=SC2046
    kill -KILL $(marked_processes "$name" "$value") 2>/dev/null || true
    return 1
}
