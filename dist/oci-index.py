#!/usr/bin/env python3
"""oci-index.py LAYOUT NAME VERSION ANNOTATION=VALUE...: names the image of
the OCI layout LAYOUT NAME:VERSION (the reference name that podman load and
skopeo take), and puts the annotations on its index, where registries and
scanners look, as on its manifest."""
import json
import sys

layout, name, version, *pairs = sys.argv[1:]
annotations = dict(p.split("=", 1) for p in pairs)
path = f"{layout}/index.json"
index = json.load(open(path))
for m in index["manifests"]:
    m.setdefault("annotations", {})["org.opencontainers.image.ref.name"] = f"{name}:{version}"
index["annotations"] = annotations
with open(path, "w") as f:
    json.dump(index, f, sort_keys=True, separators=(",", ":"))
