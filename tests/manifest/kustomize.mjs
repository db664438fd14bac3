// Renders the kustomize base and every overlay with kubectl, and checks
// each: its DaemonSet as daemonset-checks.mjs does, and what the overlay is
// for. The base must render the very DaemonSet of kubectl apply -f.
//   node kustomize.mjs KUBECTL KUSTOMIZE-DIR DAEMONSET.yaml ALERTS.yaml CLUSTER.md
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { isDeepStrictEqual } from "node:util";
import { parse, parseAllDocuments } from "yaml";
import { Namespace } from "kubernetes-models/v1/Namespace";
import { daemonSetFailures } from "./daemonset-checks.mjs";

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

if (failures.length > 0) {
  for (const f of failures) console.log(`FAIL: ${f}`);
  process.exit(1);
}
console.log(`the base and ${present.length} overlays render valid DaemonSets, each doing what it is for`);
