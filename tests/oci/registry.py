#!/usr/bin/env python3
"""registry.py ARCHIVE DAEMONSET CACHE: runs the README's cluster commands
against a real registry (Debian's docker-registry, on a free port of
127.0.0.1, started and stopped here): dist/push-image pushes ARCHIVE, and the
kustomization they make is rendered with kubectl kustomize in place of
kubectl apply. Then it pulls both the DaemonSet's own image reference and the
rendered one from it for each platform of the image, and checks that the
binary in that platform's layer is built for it. The registry's binary comes from its Debian package,
unpacked into CACHE (apt-get download): no service is installed or started
on this machine. Exits 77 (skipped) with the reason where it cannot run."""
import gzip
import io
import json
import os
import re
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


def readmeCommands(work, repository):
    """Runs the commands of the README's "On a running cluster" in `work`, as
    they stand but for REPOSITORY, the option a registry without TLS needs,
    and kubectl kustomize in place of kubectl apply; `work` holds dist/ and
    build/packages/ (this build) as links. Returns the image that the
    rendered DaemonSet names (None where no kubectl renders it), the
    reference that push-image printed, and why none was rendered."""
    readme = open(os.path.join(here, "..", "..", "README.md")).read()
    section = readme[readme.index("## On a running cluster"):]
    start = section.index("```sh\n") + 6
    commands = section[start:section.index("\n```", start)]
    kubectl = subprocess.run([os.path.join(here, "..", "kubectl.sh")], capture_output=True, text=True)
    noKubectl = "" if kubectl.returncode == 0 else kubectl.stdout.strip()
    script = commands.replace("REPOSITORY", repository)
    script = re.sub(r"^(dist/push-image [^#\n]*?)\s*(#.*)?$", r"\1 --dest-tls-verify=false >pushed", script, flags=re.M)
    script = re.sub(r"^kubectl apply -k (\S+).*$", r'[ -z "$KUBECTL" ] || "$KUBECTL" kustomize \1 >rendered.yaml',
                    script, flags=re.M)
    os.makedirs(f"{work}/build")
    os.symlink(os.path.join(here, "..", "..", "dist"), f"{work}/dist")
    os.symlink(os.path.dirname(os.path.abspath(archive)), f"{work}/build/packages")
    env = dict(os.environ, KUBECTL="" if noKubectl else kubectl.stdout.strip())
    ran = subprocess.run(["bash", "-euc", script], cwd=work, env=env, capture_output=True, text=True)
    if ran.returncode != 0:
        sys.exit(f"the README's commands failed:\n{script}\n{ran.stderr}")
    rendered = image(f"{work}/rendered.yaml") if not noKubectl else None
    return rendered, open(f"{work}/pushed").read().strip(), noKubectl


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
def fetch(url, accept=None):
    request = urllib.request.Request(url, headers={"Accept": accept} if accept else {})
    with urllib.request.urlopen(request, timeout=10) as r:
        return r.read()


def attachedBill(api, digest):
    """What is wrong with the bill of materials that push-image attached to
    the index `digest`: an artifact under sha256-HEX.sbom whose subject is
    the index and whose one layer is the build's bill, byte for byte."""
    try:
        manifest = json.loads(fetch(f"{api}/manifests/sha256-{digest.split(':')[1]}.sbom",
                                    "application/vnd.oci.image.manifest.v1+json"))
        layer = manifest["layers"][0]
        bill = fetch(f"{api}/blobs/{layer['digest']}")
    except (OSError, KeyError, IndexError, ValueError) as err:
        return [f"no bill of materials attached to {digest}: {err}"]
    if manifest.get("subject", {}).get("digest") != digest or layer.get("mediaType") != "application/vnd.cyclonedx+json":
        return [f"the attached bill's subject or type is wrong: {manifest}"]
    if bill != open(f"{archive}.cdx.json", "rb").read():
        return ["the attached bill is not the build's"]
    print(f"the bill of materials attached to {digest} (sha256-....sbom, its subject the index)")
    return []


def signedPush(work, registry, digest):
    """What is wrong with a signed push, as docs/cluster.md gives it: a GPG
    key of a throwaway keyring signs what push-image pushes (index, each
    platform's manifest) into a lookaside folder; a policy that asks for
    that key's signature lets every platform be pulled by the DaemonSet's
    digest, and one that asks for another key's refuses it, as it refuses
    the unsigned image."""
    if not shutil.which("gpg"):
        return ["no gpg to sign with (apt-get install gpg)"]
    env = {**os.environ, "GNUPGHOME": f"{work}/gnupg"}
    os.mkdir(env["GNUPGHOME"], 0o700)
    keys = {}
    for who in ("signer", "other"):
        subprocess.run(["gpg", "--batch", "--quiet", "--passphrase", "", "--quick-gen-key", f"{who} <{who}@localhost>",
                        "ed25519", "sign", "never"], env=env, check=True, capture_output=True)
        listed = subprocess.run(["gpg", "--with-colons", "--list-keys", f"{who}@localhost"], env=env, check=True,
                                capture_output=True, text=True).stdout
        keys[who] = next(line.split(":")[9] for line in listed.splitlines() if line.startswith("fpr:"))
        with open(f"{work}/{who}.gpg", "wb") as f:
            f.write(subprocess.run(["gpg", "--export", keys[who]], env=env, check=True, capture_output=True).stdout)
    os.mkdir(f"{work}/registries.d")
    with open(f"{work}/registries.d/cgpropagate.yaml", "w") as f:
        f.write(f"docker:\n  {registry}:\n    lookaside: file://{work}/signatures\n"
                f"    lookaside-staging: file://{work}/signatures\n")
    repository = f"{registry}/signed"
    pushed = subprocess.run([push, archive, repository, "--dest-tls-verify=false", "--sign-by", keys["signer"],
                             "--registries.d", f"{work}/registries.d"], env=env, capture_output=True, text=True)
    if pushed.returncode != 0:
        return [f"push-image --sign-by failed: {pushed.stderr.strip()}"]
    problems = []
    for key, repo, accepted in (("signer", repository, True), ("other", repository, False),
                                ("signer", f"{registry}/cgpropagate", False)):
        policy = {"default": [{"type": "reject"}], "transports": {
            "docker": {repo: [{"type": "signedBy", "keyType": "GPGKeys", "keyPath": f"{work}/{key}.gpg"}]},
            "dir": {"": [{"type": "insecureAcceptAnything"}]}}}
        with open(f"{work}/policy.json", "w") as f:
            json.dump(policy, f)
        for arch in arches(daemonset):
            into = f"{work}/verified-{key}-{repo.split('/')[1]}-{arch}"
            got = subprocess.run(["skopeo", "copy", "--quiet", "--src-tls-verify=false", "--remove-signatures",
                                  "--policy", f"{work}/policy.json", "--registries.d", f"{work}/registries.d",
                                  "--override-os", "linux", "--override-arch", arch, f"docker://{repo}@{digest}",
                                  f"dir:{into}"], env=env, capture_output=True, text=True)
            if (got.returncode == 0) != accepted:
                problems.append(f"a policy asking for {key}'s signature {'refused' if accepted else 'took'} "
                                f"{repo}@{digest} for {arch}: {got.stderr.strip()}")
            elif accepted:
                print(f"{arch}: pulled {repo}@{digest} under a policy that asks for its signer's signature")
    if not problems:
        print("refused under a policy asking for another key, and unsigned")
    return problems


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
        rendered, reference, noKubectl = readmeCommands(work, repository)
        print(f"pushed: {reference}")
        if reference.split("@")[1] != named.split("@")[1]:
            problems.append(f"push-image printed {reference}, the DaemonSet names {named}")
        # Exactly what a node pulls: the DaemonSet's digest, from this registry.
        pulls = [f"{repository}@{named.split('@')[1]}"]
        if rendered:
            pulls.append(rendered)
            if rendered != reference:
                problems.append(f"the README's kustomization names {rendered}, pushed as {reference}")
        for pulled, arch in [(p, a) for p in pulls for a in arches(daemonset)]:
            into = f"{work}/{arch}-{pulls.index(pulled)}"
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
                print(f"{arch}: pulled {pulled}, its binary built for {arch}")
        problems += attachedBill(f"http://127.0.0.1:{port}/v2/cgpropagate", named.split("@")[1])
        problems += signedPush(work, f"127.0.0.1:{port}", named.split("@")[1])
    finally:
        server.terminate()
        server.wait()
for p in problems:
    print(f"FAIL: {p}")
if not problems and noKubectl:
    skip(f"the pushed image reaches every node, but the README's kustomization was not rendered: {noKubectl}")
sys.exit(1 if problems else 0)
