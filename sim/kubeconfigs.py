"""The kubeconfig files the simulator writes, and the certificate of its TLS port.

kubectl sends a token only over TLS (its loader drops a user's credentials for an
http:// server), so the users of the fixture's accounts section reach the
simulator on a second, TLS, port; the admin keeps the plain port and needs no
credentials, as before accounts existed. With `anonymous: unauthorized` the
admin's context moves to the TLS port too, with the admin's token.
"""

import base64
import os
import subprocess

import yaml

from sim import access

CLUSTER = "diagsnap-sim"           # the admin's context, and the plain port's cluster entry
TLS_CLUSTER = "diagsnap-sim-tls"   # the TLS port's cluster entry


def make_certificate(state_dir):
    """A self-signed certificate for 127.0.0.1 and its key: (cert path, key path)."""
    cert, key = os.path.join(state_dir, "tls.crt"), os.path.join(state_dir, "tls.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "3650", "-subj", "/CN=diagsnap-sim",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return cert, key


def _context_name(user):
    return CLUSTER if user.name == access.ADMIN else user.name


def kubeconfig(ports, ca_pem, users, current, anonymous):
    """One context per user: the admin's is the cluster's own name, a user's is the
    user's name."""
    http_port, tls_port = ports
    clusters = [{"name": CLUSTER, "cluster": {"server": f"http://127.0.0.1:{http_port}"}},
                {"name": TLS_CLUSTER, "cluster": {"server": f"https://127.0.0.1:{tls_port}",
                                                  "certificate-authority-data":
                                                      base64.b64encode(ca_pem).decode()}}]

    def cluster_of(user):
        plain = user.name == access.ADMIN and anonymous == "admin"
        return CLUSTER if plain else TLS_CLUSTER

    return {
        "apiVersion": "v1", "kind": "Config",
        "clusters": clusters,
        "users": [{"name": _context_name(u), "user": {"token": u.token}} for u in users],
        "contexts": [{"name": _context_name(u),
                      "context": {"cluster": cluster_of(u), "user": _context_name(u), "namespace": "default"}}
                     for u in users],
        "current-context": _context_name(current),
    }


def write_kubeconfigs(state_dir, ports, cert_path, accounts):
    """DIR/kubeconfig (every user, the admin current) and, for each of the fixture's
    users, DIR/kubeconfig-<user> (that user alone)."""
    with open(cert_path, "rb") as f:
        ca_pem = f.read()
    files = [("kubeconfig", accounts.users, accounts.admin)]
    files += [(f"kubeconfig-{u.name}", [u], u) for u in accounts.restricted]
    for name, users, current in files:
        path = os.path.join(state_dir, name)
        with open(path + ".tmp", "w") as f:
            yaml.safe_dump(kubeconfig(ports, ca_pem, users, current, accounts.anonymous), f, sort_keys=False)
        os.replace(path + ".tmp", path)
