#!/usr/bin/env python3
"""layers.py ARCHIVE [ARCH,...]: checks an OCI image archive the way registries and
scanners read it: one image index with a manifest for each ARCH, every
layer a whole tar archive (GNU tar and Python's
tarfile read it to its end-of-archive blocks), each manifest's two binaries built
for the architecture its config names, and the image's name and
org.opencontainers.image annotations where they look; index.json, the index
and every manifest with its mediaType."""
import gzip
import io
import json
import subprocess
import sys
import tarfile
import tempfile

from read import ELF_MACHINES, elfMachine

problems = []
archive = sys.argv[1]
with tempfile.TemporaryDirectory() as work:
    subprocess.run(["tar", "-xf", archive, "-C", work], check=True)
    blob = lambda digest: f"{work}/blobs/sha256/{digest.split(':')[1]}"
    layout = json.load(open(f"{work}/index.json"))
    if layout.get("mediaType") != "application/vnd.oci.image.index.v1+json":
        problems.append("index.json has no mediaType")
    top = layout["manifests"]
    if len(top) != 1 or top[0]["mediaType"] != "application/vnd.oci.image.index.v1+json":
        problems.append("the layout does not hold one image index")
    name = top[0].get("annotations", {}).get("org.opencontainers.image.ref.name", "")
    if not name.startswith("cgpropagate:"):
        problems.append(f"the image is named {name!r}, not cgpropagate:VERSION")
    index = json.load(open(blob(top[0]["digest"])))
    if index.get("mediaType") != "application/vnd.oci.image.index.v1+json":
        problems.append("the image index has no mediaType")
    for key in ("title", "version", "revision", "licenses", "created"):
        if f"org.opencontainers.image.{key}" not in index.get("annotations", {}):
            problems.append(f"the index has no org.opencontainers.image.{key}")
    platforms = sorted(m.get("platform", {}).get("architecture", "") for m in index["manifests"])
    wanted = sorted(sys.argv[2].split(",")) if len(sys.argv) > 2 else platforms
    if platforms != wanted:
        problems.append(f"the index holds {platforms}, not {wanted}")
    for m in index["manifests"]:
        manifest = json.load(open(blob(m["digest"])))
        if manifest.get("mediaType") != "application/vnd.oci.image.manifest.v1+json":
            problems.append("a manifest has no mediaType")
        if "org.opencontainers.image.version" not in manifest.get("annotations", {}):
            problems.append("the manifest has no org.opencontainers.image annotations")
        if m.get("platform", {}).get("os") != "linux":
            problems.append("a manifest's platform is not linux")
        arch = json.load(open(blob(manifest["config"]["digest"])))["architecture"]
        if arch != m["platform"]["architecture"]:
            problems.append(f"the {m['platform']['architecture']} manifest's config says {arch}")
        for layer in manifest["layers"]:
            raw = gzip.open(blob(layer["digest"])).read()
            gnu = subprocess.run(["tar", "-t"], input=raw, capture_output=True)
            if gnu.returncode != 0 or gnu.stderr:
                problems.append(f"GNU tar cannot read the layer to its end: {gnu.stderr.decode().strip()}")
            if len(raw) % 512 or raw[-1024:] != bytes(1024):
                problems.append("the layer does not end in the two zero blocks of a whole tar archive")
            try:
                with tarfile.open(fileobj=io.BytesIO(raw), mode="r:") as t:
                    members = {m.name: t.extractfile(m).read() if m.isfile() else None for m in t}
            except (tarfile.TarError, EOFError) as e:
                problems.append(f"Python's tarfile cannot read the layer: {e}")
                continue
            files = sorted(n for n, data in members.items() if data is not None)
            if files != ["usr/sbin/cgpropagate", "usr/sbin/cgpropagate-keep"]:
                problems.append(f"the layer holds {files}, not the two binaries alone")
                continue
            for name in files:
                machine = elfMachine(members[name])
                if machine != ELF_MACHINES.get(arch):
                    problems.append(f"the {arch} manifest's {name} has ELF machine {machine}")
for p in problems:
    print(p)
print(f"{archive}: {'every layer whole, each binary of its architecture, named and annotated' if not problems else 'NOT as registries read it'}")
sys.exit(1 if problems else 0)
