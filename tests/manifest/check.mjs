// Checks the DaemonSet of kubectl apply -f (daemonset-checks.mjs says what).
//   node check.mjs DAEMONSET.yaml
import { readFileSync } from "node:fs";
import { parse } from "yaml";
import { daemonSetFailures } from "./daemonset-checks.mjs";

const file = process.argv[2];
const failures = daemonSetFailures(parse(readFileSync(file, "utf8")));
if (failures.length > 0) {
  for (const f of failures) console.log(`FAIL: ${f}`);
  process.exit(1);
}
console.log(`${file}: valid apps/v1 DaemonSet; a least-privilege keeper by digest, the line kept on events, every taint tolerated`);
