"""meta.k8s.io/v1 Table responses, for kubectl get without an output format."""

import time


def _age(stamp, now):
    try:
        t = time.mktime(time.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ")) - time.timezone
    except (TypeError, ValueError):
        return "<unknown>"
    s = max(0, int(now - t))
    if s < 120:
        return f"{s}s"
    if s < 7200:
        return f"{s // 60}m"
    if s < 172800:
        return f"{s // 3600}h"
    return f"{s // 86400}d"


def _extra_columns(kind):
    if kind.kind == "Pod":
        def ready(o):
            st = o.get("status", {}).get("containerStatuses", [])
            return f"{sum(1 for s in st if s.get('ready'))}/{len(o.get('spec', {}).get('containers', []))}"
        return [("Ready", ready), ("Status", lambda o: o.get("status", {}).get("phase", "")),
                ("Restarts", lambda o: sum(s.get("restartCount", 0)
                                           for s in o.get("status", {}).get("containerStatuses", [])))]
    if kind.kind == "Namespace":
        return [("Status", lambda o: o.get("status", {}).get("phase", ""))]
    if kind.kind == "Node":
        return [("Status", lambda o: "Ready"), ("Version", lambda o: o["status"]["nodeInfo"]["kubeletVersion"])]
    return []


def to_table(kind, objects, resource_version):
    now = time.time()
    extras = _extra_columns(kind)
    columns = [{"name": "Name", "type": "string", "format": "name", "priority": 0,
                "description": "Name must be unique within a namespace."}]
    columns += [{"name": n, "type": "string", "format": "", "priority": 0, "description": n} for n, _ in extras]
    columns.append({"name": "Age", "type": "string", "format": "", "priority": 0,
                    "description": "CreationTimestamp is a timestamp representing the server time when this object was created."})
    rows = []
    for o in objects:
        meta = o.get("metadata", {})
        cells = [meta.get("name", "")] + [f(o) for _, f in extras] + [_age(meta.get("creationTimestamp"), now)]
        rows.append({"cells": cells, "object": {"kind": "PartialObjectMetadata",
                                                  "apiVersion": "meta.k8s.io/v1", "metadata": meta}})
    return {"kind": "Table", "apiVersion": "meta.k8s.io/v1",
            "metadata": {"resourceVersion": resource_version},
            "columnDefinitions": columns, "rows": rows}
