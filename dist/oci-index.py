#!/usr/bin/env python3
"""oci-index.py LAYOUT NAME VERSION ANNOTATION=VALUE...: gathers the images of
the OCI layout LAYOUT (one tag an architecture, as oci-image makes them) into
one image index with each manifest's platform, names it NAME:VERSION (the
reference name that podman load and skopeo take), puts the annotations on it
where registries and scanners look, and prints its digest. Every manifest,
the index and index.json carry their mediaType, which umoci leaves out."""
import hashlib
import json
import os
import sys

MANIFEST = "application/vnd.oci.image.manifest.v1+json"
INDEX = "application/vnd.oci.image.index.v1+json"
layout, name, version, *pairs = sys.argv[1:]
annotations = dict(p.split("=", 1) for p in pairs)
dump = lambda doc: json.dumps(doc, sort_keys=True, separators=(",", ":")).encode()
path = lambda digest: f"{layout}/blobs/{digest.replace(':', '/')}"


def store(doc):
    """Writes `doc` as a blob and returns its descriptor's digest and size."""
    data = dump(doc)
    digest = "sha256:" + hashlib.sha256(data).hexdigest()
    with open(path(digest), "wb") as f:
        f.write(data)
    return {"digest": digest, "size": len(data)}


top = json.load(open(f"{layout}/index.json"))
manifests = []
for m in sorted(top["manifests"], key=lambda m: m["annotations"]["org.opencontainers.image.ref.name"]):
    manifest = json.load(open(path(m["digest"])))
    config = json.load(open(path(manifest["config"]["digest"])))
    # A new blob under a new digest: the old one would be left unreferenced.
    os.remove(path(m["digest"]))
    manifests.append({"mediaType": MANIFEST, **store({"mediaType": MANIFEST, **manifest}),
                      "platform": {"architecture": config["architecture"], "os": config["os"]}})
index = store({"schemaVersion": 2, "mediaType": INDEX, "manifests": manifests, "annotations": annotations})
top = {"schemaVersion": 2, "mediaType": INDEX,
       "manifests": [{"mediaType": INDEX, **index,
                      "annotations": {**annotations, "org.opencontainers.image.ref.name": f"{name}:{version}"}}]}
with open(f"{layout}/index.json", "wb") as f:
    f.write(dump(top))
print(index["digest"])
