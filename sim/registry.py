"""The kinds of object the simulated API server knows, and their discovery documents.

A realistic spread: the core group, a few built-in groups, and one custom group
(served as if a CustomResourceDefinition had registered it), namespaced and
cluster-scoped alike. Everything kubectl asks for while describing or dumping
(events, endpoints, endpointslices, replicationcontrollers ...) is here too, so
those requests get empty lists rather than errors.
"""

from dataclasses import dataclass

CUSTOM_GROUP = "demo.example.com"

_READ_WRITE = ["create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"]


@dataclass(frozen=True)
class ResourceKind:
    group: str  # "" for the core group
    version: str
    resource: str  # plural, as in URLs
    kind: str
    namespaced: bool
    short_names: tuple = ()
    categories: tuple = ()
    verbs: tuple = tuple(_READ_WRITE)

    @property
    def api_version(self):
        return f"{self.group}/{self.version}" if self.group else self.version

    @property
    def singular(self):
        return self.kind.lower()

    @property
    def qualified(self):
        """The resource name as kubectl api-resources -o name prints it."""
        return f"{self.resource}.{self.group}" if self.group else self.resource


def _k(group, version, resource, kind, namespaced, short=(), cats=(), verbs=None):
    return ResourceKind(group, version, resource, kind, namespaced, tuple(short), tuple(cats),
                        tuple(verbs if verbs is not None else _READ_WRITE))


KINDS = [
    # core/v1
    _k("", "v1", "configmaps", "ConfigMap", True, ["cm"]),
    _k("", "v1", "endpoints", "Endpoints", True, ["ep"]),
    _k("", "v1", "events", "Event", True, ["ev"]),
    _k("", "v1", "limitranges", "LimitRange", True, ["limits"]),
    _k("", "v1", "namespaces", "Namespace", False, ["ns"],
       verbs=["create", "delete", "get", "list", "patch", "update", "watch"]),
    _k("", "v1", "nodes", "Node", False, ["no"]),
    _k("", "v1", "persistentvolumeclaims", "PersistentVolumeClaim", True, ["pvc"]),
    _k("", "v1", "persistentvolumes", "PersistentVolume", False, ["pv"]),
    _k("", "v1", "pods", "Pod", True, ["po"], ["all"]),
    _k("", "v1", "podtemplates", "PodTemplate", True),
    _k("", "v1", "replicationcontrollers", "ReplicationController", True, ["rc"], ["all"]),
    _k("", "v1", "resourcequotas", "ResourceQuota", True, ["quota"]),
    _k("", "v1", "secrets", "Secret", True),
    _k("", "v1", "serviceaccounts", "ServiceAccount", True, ["sa"]),
    _k("", "v1", "services", "Service", True, ["svc"], ["all"]),
    # apps/v1
    _k("apps", "v1", "controllerrevisions", "ControllerRevision", True),
    _k("apps", "v1", "daemonsets", "DaemonSet", True, ["ds"], ["all"]),
    _k("apps", "v1", "deployments", "Deployment", True, ["deploy"], ["all"]),
    _k("apps", "v1", "replicasets", "ReplicaSet", True, ["rs"], ["all"]),
    _k("apps", "v1", "statefulsets", "StatefulSet", True, ["sts"], ["all"]),
    # batch/v1
    _k("batch", "v1", "cronjobs", "CronJob", True, ["cj"], ["all"]),
    _k("batch", "v1", "jobs", "Job", True, [], ["all"]),
    # coordination.k8s.io/v1
    _k("coordination.k8s.io", "v1", "leases", "Lease", True),
    # discovery.k8s.io/v1
    _k("discovery.k8s.io", "v1", "endpointslices", "EndpointSlice", True),
    # events.k8s.io/v1
    _k("events.k8s.io", "v1", "events", "Event", True, ["ev"]),
    # networking.k8s.io/v1
    _k("networking.k8s.io", "v1", "ingressclasses", "IngressClass", False),
    _k("networking.k8s.io", "v1", "ingresses", "Ingress", True, ["ing"]),
    _k("networking.k8s.io", "v1", "networkpolicies", "NetworkPolicy", True, ["netpol"]),
    # rbac.authorization.k8s.io/v1
    _k("rbac.authorization.k8s.io", "v1", "clusterrolebindings", "ClusterRoleBinding", False),
    _k("rbac.authorization.k8s.io", "v1", "clusterroles", "ClusterRole", False),
    _k("rbac.authorization.k8s.io", "v1", "rolebindings", "RoleBinding", True),
    _k("rbac.authorization.k8s.io", "v1", "roles", "Role", True),
    # storage.k8s.io/v1
    _k("storage.k8s.io", "v1", "storageclasses", "StorageClass", False, ["sc"]),
    # apiextensions.k8s.io/v1
    _k("apiextensions.k8s.io", "v1", "customresourcedefinitions", "CustomResourceDefinition", False,
       ["crd", "crds"]),
    # the custom group, registered by the CRD object below
    _k(CUSTOM_GROUP, "v1", "widgets", "Widget", True, ["wdg"]),
]

# Subresources that discovery lists under their parent (api-resources hides them).
SUBRESOURCES = {
    ("", "pods"): [("pods/exec", "PodExecOptions", ["create", "get"]),
                   ("pods/log", "Pod", ["get"]),
                   ("pods/status", "Pod", ["get", "patch", "update"])],
}

_BY_KEY = {(k.group, k.resource): k for k in KINDS}


def find(group, resource):
    return _BY_KEY.get((group, resource))


def by_qualified(name):
    """A kind by the name that fixtures use: "pods", "deployments.apps", "widgets.demo.example.com"."""
    for k in KINDS:
        if name in (k.qualified, k.resource if not k.group else None):
            return k
    return None


def groups():
    """(group, version) pairs of the named groups, in discovery order."""
    seen = []
    for k in KINDS:
        if k.group and (k.group, k.version) not in seen:
            seen.append((k.group, k.version))
    return seen


def api_versions():
    return {"kind": "APIVersions", "versions": ["v1"],
            "serverAddressByClientCIDRs": [{"clientCIDR": "0.0.0.0/0", "serverAddress": "127.0.0.1:6443"}]}


def api_group_list():
    out = []
    for group, version in groups():
        gv = {"groupVersion": f"{group}/{version}", "version": version}
        out.append({"name": group, "versions": [gv], "preferredVersion": gv})
    return {"kind": "APIGroupList", "apiVersion": "v1", "groups": out}


def api_group(group):
    for g in api_group_list()["groups"]:
        if g["name"] == group:
            return dict(g, kind="APIGroup", apiVersion="v1")
    return None


def resource_list(group, version):
    """The APIResourceList of one group version, or None when it is not served."""
    kinds = [k for k in KINDS if k.group == group and k.version == version]
    if not kinds:
        return None
    resources = []
    for k in kinds:
        entry = {"name": k.resource, "singularName": k.singular, "namespaced": k.namespaced,
                 "kind": k.kind, "verbs": list(k.verbs)}
        if k.short_names:
            entry["shortNames"] = list(k.short_names)
        if k.categories:
            entry["categories"] = list(k.categories)
        resources.append(entry)
        for name, kind, verbs in SUBRESOURCES.get((k.group, k.resource), []):
            resources.append({"name": name, "singularName": "", "namespaced": k.namespaced,
                              "kind": kind, "verbs": verbs})
    gv = f"{group}/{version}" if group else version
    return {"kind": "APIResourceList", "apiVersion": "v1", "groupVersion": gv, "resources": resources}
