"""What the image tests read from the build's artifacts: the DaemonSet's
image reference and the architectures it selects, and a binary's ELF
machine."""
import sys

ELF_MACHINES = {"amd64": 62, "arm64": 183}  # e_machine: EM_X86_64, EM_AARCH64


def podTemplate(daemonset):
    """Returns the pod settings of the DaemonSet in the file `daemonset`."""
    import yaml  # python3-yaml, which only the DaemonSet's readers need

    return yaml.safe_load(open(daemonset))["spec"]["template"]["spec"]


def image(daemonset):
    """Returns the reference of the tool's image that the DaemonSet names."""
    return podTemplate(daemonset)["containers"][0]["image"]


def arches(daemonset):
    """Returns the architectures that the DaemonSet's node affinity selects."""
    affinity = podTemplate(daemonset)["affinity"]["nodeAffinity"]
    terms = affinity["requiredDuringSchedulingIgnoredDuringExecution"]["nodeSelectorTerms"]
    return [v for t in terms for e in t["matchExpressions"] if e["key"] == "kubernetes.io/arch" for v in e["values"]]


def elfMachine(binary):
    """Returns the ELF machine of the bytes `binary`, or None if it is no ELF file."""
    return int.from_bytes(binary[18:20], "little") if binary[:4] == b"\x7fELF" else None


if __name__ == "__main__":
    # read.py arches DAEMONSET: the architectures, comma-separated, for shell scripts.
    print(",".join(arches(sys.argv[2])))
