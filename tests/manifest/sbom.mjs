// Checks each artifact's bill of materials (ARTIFACT.cdx.json beside it):
// valid CycloneDX 1.6 by its schema, strictly; of this artifact (its hash),
// at this commit; naming the Debian packages whose code every static link
// takes in (the C library, libstdc++, libgcc), each with its version and a
// package URL a scanner matches; an image by its index's digest.
//   node sbom.mjs REVISION ARTIFACT...
import { createHash } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { basename } from "node:path";
import { Validation } from "@cyclonedx/cyclonedx-library";

const [revision, ...artifacts] = process.argv.slice(2);
// CycloneDX 1.6, by the version string its validator takes.
const validator = new Validation.JsonStrictValidator("1.6");
const failures = [];
for (const artifact of artifacts) {
  const name = basename(artifact);
  const expect = (ok, what) => {
    if (!ok) failures.push(`${name}: ${what}`);
  };
  if (!existsSync(`${artifact}.cdx.json`)) {
    failures.push(`${name}: no bill of materials beside it`);
    continue;
  }
  const text = readFileSync(`${artifact}.cdx.json`, "utf8");
  const errors = await validator.validate(text);
  expect(errors === null, `not valid CycloneDX 1.6: ${JSON.stringify(errors)}`);
  const bom = JSON.parse(text);
  const project = bom.metadata?.component ?? {};
  const sha = createHash("sha256").update(readFileSync(artifact)).digest("hex");
  expect(project.hashes?.[0]?.content === sha, "its hash is not the artifact's");
  expect(project.pedigree?.commits?.[0]?.uid === revision, `not of commit ${revision}`);
  const names = (bom.components ?? []).map((c) => c.name);
  for (const lib of [/^libc6-dev/, /^libstdc\+\+-\d+-dev/, /^libgcc-\d+-dev/]) {
    expect(names.some((n) => lib.test(n)), `no ${lib.source} among ${names.join(", ")}`);
  }
  for (const c of bom.components ?? []) {
    expect(/^[0-9]/.test(c.version ?? "") && c.purl === c["bom-ref"] &&
      c.purl?.startsWith(`pkg:deb/debian/${c.name}@${encodeURIComponent(c.version)}?arch=`), `${c.name}: no version or package URL`);
  }
  expect((bom.metadata?.tools?.components ?? []).some((t) => /^g\+\+-\d+/.test(t.name)), "no compiler among its tools");
  if (name.endsWith("-oci.tar")) {
    const digest = readFileSync(`${artifact}.digest`, "utf8").trim();
    expect(project.purl === `pkg:oci/cgpropagate@${encodeURIComponent(digest)}`, "the image is not named by its index's digest");
  }
  console.log(`${name}: ${(bom.components ?? []).map((c) => `${c.name} ${c.version}`).join(", ")}`);
}
if (failures.length > 0) {
  for (const f of failures) console.log(`FAIL: ${f}`);
  process.exit(1);
}
console.log(`${artifacts.length} bills of materials valid, each of its artifact at ${revision}`);
