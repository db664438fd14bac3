#!/usr/bin/env python3
"""pod-from-daemonset.py DAEMONSET.yaml POD.yaml: writes the Pod that the
DaemonSet's template makes on a node, for podman kube play: the template's
pod settings, whole, with restartPolicy OnFailure (podman would restart a
keeper that SIGTERM ended otherwise). Needs python3-yaml."""
import sys

import yaml

daemonset = yaml.safe_load(open(sys.argv[1]))
template = daemonset["spec"]["template"]
pod = {"apiVersion": "v1", "kind": "Pod",
       "metadata": {"name": daemonset["metadata"]["name"], "labels": template["metadata"].get("labels", {})},
       "spec": {**template["spec"], "restartPolicy": "OnFailure"}}
yaml.safe_dump(pod, open(sys.argv[2], "w"), sort_keys=False)
