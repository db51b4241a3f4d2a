"""Fixtures for scale: N namespaces x P pods x C containers, every container with a
working snapshot tool, a core file on each pod's first container, and one
configmap and one secret per namespace."""


def generate(namespaces, pods, containers):
    out = {"nodes": ["sim-node-1"], "namespaces": []}
    for n in range(1, namespaces + 1):
        ns = f"scale-ns{n:02d}"
        pod_list = []
        for p in range(1, pods + 1):
            pod = f"pod-{p:03d}"
            cs = []
            for c in range(1, containers + 1):
                spec = {"name": f"c{c}", "image": f"registry.example.com/scale/c{c}:1.0", "snapshot": "ok",
                        "log": f"{ns}/{pod}/c{c} running\n"}
                if c == 1:
                    spec["cores"] = [f"core.{pod}.1"]
                cs.append(spec)
            pod_list.append({"name": pod, "labels": {"app": pod}, "containers": cs})
        out["namespaces"].append({
            "name": ns,
            "pods": pod_list,
            "objects": {
                "configmaps": [{"metadata": {"name": "settings"}, "data": {"ns": ns}}],
                "secrets": [{"metadata": {"name": "token"}, "type": "Opaque", "data": {"t": "c2VjcmV0"}}],
            },
        })
    return out


def namespace_names(namespaces):
    return [f"scale-ns{n:02d}" for n in range(1, namespaces + 1)]


if __name__ == "__main__":
    import sys
    import yaml
    n, p, c = (int(x) for x in sys.argv[1].lower().split("x"))
    yaml.safe_dump(generate(n, p, c), sys.stdout, sort_keys=False)
