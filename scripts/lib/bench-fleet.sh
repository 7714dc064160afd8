# The benchmark's fleet: private Firebird servers on 127.0.0.1 and many databases on them, and
# many embedded database files, set up once for a run of scripts/bench. Sourced, not run.
# shellcheck shell=bash

# The servers the fleet's databases are spread over, and the Firebird programs and files.
fleet_servers=4
fleet_server_program=/usr/sbin/firebird
fleet_intl=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/firebird/3.0/intl
fleet_pids=()

# A TCP port on 127.0.0.1 that nothing listens on right now.
free_loopback_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_bench_fleet <folder>: starts the servers in <folder>, each with its own configuration
# root, lock folder and security database (servers side by side cannot share one), SYSDBA's
# password from DatabasePassword, and makes one new database there, template.fdb; writes
# servers.txt, one line a server: its port, a tab, its data folder. The benchmark program copies
# the template into the data folders and into embedded/ as many times as its rows need, and
# exports nothing itself. Returns 1, having said why, when a server does not start.
start_bench_fleet() {
  local folder=$1
  local started=$SECONDS server dir port i
  local ports=()
  mkdir -p "$folder/embedded"
  echo "CREATE DATABASE '$folder/template.fdb' USER 'SYSDBA' PAGE_SIZE 4096;" |
    FIREBIRD_LOCK=$folder/lock isql-fb -q -bail || return 1
  : >"$folder/servers.txt"
  for ((server = 0; server < fleet_servers; ++server)); do
    dir=$folder/server-$server
    mkdir -p "$dir/root" "$dir/lock" "$dir/data"
    ln -s "$fleet_intl" "$dir/root/intl"
    port=$(free_loopback_port)
    ports+=("$port")
    printf '%s\n' "# A benchmark server of its own: loopback only, its own port and security database." \
      "RemoteBindAddress = 127.0.0.1" "RemoteServicePort = $port" \
      "SecurityDatabase = $dir/root/security.fdb" >"$dir/root/firebird.conf"
    printf "CREATE DATABASE '%s' USER 'SYSDBA';\nCREATE USER SYSDBA PASSWORD '%s';\nCOMMIT;\n" \
      "$dir/root/security.fdb" "$DatabasePassword" |
      FIREBIRD=$dir/root FIREBIRD_LOCK=$dir/lock isql-fb -q -bail || return 1
    (cd "$dir" && FIREBIRD=$dir/root FIREBIRD_LOCK=$dir/lock exec "$fleet_server_program" \
      </dev/null >"$dir/output.txt" 2>&1) &
    fleet_pids+=($!)
    # Not a job of the script's: a server killed at the end is then not reported as one.
    disown $!
    printf '%s\t%s\n' "$port" "$dir/data" >>"$folder/servers.txt"
  done
  for ((server = 0; server < fleet_servers; ++server)); do
    for ((i = 0; i < 300; ++i)); do
      (exec 3<>"/dev/tcp/127.0.0.1/${ports[server]}") 2>/dev/null && break
      sleep 0.1
    done
    if ((i == 300)); then
      echo "bench: the fleet's server on 127.0.0.1:${ports[server]} did not listen; it said:" >&2
      cat "$folder/server-$server/output.txt" >&2
      return 1
    fi
  done
  echo "bench: the fleet's $fleet_servers servers started in $((SECONDS - started)) s"
}

# stop_bench_fleet: stops the fleet's servers (SIGTERM, then SIGKILL after 5 s: Debian's server
# sometimes hangs in its shutdown).
stop_bench_fleet() {
  local pid i
  for pid in "${fleet_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${fleet_pids[@]}"; do
    for ((i = 0; i < 50; ++i)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  fleet_pids=()
}
