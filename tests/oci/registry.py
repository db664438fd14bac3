#!/usr/bin/env python3
"""registry.py ARCHIVE DAEMONSET CACHE: pushes ARCHIVE with dist/push-image to
a real registry (Debian's docker-registry, on a free port of 127.0.0.1, started
and stopped here), then pulls the DaemonSet's own image reference from it for
each platform of the image and checks that the binary in that platform's layer
is built for it. The registry's binary comes from its Debian package,
unpacked into CACHE (apt-get download): no service is installed or started
on this machine. Exits 77 (skipped) with the reason where it cannot run."""
import gzip
import io
import json
import os
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.request

from read import ELF_MACHINES, arches, elfMachine, image

here = os.path.dirname(os.path.abspath(__file__))
push = os.path.join(here, "..", "..", "dist", "push-image")
archive, daemonset, cache = sys.argv[1:4]


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


def registryBinary():
    """Returns the path of docker-registry, unpacking its package into `cache` once."""
    found = shutil.which("docker-registry")
    if found:
        return found
    binary = os.path.join(cache, "usr", "bin", "docker-registry")
    if not os.path.exists(binary):
        os.makedirs(cache, exist_ok=True)
        got = subprocess.run(["apt-get", "download", "docker-registry"], cwd=cache, capture_output=True, text=True)
        debs = [f for f in os.listdir(cache) if f.endswith(".deb")]
        if got.returncode != 0 or not debs:
            skip(f"no docker-registry, and apt-get download docker-registry failed: {got.stderr.strip()}")
        subprocess.run(["dpkg-deb", "-x", os.path.join(cache, debs[0]), cache], check=True)
    return binary


def freePort():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def toolMachine(layerPath):
    """Returns the ELF machine of /usr/sbin/cgpropagate in a gzip'd layer."""
    with tarfile.open(fileobj=io.BytesIO(gzip.open(layerPath).read()), mode="r:") as t:
        return elfMachine(t.extractfile("usr/sbin/cgpropagate").read())


if not shutil.which("skopeo"):
    skip("no skopeo (apt-get install skopeo)")
if not os.path.exists(archive):
    skip("no image (the oci-image target needs umoci)")
registry = registryBinary()
named = image(daemonset)
problems = []
with tempfile.TemporaryDirectory() as work:
    port = freePort()
    with open(f"{work}/config.yml", "w") as f:
        f.write(f"version: 0.1\nlog:\n  level: error\nstorage:\n  filesystem:\n    rootdirectory: {work}/data\n"
                f"http:\n  addr: 127.0.0.1:{port}\n")
    server = subprocess.Popen([registry, "serve", f"{work}/config.yml"], stdout=subprocess.DEVNULL,
                              stderr=open(f"{work}/registry.log", "w"))
    try:
        for _ in range(100):
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}/v2/", timeout=1)
                break
            except OSError:
                time.sleep(0.1)
        else:
            sys.exit(f"the registry did not answer: {open(f'{work}/registry.log').read()}")
        repository = f"127.0.0.1:{port}/cgpropagate"
        pushed = subprocess.run([push, archive, repository, "--dest-tls-verify=false"],
                                capture_output=True, text=True)
        if pushed.returncode != 0:
            sys.exit(f"push-image failed: {pushed.stderr}")
        reference = pushed.stdout.strip()
        print(f"pushed: {reference}")
        if reference.split("@")[1] != named.split("@")[1]:
            problems.append(f"push-image printed {reference}, the DaemonSet names {named}")
        # Exactly what a node pulls: the DaemonSet's digest, from this registry.
        pulled = f"{repository}@{named.split('@')[1]}"
        for arch in arches(daemonset):
            into = f"{work}/{arch}"
            got = subprocess.run(["skopeo", "copy", "--quiet", "--src-tls-verify=false", "--override-os", "linux",
                                  "--override-arch", arch, f"docker://{pulled}", f"dir:{into}"],
                                 capture_output=True, text=True)
            if got.returncode != 0:
                problems.append(f"an {arch} node cannot pull {pulled}: {got.stderr.strip()}")
                continue
            manifest = json.load(open(f"{into}/manifest.json"))
            machine = toolMachine(f"{into}/{manifest['layers'][0]['digest'].split(':')[1]}")
            if machine != ELF_MACHINES[arch]:
                problems.append(f"an {arch} node pulls a binary of ELF machine {machine}")
            else:
                print(f"{arch}: pulled by the DaemonSet's digest, its binary built for {arch}")
    finally:
        server.terminate()
        server.wait()
for p in problems:
    print(f"FAIL: {p}")
sys.exit(1 if problems else 0)
