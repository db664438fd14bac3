// The checks of a DaemonSet of this tool, its own form or an overlay's:
// against the Kubernetes API schema (kubernetes-models validates with the
// API's OpenAPI definitions), and for what this tool's rollout needs of it.
import { DaemonSet } from "kubernetes-models/apps/v1/DaemonSet";
// The schema's own validator, which reads every field the schema knows.
import { validate as validateDaemonSet } from "./node_modules/kubernetes-models/_schemas/IoK8sApiAppsV1DaemonSet.mjs";

// Returns the fields of `doc` that `validate` never reads: fields the
// schema does not know, which the API server would drop or, under strict
// field validation, refuse. The validator reads each field its schema
// names, and every key of a map; an object's other keys are unknown.
export function unknownFields(validate, doc) {
  const seen = new WeakMap(); // each object read: its proxy, its path, the keys read
  const wrap = (value, path) => {
    if (value === null || typeof value !== "object") return value;
    if (!seen.has(value)) {
      const read = new Set();
      const proxy = new Proxy(value, {
        get(target, key, receiver) {
          const got = Reflect.get(target, key, receiver);
          if (typeof key !== "string") return got;
          read.add(key);
          return Object.hasOwn(target, key) ? wrap(got, `${path}.${key}`) : got;
        },
      });
      seen.set(value, { proxy, path, read });
    }
    return seen.get(value).proxy;
  };
  const objects = [];
  const collect = (value, path) => {
    if (value === null || typeof value !== "object") return;
    objects.push(value);
    for (const [k, v] of Object.entries(value)) collect(v, `${path}.${k}`);
  };
  collect(doc, "");
  validate(wrap(doc, ""));
  const unknown = [];
  for (const o of objects) {
    const s = seen.get(o);
    if (!s || Array.isArray(o)) continue;
    for (const k of Object.keys(o)) if (!s.read.has(k)) unknown.push(`${s.path}.${k}`.slice(1));
  }
  return unknown;
}

// Returns what `doc` fails, each as words.
export function daemonSetFailures(doc) {
  const failures = [];
  const expect = (ok, what) => {
    if (!ok) failures.push(what);
  };
  try {
    new DaemonSet(doc).validate();
  } catch (err) {
    failures.push(`the API schema rejects it: ${err.message}`);
  }
  const unknown = unknownFields(validateDaemonSet, doc);
  if (unknown.length > 0) failures.push(`the API schema has no field ${unknown.join(", ")}`);
  const pod = doc.spec?.template?.spec ?? {};
  const containers = pod.containers ?? [];
  const keep = containers[0] ?? {};
  const mounts = keep.volumeMounts ?? [];
  const cgroup = (pod.volumes ?? []).find((v) => v.hostPath?.path === "/sys/fs/cgroup");
  expect((pod.initContainers ?? []).length === 0, "no init container: the keeper makes the first mend, past any refusal");
  expect(containers.length === 1, "one container keeps the pod");
  expect(/@sha256:[0-9a-f]{64}$/.test(keep.image ?? ""), "its image is named by digest");
  expect(JSON.stringify(keep.command) === '["/usr/sbin/cgpropagate-keep"]' && /^--safety=[1-9][0-9]*$/.test(keep.args?.[0]) &&
    keep.args[1] === "--state=/run/cgpropagate-keep" &&
    keep.args.slice(2).every((a) => /^--(metrics=\/.+|log-format=(text|json))$/.test(a)),
    "it keeps the line, a safety look minutes apart, its state where its probes read it, with its other options only");
  const state = (pod.volumes ?? []).find((v) => v.name === mounts.find((m) => m.mountPath === "/run/cgpropagate-keep")?.name);
  expect(state?.hostPath?.path === "/run/cgpropagate-keep" && state.hostPath.type === "DirectoryOrCreate",
    "its state is in the node's /run/cgpropagate-keep, where node-problem-detector reads it, made where missing");
  expect(JSON.stringify(keep.livenessProbe?.exec?.command) === '["/usr/sbin/cgpropagate-keep","--alive"]',
    "it is restarted once it stops looking (cgpropagate-keep --alive)");
  const sc = keep.securityContext ?? {};
  expect(sc.privileged !== true, "it is not privileged");
  expect(sc.allowPrivilegeEscalation === false, "it cannot gain privileges");
  expect(sc.runAsUser === 0, "it runs as root, who owns the cgroup files");
  expect(JSON.stringify(sc.capabilities?.drop) === '["ALL"]' && JSON.stringify(sc.capabilities?.add) === '["SYS_NICE"]',
    "it drops every capability but CAP_SYS_NICE, which enabling cpuset over running processes needs");
  expect(sc.seccompProfile?.type === "RuntimeDefault", "it runs under the runtime's default seccomp profile");
  expect(sc.seLinuxOptions?.type === "spc_t", "SELinux lets it write cgroupfs (spc_t)");
  expect(keep.terminationMessagePolicy === "FallbackToLogsOnError", "its last lines show in kubectl describe");
  const probe = keep.readinessProbe ?? {};
  expect(JSON.stringify(probe.exec?.command) === '["/usr/sbin/cgpropagate-keep","--check"]',
    "it is ready only while every level holds the line, from its state (cgpropagate-keep --check)");
  expect((probe.periodSeconds ?? 10) * (probe.failureThreshold ?? 3) >= 20, "a mend under way never makes it unready");
  expect((doc.spec?.minReadySeconds ?? 0) >= 10, "a new pod counts as available once it has stayed ready a while");
  expect(sc.readOnlyRootFilesystem === true, "its root file system is read-only");
  expect(cgroup !== undefined && mounts.some((m) => m.name === cgroup.name && m.mountPath === "/sys/fs/cgroup"),
    "the node's /sys/fs/cgroup is mounted at /sys/fs/cgroup");
  expect(keep.resources?.requests?.memory && keep.resources?.limits?.memory, "memory is requested and limited");
  expect(keep.resources?.requests?.cpu && keep.resources?.limits?.cpu, "CPU is requested and limited");
  expect((pod.tolerations ?? []).some((t) => t.operator === "Exists" && !t.key && !t.effect), "it tolerates every taint");
  expect(pod.priorityClassName === "system-node-critical", "its priority is system-node-critical");
  expect(pod.nodeSelector?.["kubernetes.io/os"] === "linux", "it selects Linux nodes");
  expect(pod.automountServiceAccountToken === false, "no service account token is mounted");
  expect(pod.securityContext?.seccompProfile?.type === "RuntimeDefault",
    "the whole pod runs under the runtime's default seccomp profile");
  expect(/^[1-9][0-9]?%$/.test(doc.spec?.updateStrategy?.rollingUpdate?.maxUnavailable ?? ""),
    "a rollout takes a share of the nodes at a time, not one");
  const terms = pod.affinity?.nodeAffinity?.requiredDuringSchedulingIgnoredDuringExecution?.nodeSelectorTerms ?? [];
  const arches = terms.flatMap((t) => (t.matchExpressions ?? []).filter((e) => e.key === "kubernetes.io/arch"));
  expect(terms.length > 0 && arches.length === terms.length && arches.every((e) => e.operator === "In" && e.values?.length > 0),
    "every node it selects is of an architecture the image has");
  const leftOut = (key, value) => terms.every((t) => (t.matchExpressions ?? []).some((e) =>
    e.key === key && e.operator === "NotIn" && (e.values ?? []).includes(value)));
  expect(leftOut("type", "virtual-kubelet") && leftOut("eks.amazonaws.com/compute-type", "fargate"),
    "it leaves out virtual-kubelet and serverless nodes, which have no cgroups of their own");
  return failures;
}
