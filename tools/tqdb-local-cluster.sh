# shellcheck shell=bash
# A cluster is passed by name to a nameref (local -n cl=NAME): the linter
# takes that for a string assigned to an array.
# shellcheck disable=SC2178
# The private Galera cluster of tools/tqdb-local, which sources this file:
# start DIR --nodes N, and start, stop, reset and client on a cluster's DIR.
#
# Node K runs in node-K/ with the single server's layout, so that the single
# server's functions serve a node given its directory. Run by root, the nodes
# run as the mysql account over directories it owns (the state transfer's
# rsync refuses to work as root); when that account cannot reach DIR, the
# node directories live in a directory of their own under /tmp while the
# cluster runs, and DIR/node-K links to them; stop moves them back into DIR
# and removes that directory, so that nothing of the cluster stays outside
# DIR.
#
# A cluster is an associative array, passed by its name (never "cl", the
# name the functions give it): dir, nodes, home (where the node directories
# are), and for node K its ports sqlK, groupK, istK and sstK, as
# DIR/cluster.conf keeps them.

readonly CLUSTER_NAME=tqdb-local
# Write sets are kept in a ring buffer of this size for nodes that catch up
# (IST); a node that was away longer gets a full copy (SST, rsync). A larger
# write set (a worklog of more than about 250 000 samples) goes to a file of
# its own beside the buffer.
readonly GCACHE_SIZE=64M
# A read waits at most this long for its node to apply what the cluster
# committed before it: the others apply a worklog only once it is committed,
# a day's worklog in some tens of seconds on this one machine.
readonly CAUSAL_READ_TIMEOUT=PT90S

# The Galera library and the nodes' account (empty: the caller's), looked up
# by cluster_tools.
GALERA=
NODE_USER=

cluster_tools() {
  local g
  find_tools mariadbd mariadb mariadb-admin || return
  GALERA=
  for g in /usr/lib/galera/libgalera_smm.so /usr/lib/libgalera_smm.so /usr/lib64/galera-4/libgalera_smm.so; do
    if [[ -r $g ]]; then
      GALERA=$g
      break
    fi
  done
  [[ -n $GALERA ]] || {
    err "the Galera library was not found: install galera-4 (apt-get install galera-4 rsync)"
    return 1
  }
  command -v rsync >/dev/null || { err "rsync not found: install rsync (apt-get install rsync)"; return 1; }
  NODE_USER=
  if [[ $(id -u) -eq 0 ]]; then
    id mysql >/dev/null 2>&1 || {
      err "the nodes run as the mysql account, which does not exist: install mariadb-server"
      return 1
    }
    NODE_USER=mysql
  fi
}

# CLUSTER DIR: the cluster of DIR from its cluster.conf.
cluster_read() {
  local -n cl=$1
  local dir=$2 conf=$2/cluster.conf line key k a b c d
  cl=([dir]=$dir [nodes]=0 [home]="")
  while IFS= read -r line; do
    key=${line%% *}
    case $key in
      nodes) cl[nodes]=${line#nodes } ;;
      home) cl[home]=${line#home } ;;
      node)
        read -r key k a b c d <<<"$line"
        [[ $k =~ ^[1-9]$ && "$a $b $c $d" =~ ^[0-9]+\ [0-9]+\ [0-9]+\ [0-9]+$ ]] || {
          err "$conf is damaged"
          return 1
        }
        cl["sql$k"]=$a cl["group$k"]=$b cl["ist$k"]=$c cl["sst$k"]=$d
        ;;
    esac
  done <"$conf" || return
  [[ ${cl[nodes]} =~ ^[1-9]$ && -n ${cl[home]} ]] || { err "$conf is damaged"; return 1; }
  for ((k = 1; k <= cl[nodes]; k++)); do
    [[ -n ${cl[sst$k]:-} ]] || { err "$conf lacks the ports of node $k"; return 1; }
  done
}

cluster_write_conf() {
  local -n cl=$1
  local conf=${cl[dir]}/cluster.conf k
  {
    echo "# tqdb-local cluster; node K: SQL, group communication, IST and SST ports"
    echo "nodes ${cl[nodes]}"
    echo "home ${cl[home]}"
    for ((k = 1; k <= cl[nodes]; k++)); do
      echo "node $k ${cl[sql$k]} ${cl[group$k]} ${cl[ist$k]} ${cl[sst$k]}"
    done
  } >"$conf.tmp" || { err "cannot write $conf"; return 1; }
  mv -f "$conf.tmp" "$conf" || { err "cannot write $conf"; return 1; }
}

# COUNT TCP ports nobody on this machine holds now, in any state, and outside
# the kernel's range for outgoing connections, on one line.
choose_ports() {
  local count=$1 addr lo hi p tries picked=()
  local -A taken=()
  while read -r _ addr _; do
    [[ $addr == *:* ]] && taken[$((16#${addr##*:}))]=1
  done < <(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  read -r lo hi </proc/sys/net/ipv4/ip_local_port_range || { lo=32768 hi=60999; }
  while ((${#picked[@]} < count)); do
    for ((tries = 0; tries < 10000; tries++)); do
      p=$((10000 + (RANDOM * 32768 + RANDOM) % 55000))
      if ((p < lo || p > hi)) && [[ -z ${taken[$p]:-} ]]; then
        break
      fi
    done
    ((tries < 10000)) || { err "no free TCP ports for the cluster"; return 1; }
    taken[$p]=1
    picked+=("$p")
  done
  echo "${picked[*]}"
}

# CLUSTER DIR N: makes the cluster of DIR the first time, of N nodes (four
# ports each).
cluster_create() {
  local -n cl=$1
  local dir=$2 nodes=$3 k line ports
  line=$(choose_ports $((4 * nodes))) || return
  read -ra ports <<<"$line"
  cl=([dir]=$dir [nodes]=$nodes [home]=$dir)
  for ((k = 1; k <= nodes; k++)); do
    cl["sql$k"]=${ports[4 * k - 4]} cl["group$k"]=${ports[4 * k - 3]}
    cl["ist$k"]=${ports[4 * k - 2]} cl["sst$k"]=${ports[4 * k - 1]}
  done
  cluster_write_conf "$1"
}

# Whether the nodes' account may reach PATH (every directory above it
# searchable).
node_user_reaches() {
  [[ -z $NODE_USER ]] || setpriv --reuid="$NODE_USER" --regid="$NODE_USER" --init-groups \
    test -x "$1" 2>/dev/null
}

# Where the node directories are while the cluster runs: in DIR, or, when
# the nodes' account cannot reach DIR, in a directory of their own under
# /tmp, into which those in DIR move.
place_node_dirs() {
  local -n cl=$1
  local dir=${cl[dir]} home k
  if [[ ${cl[home]} == "$dir" ]]; then
    node_user_reaches "$dir" && return 0
    cl[home]=$(mktemp -d /tmp/tqdb-cluster.XXXXXX) || { err "cannot make a directory under /tmp"; return 1; }
    chown "$NODE_USER:" "${cl[home]}" || { err "cannot give ${cl[home]} to $NODE_USER"; return 1; }
    cluster_write_conf "$1" || return
  fi
  home=${cl[home]}
  [[ -d $home ]] || { err "the node directories of $dir were in $home, which is gone"; return 1; }
  for ((k = 1; k <= cl[nodes]; k++)); do
    if [[ -d $dir/node-$k && ! -L $dir/node-$k ]]; then
      [[ ! -e $home/node-$k ]] || { err "both $dir/node-$k and $home/node-$k exist"; return 1; }
      mv -T "$dir/node-$k" "$home/node-$k" || { err "cannot move $dir/node-$k to $home"; return 1; }
    fi
  done
}

# Once no node runs, the node directories under /tmp go back into DIR and
# their directory is removed.
unplace_node_dirs() {
  local -n cl=$1
  local dir=${cl[dir]} home=${cl[home]} k node
  [[ $home != "$dir" ]] || return 0
  for ((k = 1; k <= cl[nodes]; k++)); do
    node_alive "$home/node-$k" && return 0
  done
  for ((k = 1; k <= cl[nodes]; k++)); do
    node=$home/node-$k
    [[ -d $node && ! -L $node ]] || continue
    if [[ -L $dir/node-$k ]]; then
      rm -f "$dir/node-$k" || { err "cannot remove the link $dir/node-$k"; return 1; }
    fi
    [[ ! -e $dir/node-$k ]] || { err "cannot move $node back: $dir/node-$k exists"; return 1; }
    mv -T "$node" "$dir/node-$k" || { err "cannot move $node back into $dir"; return 1; }
  done
  if [[ -e $home ]]; then
    rmdir "$home" || { err "$home still holds files after its nodes moved back into $dir"; return 1; }
  fi
  cl[home]=$dir
  cluster_write_conf "$1"
}

make_node_dirs() {
  local -n cl=$1
  local dir=${cl[dir]} home=${cl[home]} k node
  for ((k = 1; k <= cl[nodes]; k++)); do
    node=$home/node-$k
    if [[ ! -d $node ]]; then
      if ! mkdir -p "$node/data" || ! touch "$node/galera-node"; then
        err "cannot make $node"
        return 1
      fi
      if [[ -n $NODE_USER ]]; then
        chown -R "$NODE_USER:" "$node" || { err "cannot give $node to $NODE_USER"; return 1; }
      fi
    fi
    if [[ $home != "$dir" && $(readlink "$dir/node-$k" || true) != "$node" ]]; then
      ln -sfn "$node" "$dir/node-$k" || { err "cannot link $dir/node-$k"; return 1; }
    fi
  done
}

# Whether the server of node directory NODE runs. One killed a moment ago
# may stay a zombie until something reaps it: that counts as gone.
node_alive() {
  local pid stat
  if pid=$(server_pid "$1"); then
    stat=$(<"/proc/$pid/stat") 2>/dev/null || return 1
    stat=${stat##*) }
    [[ ${stat:0:1} != Z ]]
    return
  fi
  pgrep -f -- "--pid-file=$1/mysqld.pid" >/dev/null
}

# NODE VARIABLE: the global status variable of the node; empty when it does
# not answer.
node_status() {
  admin_sql "$1" -e "SHOW GLOBAL STATUS LIKE '$2'" 2>/dev/null | cut -f2 || true
}

# The view the node is in: its number, size and status ("Primary" or not),
# as one line; empty when the node does not answer.
node_view() {
  admin_sql "$1" -e "SHOW GLOBAL STATUS WHERE Variable_name IN
                ('wsrep_cluster_conf_id', 'wsrep_cluster_size', 'wsrep_cluster_status')" 2>/dev/null |
    sort | cut -f2 | tr '\n' ' ' || true
}

# Whether the node answers and is synced with the cluster (wsrep_local_state
# 4).
node_synced() {
  answers "$1" && [[ $(node_status "$1" wsrep_local_state) == 4 ]]
}

# CLUSTER K...: whether the running nodes K hold the cluster's primary
# component. A node killed a moment ago stays in the others' view until they
# give up on it (about 5 s), and a view changes its variables one by one: the
# verdict is taken from two like readings in a row, and while the running
# nodes would be no majority of their primary view, this waits for it to go
# (60 s at most). A node that does not answer yet (one still starting) is
# left to its own wait: yes.
running_primary() {
  local -n cl=$1
  shift
  local k i node view size status views last="" primary all_down
  for ((i = 0; i < 300; i++)); do
    views="" primary=0 all_down=1
    for k in "$@"; do
      node=${cl[home]}/node-$k
      answers "$node" || return 0
      read -r view size status <<<"$(node_view "$node")"
      [[ $size =~ ^[0-9]+$ ]] || return 0
      views+="$k:$view:$size:$status "
      if [[ $status == Primary ]]; then
        all_down=0
        ((2 * $# > size)) && primary=1
      fi
    done
    if [[ $views == "$last" ]]; then
      ((primary)) && return 0
      ((all_down)) && return 1
    fi
    last=$views
    sleep 0.1
  done
  return 0
}

# CLUSTER K OUT: the server's options for node K into the array named OUT.
node_flags() {
  local -n cl=$1 out_node_flags=$3
  local k=$2 members="" j
  for ((j = 1; j <= cl[nodes]; j++)); do
    members+=${members:+,}127.0.0.1:${cl[group$j]}
  done
  server_flags "$3" "${cl[home]}/node-$k" "$NODE_USER" --port="${cl[sql$k]}" --bind-address=127.0.0.1
  out_node_flags+=(
    --binlog-format=ROW --default-storage-engine=InnoDB --innodb-autoinc-lock-mode=2
    --wsrep-on=ON --wsrep-provider="$GALERA"
    --wsrep-cluster-name="$CLUSTER_NAME" --wsrep-node-name="node-$k"
    --wsrep-cluster-address="gcomm://$members"
    --wsrep-node-address="127.0.0.1:${cl[group$k]}"
    --wsrep-node-incoming-address="127.0.0.1:${cl[sql$k]}"
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:${cl[sst$k]}"
    --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:${cl[group$k]};ist.recv_addr=127.0.0.1:${cl[ist$k]};gcache.size=$GCACHE_SIZE;repl.causal_read_timeout=$CAUSAL_READ_TIMEOUT"
    # A worklog is one write set however large: no limit on its rows, and
    # the largest size Galera allows (2 GiB).
    --wsrep-max-ws-rows=0 --wsrep-max-ws-size=2147483647
  )
}

# CLUSTER K new|join: starts node K, making a new cluster or joining it.
start_node() {
  local -n cl=$1
  local k=$2 flags=()
  node_flags "$1" "$k" flags
  [[ $3 != new ]] || flags+=(--wsrep-new-cluster)
  launch_server "${cl[home]}/node-$k" "${flags[@]}"
}

# CLUSTER K: waits until node K is synced with the cluster; a first join
# copies the whole database, so this may take a while.
wait_synced() {
  local -n cl=$1
  local k=$2 node i
  node=${cl[home]}/node-$k
  for ((i = 0; i < 6000; i++)); do
    node_synced "$node" && return 0
    if ((i > 20)) && ! node_alive "$node"; then
      tail -n 20 "$node/mysqld.log" >&2 || true
      err "node $k did not start; see $node/mysqld.log"
      return 1
    fi
    sleep 0.05
  done
  err "node $k did not sync within 300 s; see $node/mysqld.log"
  return 1
}

# CLUSTER K: the position stopped node K's data reaches: the seqno of its
# grastate.dat when it was shut down cleanly, else as recovered from its
# InnoDB log.
node_position() {
  local -n cl=$1
  local k=$2 node state seqno recover_log flags=()
  node=${cl[home]}/node-$k
  state=$node/data/grastate.dat
  if [[ ! -r $state ]]; then
    echo -2
    return
  fi
  seqno=$(sed -n 's/^seqno:[[:space:]]*//p' "$state")
  if [[ $seqno == -1 || -z $seqno ]]; then
    recover_log=$node/recover.log
    rm -f "$recover_log"
    node_flags "$1" "$k" flags
    "$MARIADBD" "${flags[@]}" --log-error="$recover_log" --wsrep-recover \
      </dev/null >/dev/null 2>&1 9>&- || true
    seqno=$(sed -n 's/.*WSREP: Recovered position: .*:\(-\{0,1\}[0-9]*\)$/\1/p' "$recover_log" 2>/dev/null | tail -n 1)
  fi
  [[ $seqno =~ ^-?[0-9]+$ ]] || seqno=-1
  echo "$seqno"
}

# The node that starts a cluster none of whose nodes runs: the one the others
# left last, or else the furthest one, which is then marked as safe to start.
bootstrap_node() {
  local -n cl=$1
  local k best=0 best_seqno=-3 seqno state text
  for ((k = 1; k <= cl[nodes]; k++)); do
    state=${cl[home]}/node-$k/data/grastate.dat
    if [[ -r $state ]] && grep -q '^safe_to_bootstrap: 1' "$state"; then
      echo "$k"
      return
    fi
  done
  for ((k = 1; k <= cl[nodes]; k++)); do
    seqno=$(node_position "$1" "$k")
    if ((seqno > best_seqno)); then
      best=$k best_seqno=$seqno
    fi
  done
  ((best_seqno > -2)) || { err "no node of ${cl[dir]} has any data"; return 1; }
  state=${cl[home]}/node-$best/data/grastate.dat
  text=$(<"$state") || return
  # Written in place: the file keeps its owner.
  printf '%s\n' "${text/safe_to_bootstrap: 0/safe_to_bootstrap: 1}" >"$state" || {
    err "cannot write $state"
    return 1
  }
  echo "$best"
}

# CLUSTER PASSWORD: DIR/tqdb.ini naming every node, and each node's, naming
# it alone.
write_cluster_inis() {
  local -n cl=$1
  local password=$2 dir=${cl[dir]} k node servers=""
  for ((k = 1; k <= cl[nodes]; k++)); do
    servers+=${servers:+, }127.0.0.1:${cl[sql$k]}
  done
  write_tmp "$dir/tqdb.ini" <<EOF || {
[database]
servers = $servers
user = $DB_USER
password = $password
name = $DB_NAME
EOF
    err "cannot write the clients' tqdb.ini"
    return 1
  }
  for ((k = 1; k <= cl[nodes]; k++)); do
    node=${cl[home]}/node-$k
    socket_ini "$node" "$password" | write_tmp "$node/tqdb.ini" || {
      err "cannot write the clients' tqdb.ini"
      return 1
    }
  done
  for ((k = 1; k <= cl[nodes]; k++)); do
    node=${cl[home]}/node-$k
    mv -f "$node/tqdb.ini.tmp" "$node/tqdb.ini" || { err "cannot write tqdb.ini of node $k"; return 1; }
  done
  mv -f "$dir/tqdb.ini.tmp" "$dir/tqdb.ini" || { err "cannot write $dir/tqdb.ini"; return 1; }
}

# DIR N: starts the cluster of DIR, of N nodes (empty: as made).
cluster_start() {
  local dir=$1 want=$2 nodes home k running=() down=() fresh=0 first password
  local -A cluster=()
  cluster_tools || return
  [[ -r $SCHEMA ]] || { err "schema file missing: $SCHEMA"; return 1; }
  [[ ! -e $dir/data ]] || { err "$dir holds a single server, not a cluster"; return 1; }
  mkdir -p "$dir" || return
  exec 9>"$dir/.lock"
  flock 9 || return

  if [[ -e $dir/cluster.conf ]]; then
    cluster_read cluster "$dir" || return
  else
    cluster_create cluster "$dir" "$want" || return
  fi
  nodes=${cluster[nodes]}
  [[ -z $want || $want == "$nodes" ]] || { err "$dir holds a cluster of $nodes nodes"; return 1; }
  make_password "$dir" || return
  place_node_dirs cluster || return
  home=${cluster[home]}
  if ((${#home} + 20 > 107)); then
    err "directory path too long for the nodes' sockets: $home"
    return 1
  fi
  make_node_dirs cluster || return

  # A node whose server runs is left alone, also one still joining.
  for ((k = 1; k <= nodes; k++)); do
    if node_alive "$home/node-$k"; then running+=("$k"); else down+=("$k"); fi
  done

  # Nodes that run without a majority (the others were killed or crashed)
  # refuse every query, and one that joins them cannot sync. They hold all
  # the cluster committed until then, but a node that is down may hold more
  # (when they were cut off before it went): they are shut down, and the
  # cluster starts again as after a full crash, from its most advanced node.
  if ((${#running[@]})) && ! running_primary cluster "${running[@]}"; then
    err "node(s) ${running[*]} run without a primary component;" \
      "restarting the cluster from its most advanced node"
    for k in "${running[@]}"; do
      server_stop "$home/node-$k" || {
        err "node $k did not stop; stop it with tqdb-local stop $home/node-$k and start again"
        return 1
      }
    done
    running=() down=()
    for ((k = 1; k <= nodes; k++)); do
      down+=("$k")
    done
  fi

  for ((k = 1; k <= nodes; k++)); do
    [[ -e $home/node-$k/data/mysql ]] || ((++fresh))
  done
  ((fresh == nodes)) || fresh=0

  if ((${#running[@]} == 0)); then
    if ((fresh)); then
      install_data "$home/node-1" "$NODE_USER" || return
      first=1
    else
      first=$(bootstrap_node cluster) || return
    fi
    start_node cluster "$first" new || return
    wait_synced cluster "$first" || return
    running=("$first")
  fi

  # One at a time: a donor serves one joiner at a time anyway.
  for k in "${down[@]}"; do
    [[ " ${running[*]} " == *" $k "* ]] && continue
    start_node cluster "$k" join || return
    wait_synced cluster "$k" || return
  done
  for k in "${running[@]}"; do
    wait_synced cluster "$k" || return
  done

  # As for a single server, at every start; the other nodes receive it.
  password=$(password_of "$dir") || return
  setup_database "$home/node-1" "$password" "$dir" || return
  account_sql 127.0.0.1 "$password" | admin_sql "$home/node-1" || {
    err "could not create the clients' account for TCP"
    return 1
  }
  write_cluster_inis cluster "$password"
}

cluster_stop() {
  local dir=$1 k rc=0
  local -A cluster=()
  find_tools mariadb-admin || return
  # Not while a start runs: it may be moving the node directories.
  exec 9>"$dir/.lock"
  flock 9 || return
  cluster_read cluster "$dir" || return
  # The last node to leave is the one a later start begins with.
  for ((k = cluster[nodes]; k >= 1; k--)); do
    server_stop "${cluster[home]}/node-$k" || rc=1
  done
  ((rc)) || unplace_node_dirs cluster || return
  return "$rc"
}

# The directory of the first node of CLUSTER that is synced.
synced_node() {
  local -n cl=$1
  local k
  for ((k = 1; k <= cl[nodes]; k++)); do
    if node_synced "${cl[home]}/node-$k"; then
      echo "${cl[home]}/node-$k"
      return 0
    fi
  done
  err "no node of the cluster in ${cl[dir]} is running and synced"
  return 1
}

cluster_reset() {
  local dir=$1 node
  local -A cluster=()
  find_tools mariadb mariadb-admin || return
  cluster_read cluster "$dir" || return
  node=$(synced_node cluster) || return
  server_reset "$node"
}

# DIR ARGS...
cluster_client() {
  local dir=$1 node
  local -A cluster=()
  shift
  find_tools mariadb mariadb-admin || return
  cluster_read cluster "$dir" || return
  node=$(synced_node cluster) || return
  server_client "$node" "$@"
}
