#!/usr/bin/env python3
"""npd-from-docs.py DOC OUT: node-problem-detector's plugin and its
DaemonSet fragment as docs/cluster.md gives them, as shell assignments for
kube-report: the init container's command and mounts, the plugin's
command, timeout and max_output_length, and node-problem-detector's
container's mounts, each volume a guest folder (emptyDir, configMap) or
the node's own (hostPath)."""
import json
import re
import shlex
import sys

import yaml

doc = open(sys.argv[1], encoding="utf-8").read()
blocks = re.findall(r"```(\w+)\n(.*?)```", doc, re.S)
plugin = next(json.loads(text) for kind, text in blocks if kind == "json" and '"plugin": "custom"' in text)
kustomization = next(yaml.safe_load(text) for kind, text in blocks
                     if kind == "yaml" and text.startswith("resources: [node-problem-detector.yaml]"))
patch = yaml.safe_load(kustomization["patches"][0]["patch"])["spec"]["template"]["spec"]
volumes = {v["name"]: v for v in patch["volumes"]}


def source(name):
    v = volumes[name]
    if "hostPath" in v:
        return v["hostPath"]["path"]
    return "/tmp/npd-" + name  # an emptyDir or the configMap: a folder of the guest


def mounts(container):
    return " ".join("-v " + shlex.quote(f"{source(m['name'])}:{m['mountPath']}" + (":ro" if m.get("readOnly") else ""))
                    for m in container["volumeMounts"])


init = patch["initContainers"][0]
npd = next(c for c in patch["containers"] if c["name"] == "node-problem-detector")
rule = plugin["rules"][0]
seconds = lambda t: int(t.rstrip("s"))  # noqa: E731
out = {
    "npdCopy": " ".join(shlex.quote(w) for w in init["command"]),
    "npdCopyMounts": mounts(init),
    "npdMounts": mounts(npd),
    "npdCommand": " ".join(shlex.quote(w) for w in [rule["path"], *rule["args"]]),
    "npdTimeout": str(min(seconds(rule["timeout"]), seconds(plugin["pluginConfig"]["timeout"]))),
    "npdMaxOutput": str(plugin["pluginConfig"]["max_output_length"]),
    "npdFolders": " ".join(sorted(source(n) for n in volumes if "hostPath" not in volumes[n])),
}
with open(sys.argv[2], "w", encoding="utf-8") as f:
    for k, v in out.items():
        f.write(f"{k}={shlex.quote(v)}\n")
