"""Shared pieces of the end-to-end tests: where things are, the kubectl check, and
what the small fixture says a run should produce."""

import os
import shutil
import sys
import tarfile
import unittest

import yaml

SOURCE_DIR = os.environ.get("DIAGSNAP_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
BIN_DIR = os.environ.get("DIAGSNAP_BIN_DIR") or os.path.join(SOURCE_DIR, "build", "bin")
sys.path.insert(0, SOURCE_DIR)
# What the tests ask of /proc lives with the integration tests; the end-to-end tests ask the same.
sys.path.insert(1, os.path.join(SOURCE_DIR, "tests", "integration"))

from sim.cluster import Cluster  # noqa: E402
from sim.simctl import SMALL_FIXTURE, SimulatedCluster  # noqa: E402

RESOURCE_SUBPACKAGES = ["cluster-Info", "namespace-Info", "pod-Info"]


def require_kubectl():
    if shutil.which("kubectl") is None:
        raise unittest.SkipTest("kubectl is not installed: the end-to-end tests drive the real client "
                                "against the simulated cluster")


def require_built(*paths):
    """A program the tests need that the build did not make is a failure, not a skip."""
    for path in paths:
        if not os.access(path, os.X_OK):
            raise AssertionError(f"{path} is not built")


def load_fixture(path=SMALL_FIXTURE):
    with open(path) as f:
        return yaml.safe_load(f)


def fixture_containers(fixture):
    """(namespace, pod, container spec) in the order the wrapper's model walks them:
    byte order of namespace, pod and container names. Init containers are among
    them (the collector gives them a directory like any container)."""
    out = []
    for ns in sorted(fixture["namespaces"], key=lambda n: n["name"].encode()):
        for pod in sorted(ns.get("pods") or [], key=lambda p: p["name"].encode()):
            every = (pod.get("containers") or []) + (pod.get("initContainers") or [])
            for c in sorted(every, key=lambda c: c["name"].encode()):
                out.append((ns["name"], pod["name"], c))
    return out


def kinds_with_objects(cluster, namespace):
    """Kinds (as kubectl api-resources names them) that have objects in a namespace,
    or at cluster scope when namespace is None."""
    from sim import registry
    out = []
    for kind in registry.KINDS:
        if kind.namespaced != (namespace is not None):
            continue
        if cluster.list(kind, namespace):
            out.append(kind.qualified)
    return sorted(out)


def read_tar(path):
    """Member name -> bytes for files, None for directories."""
    out = {}
    with tarfile.open(path, "r:gz") as tar:
        for m in tar.getmembers():
            out[m.name] = tar.extractfile(m).read() if m.isfile() else None
    return out


__all__ = ["BIN_DIR", "SOURCE_DIR", "SMALL_FIXTURE", "SimulatedCluster", "Cluster", "RESOURCE_SUBPACKAGES",
           "require_kubectl", "load_fixture", "fixture_containers", "kinds_with_objects", "read_tar"]


class SimulatedRunCase(unittest.TestCase):
    """A test class that runs once against its own simulator (cls.sim) in its
    own scratch directory (cls.work), and leaves neither behind."""

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "sim"):
            cls.sim.stop()
        if hasattr(cls, "work"):
            shutil.rmtree(cls.work, ignore_errors=True)
