#!/usr/bin/python3
"""Prints a short, readable summary of a Triage package (Triage_*.tar.gz):
namespaces, pods, containers with and without a snapshot, and the sub-packages.

Usage: package_summary.py TRIAGE_ARCHIVE
"""

import json
import os
import re
import sys
import tarfile

RESOURCE_SUBPACKAGES = ("cluster-Info", "namespace-Info", "pod-Info")


def summarize(path):
    with tarfile.open(path, "r:gz") as tar:
        names = tar.getnames()

        def read_json(name):
            return json.load(tar.extractfile(name))

        root = read_json("diagsnap/manifest.json")
        resources = {}
        for sub in RESOURCE_SUBPACKAGES:
            name = f"diagsnap/subpackages/{sub}/diagsnap/manifest.json"
            if name in names:
                resources[sub] = [c["name"] for c in read_json(name).get("commands", [])]

    containers = sorted({n.split("/")[2] for n in names
                         if n.startswith("diagsnap/subpackages/") and len(n.split("/")) >= 3
                         and n.split("/")[2] not in RESOURCE_SUBPACKAGES})
    listed = {p["name"] for p in root.get("packages", []) if p["name"] not in RESOURCE_SUBPACKAGES}
    pods = []
    for command in resources.get("pod-Info", []):
        m = re.fullmatch(r"kubectl -n (\S+) get pod (\S+) -o yaml", command)
        if m:
            pods.append(f"{m.group(1)}/{m.group(2)}")
    namespaces = sorted({p.split("/")[0] for p in pods} | {c.split("__")[0] for c in containers})

    def show(c):
        return c.replace("__", "/")

    lines = [
        f"Triage package: {path} ({os.path.getsize(path) // 1024} KiB)",
        f"  namespaces ({len(namespaces)}): {', '.join(namespaces) or '-'}",
        f"  pods ({len(pods)}): {', '.join(pods) or '-'}",
        f"  containers with a snapshot ({len(listed)}): {', '.join(show(c) for c in containers if c in listed) or '-'}",
        f"  containers without one ({len(containers) - len(listed)}): "
        f"{', '.join(show(c) for c in containers if c not in listed) or '-'}",
        "  sub-packages:",
    ]
    for sub in RESOURCE_SUBPACKAGES:
        if sub in resources:
            lines.append(f"    {sub:<15} {len(resources[sub])} object files")
    lines.append(f"    {'containers':<15} {len(containers)} (listed in the root manifest: {len(listed)})")
    return "\n".join(lines)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    print(summarize(sys.argv[1]))
