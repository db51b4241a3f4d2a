"""The simulated cluster's state, built from a fixture (a dict, usually read from YAML).

Fixture layout (every key optional except namespaces):

    nodes: [sim-node-1]
    sessionStores:                    # what binq can reach: host -> port and bins
      sesq-main.ns2.svc.cluster.local: {port: 26379, bins: ["..."]}
    namespaces:
      - name: ns1
        pods:
          - name: web-0
            labels: {app: web}
            containers:
              - name: main
                image: registry.example.com/web:1.0
                snapshot: ok          # ok | absent | failing | no-commands | no-archive | hang
                cores: [core.1, core.2.corepxmpipe]   # files in /shared/core (no key: no directory)
                log: "text of the container log"   # every line stamped with the load time
                generatedLog: {lines: 40000, span: 48h, endsAgo: 0s}   # instead of log: see sim/logs.py
                env: {SESSIONDB_EXTERNAL_SERVICE: sesq-main.ns2.svc.cluster.local}
                files: {/etc/app/app.conf: "..."}
                tools: [binq]         # extra programs installed in /usr/local/bin
                restarts: 3           # restartCount (default 0); above 0 the previous instance's log is served
                previousLog: "text"   # for logs --previous (or generatedPreviousLog: {...})
            initContainers:           # same form; they ran to completion before the containers started
              - name: setup
        objects:                      # resource name (group-qualified outside core) -> objects
          configmaps: [{metadata: {name: app-config}, data: {k: v}}]
    cluster:                          # cluster-scoped objects, same form
      storageclasses.storage.k8s.io: [...]
    accounts: {...}                   # users and their rules: read by sim/access.py, not here
"""

import copy
import hashlib
import time
import uuid

from sim import registry
from sim.container import SNAPSHOT_MODES, SNAPSHOT_TOOL, Container, FileSystem
from sim.logs import NS, GeneratedLogSpec, TextLog

SYSTEM_NAMESPACES = ["default", "kube-node-lease", "kube-public", "kube-system"]


class FixtureError(ValueError):
    pass


def _stamp(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


def _uid(*parts):
    return str(uuid.UUID(hashlib.md5("/".join(parts).encode()).hexdigest()))


def _container_id(ns, pod, name):
    return hashlib.sha256(f"{ns}/{pod}/{name}".encode()).hexdigest()


class Cluster:
    def __init__(self, fixture, now=None):
        # "Now" for the logs: fixed at load, so every request reads the same lines.
        self.started_ns = int(now * NS) if now is not None else time.time_ns()
        self.created = self.started_ns // NS - 3600
        self.resource_version = 1000
        # (group, resource) -> {(namespace or "", name): object}
        self.objects = {(k.group, k.resource): {} for k in registry.KINDS}
        self.containers = {}  # (ns, pod, container) -> Container
        self.session_stores = dict(fixture.get("sessionStores") or {})
        self._load(fixture)

    # ------------------------------------------------------------ building

    def _add(self, kind, obj, namespace=""):
        obj = copy.deepcopy(obj)
        meta = obj.setdefault("metadata", {})
        name = meta.get("name")
        if not name:
            raise FixtureError(f"{kind.qualified}: an object without metadata.name")
        obj["apiVersion"] = kind.api_version
        obj["kind"] = kind.kind
        if kind.namespaced:
            meta["namespace"] = namespace
        self.resource_version += 1
        meta.setdefault("uid", _uid(kind.qualified, namespace, name))
        meta.setdefault("resourceVersion", str(self.resource_version))
        meta.setdefault("creationTimestamp", _stamp(self.created))
        self.objects[(kind.group, kind.resource)][(namespace if kind.namespaced else "", name)] = obj
        return obj

    def _load(self, fixture):
        node_names = fixture.get("nodes") or ["sim-node-1"]
        self.node = node_names[0]
        for n in node_names:
            self._add(registry.find("", "nodes"), self._node(n))

        namespaces = fixture.get("namespaces") or []
        names = [ns["name"] for ns in namespaces]
        for n in SYSTEM_NAMESPACES + [n for n in names if n not in SYSTEM_NAMESPACES]:
            self._add(registry.find("", "namespaces"), {
                "metadata": {"name": n, "labels": {"kubernetes.io/metadata.name": n}},
                "spec": {"finalizers": ["kubernetes"]}, "status": {"phase": "Active"}})
            self._add(registry.find("", "serviceaccounts"), {"metadata": {"name": "default"}}, n)
            self._add(registry.find("", "configmaps"), {
                "metadata": {"name": "kube-root-ca.crt"},
                "data": {"ca.crt": "-----BEGIN CERTIFICATE-----\nU0lNVUxBVEVE\n-----END CERTIFICATE-----\n"}}, n)

        for n in node_names:
            self._add(registry.find("coordination.k8s.io", "leases"), {
                "metadata": {"name": n},
                "spec": {"holderIdentity": n, "leaseDurationSeconds": 40,
                         "renewTime": _stamp(self.created).replace("Z", ".000000Z")}}, "kube-node-lease")
        self._add(registry.find("apiextensions.k8s.io", "customresourcedefinitions"), self._crd())
        self._add(registry.find("storage.k8s.io", "storageclasses"), {
            "metadata": {"name": "standard", "annotations": {"storageclass.kubernetes.io/is-default-class": "true"}},
            "provisioner": "kubernetes.io/no-provisioner", "reclaimPolicy": "Delete",
            "volumeBindingMode": "WaitForFirstConsumer"})

        for ns in namespaces:
            for pod in ns.get("pods") or []:
                self._add_pod(ns["name"], pod)
            for resource, objs in (ns.get("objects") or {}).items():
                kind = self._kind(resource, namespaced=True)
                for obj in objs or []:
                    self._add(kind, obj, ns["name"])
        for resource, objs in (fixture.get("cluster") or {}).items():
            kind = self._kind(resource, namespaced=False)
            for obj in objs or []:
                self._add(kind, obj)

    @staticmethod
    def _kind(resource, namespaced):
        kind = registry.by_qualified(resource)
        if kind is None:
            raise FixtureError(f"unknown resource {resource!r}")
        if kind.namespaced != namespaced:
            raise FixtureError(f"{resource} is {'' if kind.namespaced else 'not '}namespaced")
        return kind

    def _node(self, name):
        return {
            "metadata": {"name": name, "labels": {"kubernetes.io/hostname": name, "kubernetes.io/os": "linux"}},
            "spec": {"podCIDR": "10.244.0.0/24"},
            "status": {
                "capacity": {"cpu": "2", "memory": "8Gi", "pods": "110"},
                "allocatable": {"cpu": "2", "memory": "8Gi", "pods": "110"},
                "conditions": [{"type": "Ready", "status": "True", "reason": "KubeletReady",
                                "message": "kubelet is posting ready status",
                                "lastHeartbeatTime": _stamp(self.created),
                                "lastTransitionTime": _stamp(self.created)}],
                "addresses": [{"type": "InternalIP", "address": "10.0.0.10"},
                              {"type": "Hostname", "address": name}],
                "nodeInfo": {"kubeletVersion": "v1.32.4", "containerRuntimeVersion": "containerd://1.7.13",
                             "osImage": "Simulated Linux", "kernelVersion": "6.1.0", "operatingSystem": "linux",
                             "architecture": "amd64", "machineID": "", "systemUUID": "", "bootID": "",
                             "kubeProxyVersion": "v1.32.4"},
            },
        }

    @staticmethod
    def _crd():
        return {
            "metadata": {"name": f"widgets.{registry.CUSTOM_GROUP}"},
            "spec": {
                "group": registry.CUSTOM_GROUP, "scope": "Namespaced",
                "names": {"plural": "widgets", "singular": "widget", "kind": "Widget",
                          "listKind": "WidgetList", "shortNames": ["wdg"]},
                "versions": [{"name": "v1", "served": True, "storage": True,
                              "schema": {"openAPIV3Schema": {"type": "object",
                                                             "x-kubernetes-preserve-unknown-fields": True}}}],
            },
            "status": {"acceptedNames": {"plural": "widgets", "kind": "Widget"}, "storedVersions": ["v1"]},
        }

    def _container_entries(self, ns, pod, specs, init):
        """The pod's spec entries and status entries of its containers (or init containers)."""
        containers, statuses = [], []
        for cspec in specs or []:
            c = self._make_container(ns, pod, cspec)
            self.containers[(ns, pod, c.name)] = c
            entry = {
                "name": c.name, "image": c.image, "imagePullPolicy": "IfNotPresent",
                "resources": {}, "terminationMessagePath": "/dev/termination-log",
                "terminationMessagePolicy": "File",
            }
            if c.env:
                entry["env"] = [{"name": k, "value": str(v)} for k, v in c.env.items()]
            containers.append(entry)
            finished = {"exitCode": 0, "reason": "Completed", "startedAt": _stamp(self.created),
                        "finishedAt": _stamp(self.created), "containerID": "containerd://" + c.container_id}
            status = {
                "name": c.name, "image": c.image,
                "imageID": c.image + "@sha256:" + hashlib.sha256(c.image.encode()).hexdigest(),
                "containerID": "containerd://" + c.container_id,
                "ready": not init, "restartCount": c.restarts, "started": not init,
                "state": {"terminated": finished} if init else {"running": {"startedAt": _stamp(self.created)}},
            }
            if c.restarts:
                status["lastState"] = {"terminated": dict(finished, exitCode=1, reason="Error")}
            statuses.append(status)
        return containers, statuses

    def _add_pod(self, ns, spec):
        name = spec["name"]
        containers, statuses = self._container_entries(ns, name, spec.get("containers"), init=False)
        init_containers, init_statuses = self._container_entries(ns, name, spec.get("initContainers"), init=True)
        started = _stamp(self.created)
        ip = "10.244.%d.%d" % divmod(len(self.containers) % 60000 + 2, 250)
        pod = {
            "metadata": {"name": name, "labels": dict(spec.get("labels") or {"app": name})},
            "spec": {"containers": containers, "nodeName": self.node, "restartPolicy": "Always",
                     "serviceAccountName": "default", "dnsPolicy": "ClusterFirst",
                     "schedulerName": "default-scheduler", "terminationGracePeriodSeconds": 30},
            "status": {
                "phase": "Running", "hostIP": "10.0.0.10", "hostIPs": [{"ip": "10.0.0.10"}],
                "podIP": ip, "podIPs": [{"ip": ip}],
                "startTime": started, "qosClass": "BestEffort",
                "conditions": [{"type": t, "status": "True", "lastTransitionTime": started}
                               for t in ("Initialized", "Ready", "ContainersReady", "PodScheduled")],
                "containerStatuses": statuses,
            },
        }
        if init_containers:
            pod["spec"]["initContainers"] = init_containers
            pod["status"]["initContainerStatuses"] = init_statuses
        self._add(registry.find("", "pods"), pod, ns)

    def _make_container(self, ns, pod, spec):
        name = spec["name"]
        snapshot = spec.get("snapshot", "ok")
        if snapshot not in SNAPSHOT_MODES:
            raise FixtureError(f"{ns}/{pod}/{name}: snapshot must be one of {', '.join(SNAPSHOT_MODES)}")
        fs = FileSystem()
        for prog in ("ls", "rm", "tar"):
            fs.write("/bin/" + prog, b"\x7fELF simulated " + prog.encode() + b"\n", 0o755)
        fs.write("/etc/hostname", pod + "\n")
        fs.write("/etc/os-release", 'NAME="Simulated Linux"\nVERSION_ID="12"\n')
        fs.mkdir("/tmp", 0o1777)
        if snapshot != "absent":
            fs.write(SNAPSHOT_TOOL, b"\x7fELF simulated diagsnap-collect\n" + b"\0" * 4096, 0o755)
            fs.write("/usr/share/diagsnap/base.yml", "commands: [hostname, env]\n")
            fs.write("/etc/diagsnap-collect/diagsnap-collect.config.yml", "overlay: {}\n")
        for tool in spec.get("tools") or []:
            fs.write("/usr/local/bin/" + tool, b"\x7fELF simulated " + tool.encode() + b"\n", 0o755)
        if "cores" in spec:
            fs.mkdir("/shared/core")
            for core in spec["cores"] or []:
                fs.write("/shared/core/" + core, b"\x7fELF core dump\n" + b"\0" * 512, 0o600)
        for path, content in (spec.get("files") or {}).items():
            fs.write(path, content)
        where = f"{ns}/{pod}/{name}"
        return Container(namespace=ns, pod=pod, name=name,
                         image=spec.get("image", f"registry.example.com/{name}:1.0"),
                         container_id=_container_id(ns, pod, name), snapshot=snapshot,
                         log=self._log(where, spec, "log", "generatedLog", f"{name} started\n{name} ready\n"),
                         env={k: str(v) for k, v in (spec.get("env") or {}).items()}, fs=fs,
                         restarts=int(spec.get("restarts", 0)),
                         previous_log=self._log(where, spec, "previousLog", "generatedPreviousLog",
                                                f"{name} crashed\n"))

    def _log(self, where, spec, text_key, generated_key, default):
        """A container log from the fixture: text whose lines all carry the load time,
        or a generated log of many lines spread over a span."""
        if generated_key not in spec:
            return TextLog(spec.get(text_key, default), self.started_ns)
        if text_key in spec:
            raise FixtureError(f"{where}: give {text_key} or {generated_key}, not both")
        label = where if text_key == "log" else where + " previous"
        try:
            return GeneratedLogSpec.from_fixture(f"{where} {generated_key}", spec[generated_key]).build(
                label, self.started_ns)
        except ValueError as e:
            raise FixtureError(str(e)) from None

    # ------------------------------------------------------------ queries

    def get(self, kind, namespace, name):
        return self.objects[(kind.group, kind.resource)].get((namespace if kind.namespaced else "", name))

    def list(self, kind, namespace=None):
        """Objects of a kind, in one namespace or (None) in all, sorted like the API server sorts."""
        store = self.objects[(kind.group, kind.resource)]
        keys = sorted(k for k in store if namespace is None or not kind.namespaced or k[0] == namespace)
        return [store[k] for k in keys]

    def namespace_exists(self, name):
        return self.get(registry.find("", "namespaces"), "", name) is not None

    def container(self, ns, pod, name):
        return self.containers.get((ns, pod, name))
