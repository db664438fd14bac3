// Renders the kustomize base and every overlay with kubectl, and checks
// each: its DaemonSet as daemonset-checks.mjs does, and what the overlay is
// for. The base must render the very DaemonSet of kubectl apply -f.
//   node kustomize.mjs KUBECTL KUSTOMIZE-DIR DAEMONSET.yaml ALERTS.yaml CLUSTER.md
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { isDeepStrictEqual } from "node:util";
import { parse, parseAllDocuments } from "yaml";
import { Namespace } from "kubernetes-models/v1/Namespace";
import { DaemonSet } from "kubernetes-models/apps/v1/DaemonSet";
import { validate as validateDaemonSet } from "./node_modules/kubernetes-models/_schemas/IoK8sApiAppsV1DaemonSet.mjs";
import { daemonSetFailures, unknownFields } from "./daemonset-checks.mjs";

const [kubectl, dir, plainFile, alertsFile, clusterDoc] = process.argv.slice(2);
const plain = parse(readFileSync(plainFile, "utf8"));
const failures = [];
const expect = (ok, what) => {
  if (!ok) failures.push(what);
};

// Renders DIR/PATH, or PATH itself where `absolute`.
const render = (path, absolute = false) => {
  const out = execFileSync(kubectl, ["kustomize", absolute ? path : `${dir}/${path}`],
    { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  return parseAllDocuments(out).map((d) => d.toJS());
};
const daemonSetOf = (docs) => docs.find((d) => d.kind === "DaemonSet") ?? {};
const keepOf = (ds) => ds.spec?.template?.spec?.containers?.[0] ?? {};
const digestOf = (image) => (image ?? "").split("@")[1];

// What each overlay must show beside a valid DaemonSet.
const overlays = {
  mirror: (docs, ds) => {
    expect(keepOf(ds).image === `mirror.example.org/cgpropagate@${digestOf(keepOf(plain).image)}`,
      `mirror: the mirror's image by the build's digest (${keepOf(ds).image})`);
  },
  namespace: (docs, ds) => {
    const ns = docs.find((d) => d.kind === "Namespace");
    try {
      new Namespace(ns).validate();
    } catch (err) {
      failures.push(`namespace: its Namespace is not valid: ${err.message}`);
    }
    expect(ds.metadata?.namespace === "node-agents" && ns?.metadata?.name === "node-agents",
      "namespace: the DaemonSet in node-agents, which it makes");
    expect(ns?.metadata?.labels?.["pod-security.kubernetes.io/enforce"] === "privileged",
      "namespace: which admits the Pod Security level privileged");
  },
  "opt-in": (docs, ds) => {
    expect(ds.spec?.template?.spec?.nodeSelector?.["cgpropagate.example.org/cgroup-v2-systemd"] === "true",
      "opt-in: only nodes labelled cgpropagate.example.org/cgroup-v2-systemd=true");
  },
  settings: (docs, ds) => {
    expect(isDeepStrictEqual(keepOf(ds).args, ["--safety=600", "--state=/run/cgpropagate-keep", "--log-format=json"]),
      "settings: --safety and the JSON log, the state kept");
    expect(ds.spec?.updateStrategy?.rollingUpdate?.maxUnavailable === "10%", "settings: maxUnavailable");
    expect(keepOf(ds).resources?.limits?.memory === "64Mi", "settings: the memory limit");
  },
  metrics: (docs, ds) => {
    const keep = keepOf(ds);
    expect(keep.args?.includes("--metrics=/textfile"), "metrics: the keeper writes into /textfile");
    const mount = (keep.volumeMounts ?? []).find((m) => m.mountPath === "/textfile");
    const volume = (ds.spec?.template?.spec?.volumes ?? []).find((v) => v.name === mount?.name);
    expect(volume?.hostPath?.path?.startsWith("/"), "metrics: /textfile is a folder of the node (a hostPath)");
    expect(!(keep.ports ?? []).length, "metrics: no port: the keeper opens no listener");
    const rule = docs.find((d) => d.kind === "PrometheusRule");
    expect(rule?.apiVersion === "monitoring.coreos.com/v1" &&
      isDeepStrictEqual(rule?.spec?.groups, parse(readFileSync(alertsFile, "utf8")).groups),
      "metrics: a PrometheusRule with the groups of dist/alerts.yaml");
  },
};

const base = render("base");
expect(isDeepStrictEqual(daemonSetOf(base), plain), "base: renders the DaemonSet of kubectl apply -f, field for field");
const present = readdirSync(`${dir}/overlays`).sort();
expect(isDeepStrictEqual(present, Object.keys(overlays).sort()), `every overlay is checked (${present.join(", ")})`);
for (const name of present) {
  let docs;
  try {
    docs = render(`overlays/${name}`);
  } catch (err) {
    failures.push(`${name}: kubectl kustomize fails: ${err.stderr ?? err.message}`);
    continue;
  }
  const ds = daemonSetOf(docs);
  for (const f of daemonSetFailures(ds)) failures.push(`${name}: ${f}`);
  overlays[name]?.(docs, ds);
  console.log(`rendered ${name}: ${docs.map((d) => d.kind).join(", ")}`);
}

// docs/cluster.md's kustomization that labels the PrometheusRule, over the
// metrics overlay, as an operator writes it.
const labelling = readFileSync(clusterDoc, "utf8").match(/```yaml\n(resources: \[[^\]]*overlays\/metrics\][^`]*)```/)?.[1];
expect(labelling !== undefined, "docs/cluster.md gives a kustomization that labels the PrometheusRule");
if (labelling !== undefined) {
  // Beside the base: kustomize takes no absolute path to a resource.
  const own = mkdtempSync(`${dir}/docs-`);
  try {
    writeFileSync(`${own}/kustomization.yaml`, labelling.replace(/resources: \[[^\]]*\]/, "resources: [../overlays/metrics]"));
    const docs = render(own, true);
    const rule = docs.find((d) => d.kind === "PrometheusRule");
    expect(rule?.metadata?.labels?.release === "kube-prometheus-stack", "the docs' kustomization labels the PrometheusRule");
    expect(isDeepStrictEqual(daemonSetOf(docs), daemonSetOf(render("overlays/metrics"))), "  and changes nothing else of the DaemonSet");
  } finally {
    rmSync(own, { recursive: true });
  }
}

// docs/cluster.md's node-problem-detector kustomization, over a DaemonSet
// shaped as that project ships it, with the docs' plugin config: valid, and
// every path the plugin names is one its container mounts from where the
// init container copies the keeper and where the keeper writes its state.
const cluster = readFileSync(clusterDoc, "utf8");
const npdKustomization = cluster.match(/```yaml\n(resources: \[node-problem-detector\.yaml\][^`]*)```/)?.[1];
const pluginConfig = cluster.match(/```json\n(\{\n {2}"plugin": "custom"[^`]*)```/)?.[1];
expect(npdKustomization !== undefined && pluginConfig !== undefined,
  "docs/cluster.md gives node-problem-detector's kustomization and plugin config");
if (npdKustomization !== undefined && pluginConfig !== undefined) {
  const own = mkdtempSync(`${dir}/npd-`);
  try {
    const [repository, digest] = keepOf(daemonSetOf(base)).image.split("@");
    writeFileSync(`${own}/kustomization.yaml`, npdKustomization.replace("REPOSITORY", repository).replace("DIGEST", digest));
    writeFileSync(`${own}/cgpropagate.json`, pluginConfig);
    writeFileSync(`${own}/node-problem-detector.yaml`, `apiVersion: apps/v1
kind: DaemonSet
metadata: {name: node-problem-detector, namespace: kube-system}
spec:
  selector: {matchLabels: {app: node-problem-detector}}
  template:
    metadata: {labels: {app: node-problem-detector}}
    spec:
      containers:
        - name: node-problem-detector
          image: registry.k8s.io/node-problem-detector/node-problem-detector:v0.8.20
          command: [/node-problem-detector, --logtostderr, --config.custom-plugin-monitor=/config/cgpropagate/cgpropagate.json]
          securityContext: {privileged: true}
`);
    const docs = render(own, true);
    const ds = daemonSetOf(docs);
    try {
      new DaemonSet(ds).validate();
    } catch (err) {
      failures.push(`node-problem-detector: the API schema rejects it: ${err.message}`);
    }
    const unknown = unknownFields(validateDaemonSet, ds);
    expect(unknown.length === 0, `node-problem-detector: the API schema has no field ${unknown.join(", ")}`);
    const pod = ds.spec?.template?.spec ?? {};
    const init = pod.initContainers?.[0] ?? {};
    const npd = (pod.containers ?? []).find((c) => c.name === "node-problem-detector") ?? {};
    const volume = (name) => (pod.volumes ?? []).find((v) => v.name === name) ?? {};
    // The container's mount that holds `path`, and its volume.
    const mountOf = (c, path) => (c.volumeMounts ?? []).find((m) => path.startsWith(`${m.mountPath}/`));
    expect(init.image === keepOf(daemonSetOf(base)).image, "node-problem-detector: the init container is the keeper's image, by digest");
    const copyTo = (init.command ?? []).find((a) => a.startsWith("--copy-to="))?.slice(10) ?? "";
    const config = JSON.parse(pluginConfig);
    const rule = config.rules?.[0] ?? {};
    const probeMount = mountOf(npd, rule.path ?? "");
    expect(init.command?.[0] === "/usr/sbin/cgpropagate-keep" && probeMount !== undefined && rule.path === `${probeMount.mountPath}/cgpropagate-keep` &&
      (init.volumeMounts ?? []).some((m) => m.mountPath === copyTo && m.name === probeMount.name) &&
      volume(probeMount.name).emptyDir !== undefined,
      "node-problem-detector: the plugin's path is the copy the init container makes in a folder they share");
    const stateDir = (rule.args ?? []).find((a) => a.startsWith("--state="))?.slice(8) ?? "";
    const stateMount = mountOf(npd, `${stateDir}/state`);
    const keeperState = (daemonSetOf(base).spec?.template?.spec?.volumes ?? []).find((v) => v.name === "state");
    expect(rule.args?.[0] === "--check" && stateMount?.readOnly === true &&
      volume(stateMount.name).hostPath?.path === keeperState?.hostPath?.path,
      "node-problem-detector: the plugin runs --check on the keeper's state, the node's folder the keeper writes, read-only");
    const configMount = mountOf(npd, "/config/cgpropagate/cgpropagate.json");
    const map = docs.find((d) => d.kind === "ConfigMap" && d.metadata?.name === volume(configMount?.name).configMap?.name);
    expect(map?.metadata?.namespace === ds.metadata?.namespace && isDeepStrictEqual(JSON.parse(map?.data?.["cgpropagate.json"] ?? "null"), config),
      "node-problem-detector: its config mounted where its --config.custom-plugin-monitor names it");
    expect((config.pluginConfig?.max_output_length ?? 0) >= 80, "node-problem-detector: its output keeps the count and the controllers");
  } catch (err) {
    failures.push(`node-problem-detector: kubectl kustomize fails: ${err.stderr ?? err.message}`);
  } finally {
    rmSync(own, { recursive: true });
  }
}

if (failures.length > 0) {
  for (const f of failures) console.log(`FAIL: ${f}`);
  process.exit(1);
}
console.log(`the base and ${present.length} overlays render valid DaemonSets, each doing what it is for`);
