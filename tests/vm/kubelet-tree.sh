# Sourced by the guest's systemd-boot reports: a node tree made as the
# kubelet's systemd driver makes it, transient slices over D-Bus with its
# properties, and a container runtime's scope holding a process in each pod.
# DELEGATE names the scopes' delegated controllers (empty: not delegated).
root=/sys/fs/cgroup/kubepods.slice
DELEGATE=${DELEGATE:-}

# slice NAME [PROPERTY TYPE VALUE]...: starts a transient slice over D-Bus.
slice() {
  name=$1
  shift
  busctl call org.freedesktop.systemd1 /org/freedesktop/systemd1 org.freedesktop.systemd1.Manager \
    StartTransientUnit 'ssa(sv)a(sa(sv))' "$name" replace $(($# / 3)) "$@" 0 >/dev/null
}
# node: kubepods.slice and its QoS slices.
node() {
  slice kubepods.slice CPUWeight t 100 MemoryMax t 1610612736
  slice kubepods-burstable.slice CPUWeight t 60
  slice kubepods-besteffort.slice CPUWeight t 1
}
# pod QOS N: a pod slice and its container's scope, cri-containerd-N.scope.
pod() {
  slice "kubepods-$1-pod$2.slice" CPUWeight t 20 MemoryMax t 268435456 TasksMax t 4096 CPUQuotaPerSecUSec t 500000
  if [ -n "$DELEGATE" ]; then
    systemd-run --quiet --scope --unit="cri-containerd-$2" --slice="kubepods-$1-pod$2.slice" -p "Delegate=$DELEGATE" \
      sleep infinity &
  else
    systemd-run --quiet --scope --unit="cri-containerd-$2" --slice="kubepods-$1-pod$2.slice" sleep infinity &
  fi
  # A deadline, not a count of tries: a loaded machine's guest is slow.
  since=$(ms)
  while ! systemctl is-active --quiet "cri-containerd-$2.scope" && [ $(( $(ms) - since )) -lt 60000 ]; do sleep 0.1; done
}
# whole: every cgroup below kubepods.slice but the scopes enables all it is offered.
whole() {
  [ -z "$(find $root -name '*.scope' -prune -o -name cgroup.subtree_control -print |
          xargs grep -Lx -- "$(cat $root/cgroup.controllers)")" ]
}
# levels: every cgroup below kubepods.slice but the scopes, with what it enables.
levels() { find $root -name '*.scope' -prune -o -type d -print | while read -r d; do echo "  $d: $(cat "$d/cgroup.subtree_control")"; done; }
ms() { echo $(( $(date +%s%N) / 1000000 )); }
