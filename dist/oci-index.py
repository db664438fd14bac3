#!/usr/bin/env python3
"""oci-index.py LAYOUT NAME VERSION ANNOTATION=VALUE...: gathers the images of
the OCI layout LAYOUT (one tag an architecture, as oci-image makes them) into
one image index with each manifest's platform, names it NAME:VERSION (the
reference name that podman load and skopeo take), puts the annotations on it
where registries and scanners look, and prints its digest."""
import hashlib
import json
import sys

layout, name, version, *pairs = sys.argv[1:]
annotations = dict(p.split("=", 1) for p in pairs)
dump = lambda doc: json.dumps(doc, sort_keys=True, separators=(",", ":")).encode()
top = json.load(open(f"{layout}/index.json"))
manifests = []
for m in sorted(top["manifests"], key=lambda m: m["annotations"]["org.opencontainers.image.ref.name"]):
    manifest = json.load(open(f"{layout}/blobs/{m['digest'].replace(':', '/')}"))
    config = json.load(open(f"{layout}/blobs/{manifest['config']['digest'].replace(':', '/')}"))
    manifests.append({"mediaType": m["mediaType"], "digest": m["digest"], "size": m["size"],
                      "platform": {"architecture": config["architecture"], "os": config["os"]}})
index = dump({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.index.v1+json",
              "manifests": manifests, "annotations": annotations})
digest = "sha256:" + hashlib.sha256(index).hexdigest()
with open(f"{layout}/blobs/sha256/{digest[7:]}", "wb") as f:
    f.write(index)
top["manifests"] = [{"mediaType": "application/vnd.oci.image.index.v1+json", "digest": digest, "size": len(index),
                     "annotations": {**annotations, "org.opencontainers.image.ref.name": f"{name}:{version}"}}]
with open(f"{layout}/index.json", "wb") as f:
    f.write(dump(top))
print(digest)
