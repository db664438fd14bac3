// The schema check refuses a field the API does not know, wherever it is,
// and takes the keys of a map (labels, resources) as they are.
//   node unknown.mjs DAEMONSET.yaml
import { readFileSync } from "node:fs";
import { parse } from "yaml";
import { daemonSetFailures } from "./daemonset-checks.mjs";

const text = readFileSync(process.argv[2], "utf8");
let failed = false;
const check = (ok, what) => {
  console.log(`${ok ? "ok" : "FAIL"}: ${what}`);
  failed ||= !ok;
};
const cases = [
  ["the container", (d) => { d.spec.template.spec.containers[0].terminationMesagePolicy = "File"; },
    "spec.template.spec.containers.0.terminationMesagePolicy"],
  ["the pod", (d) => { d.spec.template.spec.hostPid = true; }, "spec.template.spec.hostPid"],
  ["a probe", (d) => { d.spec.template.spec.containers[0].readinessProbe.periodSecond = 5; },
    "spec.template.spec.containers.0.readinessProbe.periodSecond"],
  ["the top", (d) => { d.stauts = {}; }, "stauts"],
];
for (const [where, spoil, path] of cases) {
  const doc = parse(text);
  spoil(doc);
  const failures = daemonSetFailures(doc).join("; ");
  check(failures.includes(`the API schema has no field ${path}`), `a misspelt field in ${where} is refused: ${failures}`);
}
const doc = parse(text);
doc.metadata.labels = { ...doc.metadata.labels, "example.org/any-key": "x" };
doc.spec.template.spec.containers[0].resources.limits["example.org/device"] = "1";
check(daemonSetFailures(doc).length === 0, `any key of a map is taken: ${daemonSetFailures(doc).join("; ")}`);
process.exit(failed ? 1 : 0);
