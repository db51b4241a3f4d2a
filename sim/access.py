"""Who sends a request, and what that user may do.

Users come from the fixture's accounts section; each has a bearer token (the
kubeconfig the simulator writes carries it) and rules in the shape of RBAC policy
rules. A request is described by the attributes the API server's authorizer sees
(verb, API group, resource, subresource, namespace, name, or a path for
non-resource requests), derived from its URL by the server's own rules; a refusal
carries the server's Forbidden status and message, word for word, so the real
client prints what it prints against a real cluster.

The admin (the kubeconfig's default context) may do everything. A request
without a token is the admin too, unless the fixture says `anonymous:
unauthorized` - the admin's own requests need no token, much as a cluster
admin's client certificate needs none.
"""

import fnmatch
import json
from dataclasses import dataclass

ADMIN = "admin"
ADMIN_TOKEN = "admin-token"
ANONYMOUS_MODES = ("admin", "unauthorized")

# Granted to every authenticated user on a real cluster (the system:discovery,
# system:basic-user and system:public-info-viewer cluster roles).
PUBLIC_PATHS = ("/api", "/api/*", "/apis", "/apis/*", "/healthz", "/livez", "/readyz",
                "/openapi", "/openapi/*", "/version", "/version/")
SELF_REVIEWS = (("authorization.k8s.io", "selfsubjectaccessreviews"),
                ("authorization.k8s.io", "selfsubjectrulesreviews"),
                ("authentication.k8s.io", "selfsubjectreviews"))

_METHOD_VERBS = {"POST": "create", "GET": "get", "HEAD": "get", "PUT": "update", "PATCH": "patch", "DELETE": "delete"}
_NAMESPACE_SUBRESOURCES = ("status", "finalize")
# Streams into a pod are created, whatever the method: SPDY posts them, and WebSocket's
# GET upgrade gets the same check (as from v1.35 on; v1.30 to v1.34 let get suffice).
_CONNECT_SUBRESOURCES = ("exec", "attach", "portforward")


class AccountsError(ValueError):
    pass


# ---------------------------------------------------------------- what a request asks

@dataclass(frozen=True)
class Attributes:
    """A request as the authorizer sees it."""
    verb: str
    path: str = ""
    is_resource: bool = False
    group: str = ""
    version: str = ""
    resource: str = ""
    subresource: str = ""
    namespace: str = ""
    name: str = ""

    @property
    def scope(self):
        """"namespace" or "cluster" for a resource request, "" for any other."""
        if not self.is_resource:
            return ""
        return "namespace" if self.namespace else "cluster"


def request_attributes(method, path, query):
    """The attributes of an HTTP request, by the API server's request-info rules:
    fewer than /api/{version}/{resource} (or /apis/{group}/{version}/{resource}) is a
    non-resource request; the namespace comes from /namespaces/{ns}/..., and for the
    namespace object itself it is the namespace's own name; a get without a name is a
    list (a watch with watch=true), whose name a metadata.name field selector sets."""
    parts = [p for p in path.split("/") if p]
    plain = Attributes(verb=method.lower(), path=path)
    if len(parts) < 3 or parts[0] not in ("api", "apis") or (parts[0] == "apis" and len(parts) < 4):
        return plain
    if parts[0] == "api":
        group, version, rest = "", parts[1], parts[2:]
    else:
        group, version, rest = parts[1], parts[2], parts[3:]
    verb = _METHOD_VERBS.get(method, "")
    if rest[0] in ("watch", "proxy") and len(rest) > 1:
        verb, rest = rest[0], rest[1:]

    namespace = ""
    if rest[0] == "namespaces" and len(rest) > 1:
        namespace = rest[1]
        if len(rest) > 2 and rest[2] not in _NAMESPACE_SUBRESOURCES:
            rest = rest[2:]
    resource = rest[0]
    name = rest[1] if len(rest) > 1 else ""
    subresource = rest[2] if len(rest) > 2 else ""

    if subresource in _CONNECT_SUBRESOURCES:
        verb = "create"
    if not name and verb == "get":
        verb = "watch" if query.get("watch") in ("true", "1") else "list"
        name = _exact_name(query.get("fieldSelector", ""))
    if not name and verb == "delete":
        verb = "deletecollection"
    return Attributes(verb=verb, path=path, is_resource=True, group=group, version=version, resource=resource,
                      subresource=subresource, namespace=namespace, name=name)


def _exact_name(selector):
    for term in selector.split(","):
        key, sep, value = term.replace("==", "=").partition("=")
        if sep and key.strip() == "metadata.name":
            return value.strip()
    return ""


# ---------------------------------------------------------------- rules

@dataclass(frozen=True)
class Rule:
    """One policy rule; namespaces None means everywhere, the cluster scope included
    (a cluster role binding), a list means those namespaces only (role bindings)."""
    verbs: tuple
    api_groups: tuple
    resources: tuple
    namespaces: tuple = None

    def allows(self, a):
        if not a.is_resource:
            return False
        if self.namespaces is not None and a.namespace not in self.namespaces:
            return False
        if "*" not in self.verbs and a.verb not in self.verbs:
            return False
        if "*" not in self.api_groups and a.group not in self.api_groups:
            return False
        combined = f"{a.resource}/{a.subresource}" if a.subresource else a.resource
        # As RBAC matches: "*", the exact resource[/subresource], or "*/subresource".
        return any(r == "*" or r == combined or (a.subresource and r == "*/" + a.subresource)
                   for r in self.resources)

    def as_review_rule(self):
        return {"verbs": list(self.verbs), "apiGroups": list(self.api_groups), "resources": list(self.resources)}


@dataclass(frozen=True)
class Account:
    name: str
    token: str
    rules: tuple = None  # None: everything (the admin)

    def decide(self, a):
        """(allowed, reason) as the authorizer would give them."""
        if self.rules is None or _public(a):
            return True, ""
        for i, rule in enumerate(self.rules):
            if rule.allows(a):
                return True, f"RBAC: allowed by {_binding(self.name, i, rule, a.namespace)}"
        return False, ""


def _public(a):
    if a.is_resource:
        return a.verb == "create" and (a.group, a.resource) in SELF_REVIEWS
    return a.verb == "get" and any(fnmatch.fnmatchcase(a.path, p) for p in PUBLIC_PATHS)


def _binding(user, index, rule, namespace):
    role = f"{user}-{index + 1}"
    if rule.namespaces is None:
        return f'ClusterRoleBinding "{role}" of ClusterRole "{role}" to User "{user}"'
    return f'RoleBinding "{role}/{namespace}" of Role "{role}" to User "{user}"'


# ---------------------------------------------------------------- the fixture's accounts

class Accounts:
    """The cluster's users, by token."""

    def __init__(self, section=None):
        section = section or {}
        if not isinstance(section, dict) or set(section) - {"anonymous", "users"}:
            raise AccountsError("accounts: expected {anonymous: admin|unauthorized, users: [...]}")
        self.anonymous = section.get("anonymous", "admin")
        if self.anonymous not in ANONYMOUS_MODES:
            raise AccountsError(f"accounts.anonymous must be one of {', '.join(ANONYMOUS_MODES)}")
        self.admin = Account(ADMIN, ADMIN_TOKEN)
        self.users = [self.admin] + [_account(u) for u in section.get("users") or []]
        names = [u.name for u in self.users]
        tokens = [u.token for u in self.users]
        for label, values in (("user name", names), ("token", tokens)):
            repeated = sorted({v for v in values if values.count(v) > 1})
            if repeated:
                raise AccountsError(f"accounts: {label} {repeated[0]!r} given twice (the admin is {ADMIN!r}, "
                                    f"token {ADMIN_TOKEN!r})")
        self._by_token = {u.token: u for u in self.users}

    @property
    def restricted(self):
        """The fixture's own users (everyone but the admin)."""
        return self.users[1:]

    def authenticate(self, authorization):
        """The account an Authorization header names, or None: an unknown token, or no
        token where anonymous requests are refused."""
        scheme, _, token = (authorization or "").strip().partition(" ")
        if scheme.lower() != "bearer" or not token.strip():
            return self.admin if self.anonymous == "admin" else None
        return self._by_token.get(token.strip())


def _account(spec):
    if not isinstance(spec, dict) or not spec.get("name") or not spec.get("token"):
        raise AccountsError(f"accounts.users: every user needs a name and a token: {spec!r}")
    unknown = set(spec) - {"name", "token", "rules"}
    if unknown:
        raise AccountsError(f"accounts.users {spec['name']}: unknown keys {sorted(unknown)}")
    return Account(str(spec["name"]), str(spec["token"]),
                   tuple(_rule(spec["name"], r) for r in spec.get("rules") or []))


def _rule(user, spec):
    where = f"accounts.users {user}: rule {spec!r}"
    if not isinstance(spec, dict) or set(spec) - {"verbs", "apiGroups", "resources", "namespaces"}:
        raise AccountsError(f"{where}: expected verbs, resources, and optionally apiGroups and namespaces")
    if not spec.get("verbs") or not spec.get("resources"):
        raise AccountsError(f"{where}: verbs and resources may not be empty")
    namespaces = spec.get("namespaces")
    return Rule(verbs=tuple(str(v) for v in spec["verbs"]),
                api_groups=tuple(str(g) for g in spec.get("apiGroups", ["*"])),
                resources=tuple(str(r) for r in spec["resources"]),
                namespaces=None if namespaces is None else tuple(str(n) for n in namespaces))


# ---------------------------------------------------------------- the server's answers

def status_body(code, reason, message, details=None):
    """A failure as the API server reports it: a metav1.Status."""
    body = {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure", "message": message,
            "reason": reason}
    if details:
        body["details"] = details
    body["code"] = code
    return body


def unauthorized_status():
    return status_body(401, "Unauthorized", "Unauthorized")


def forbidden_status(user, a):
    """The API server's Forbidden status for a refused request, message and details
    exactly as it builds them."""
    if not a.is_resource:
        return status_body(403, "Forbidden", f'forbidden: User "{user}" cannot {a.verb} path "{a.path}"')
    resource = f"{a.resource}/{a.subresource}" if a.subresource else a.resource
    where = f'in the namespace "{a.namespace}"' if a.namespace else "at the cluster scope"
    why = f'User "{user}" cannot {a.verb} resource "{resource}" in API group "{a.group}" {where}'
    qualified = f"{a.resource}.{a.group}" if a.group else a.resource
    subject = f'{qualified} "{a.name}"' if a.name else qualified
    details = {k: v for k, v in (("name", a.name), ("group", a.group), ("kind", a.resource)) if v}
    return status_body(403, "Forbidden", f"{subject} is forbidden: {why}", details)


# ---------------------------------------------------------------- access reviews

class ReviewError(ValueError):
    pass


def _varint(data, i):
    shift = value = 0
    while True:
        if i >= len(data) or shift > 63:
            raise ReviewError("truncated varint")
        byte = data[i]
        i += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, i


def _fields(data):
    """A protobuf message's fields: {number: last value}; a length-delimited value is
    bytes, a varint an int. Enough of the wire format for the review messages."""
    out, i = {}, 0
    while i < len(data):
        key, i = _varint(data, i)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, i = _varint(data, i)
        elif wire == 2:
            length, i = _varint(data, i)
            if i + length > len(data):
                raise ReviewError("truncated field")
            value, i = data[i:i + length], i + length
        elif wire in (1, 5):
            size = 8 if wire == 1 else 4
            value, i = data[i:i + size], i + size
        else:
            raise ReviewError(f"unsupported wire type {wire}")
        out[number] = value
    return out


_PROTOBUF_MAGIC = b"k8s\x00"
# Field numbers of authorization.k8s.io/v1 ResourceAttributes and NonResourceAttributes.
_RESOURCE_FIELDS = {1: "namespace", 2: "verb", 3: "group", 4: "version", 5: "resource", 6: "subresource", 7: "name"}
_NON_RESOURCE_FIELDS = {1: "path", 2: "verb"}


def _strings(message, names):
    fields = _fields(message)
    return {name: fields[n].decode() for n, name in names.items() if isinstance(fields.get(n), bytes)}


def _posted_spec(body, content_type):
    """The spec of a posted object: a dict when it came as JSON, the spec message's
    bytes when it came as protobuf, as kubectl sends it - the "k8s\\0" envelope
    (runtime.Unknown) holds the object in its field 2, the object its spec in field 2."""
    if "protobuf" not in (content_type or ""):
        try:
            spec = (json.loads(body or b"{}") or {}).get("spec")
        except (ValueError, AttributeError) as e:
            raise ReviewError(f"cannot decode the review: {e}") from None
        return spec if isinstance(spec, dict) else {}
    if not body.startswith(_PROTOBUF_MAGIC):
        raise ReviewError("protobuf body without the k8s envelope")
    return _fields(_fields(body[len(_PROTOBUF_MAGIC):]).get(2, b"")).get(2, b"")


def access_review_spec(body, content_type):
    """A posted SelfSubjectAccessReview's spec, JSON-shaped."""
    spec = _posted_spec(body, content_type)
    if not isinstance(spec, bytes):
        return spec
    fields, out = _fields(spec), {}
    for number, key, names in ((1, "resourceAttributes", _RESOURCE_FIELDS),
                               (2, "nonResourceAttributes", _NON_RESOURCE_FIELDS)):
        if isinstance(fields.get(number), bytes):
            out[key] = _strings(fields[number], names)
    return out


def rules_review_spec(body, content_type):
    """A posted SelfSubjectRulesReview's spec, JSON-shaped."""
    spec = _posted_spec(body, content_type)
    return _strings(spec, {1: "namespace"}) if isinstance(spec, bytes) else spec


def _review_attributes(spec):
    resource, non_resource = spec.get("resourceAttributes"), spec.get("nonResourceAttributes")
    if (resource is None) == (non_resource is None):
        raise ReviewError("exactly one of nonResourceAttributes or resourceAttributes must be specified")
    if resource is not None:
        return Attributes(verb=resource.get("verb", ""), is_resource=True, group=resource.get("group", ""),
                          version=resource.get("version", ""), resource=resource.get("resource", ""),
                          subresource=resource.get("subresource", ""), namespace=resource.get("namespace", ""),
                          name=resource.get("name", ""))
    return Attributes(verb=non_resource.get("verb", ""), path=non_resource.get("path", ""))


def access_review(account, spec):
    """The answered review: allowed, and the authorizer's reason when it has one."""
    allowed, reason = account.decide(_review_attributes(spec))
    status = {"allowed": allowed}
    if reason:
        status["reason"] = reason
    echo = {key: {k: v for k, v in attrs.items() if v} for key, attrs in spec.items()
            if key in ("resourceAttributes", "nonResourceAttributes") and isinstance(attrs, dict)}
    return {"kind": "SelfSubjectAccessReview", "apiVersion": "authorization.k8s.io/v1",
            "metadata": {"creationTimestamp": None}, "spec": echo, "status": status}


def rules_review(account, spec):
    """What the user may do in a namespace, as a SelfSubjectRulesReview lists it."""
    namespace = spec.get("namespace", "")
    if account.rules is None:
        resource_rules = [{"verbs": ["*"], "apiGroups": ["*"], "resources": ["*"]}]
        non_resource = [{"verbs": ["*"], "nonResourceURLs": ["*"]}]
    else:
        resource_rules = [{"verbs": ["create"], "apiGroups": [g], "resources": [r]} for g, r in SELF_REVIEWS]
        resource_rules += [r.as_review_rule() for r in account.rules
                           if r.namespaces is None or namespace in r.namespaces]
        non_resource = [{"verbs": ["get"], "nonResourceURLs": list(PUBLIC_PATHS)}]
    return {"kind": "SelfSubjectRulesReview", "apiVersion": "authorization.k8s.io/v1",
            "metadata": {"creationTimestamp": None}, "spec": {"namespace": namespace},
            "status": {"resourceRules": resource_rules, "nonResourceRules": non_resource, "incomplete": False}}
