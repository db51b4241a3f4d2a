"""A test case that runs diagsnap-collector with tests/fakes/fake_kubectl.py as
`kubectl`, first on PATH, in a temporary directory of its own."""

import json
import os
import shutil
import tempfile
import unittest

BIN = os.path.abspath(os.path.join(os.environ.get("DIAGSNAP_BIN_DIR", ""), "diagsnap-collector"))
SOURCE = os.environ.get("DIAGSNAP_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
FAKE = os.path.abspath(os.path.join(SOURCE, "tests", "fakes", "fake_kubectl.py"))


class FakeClientCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="diagsnap-fake-client-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.bin = os.path.join(self.tmp, "bin")
        self.work = os.path.join(self.tmp, "work")
        self.state = os.path.join(self.tmp, "state")
        os.mkdir(self.bin)
        os.mkdir(self.work)
        os.symlink(FAKE, os.path.join(self.bin, "kubectl"))

    def client_env(self, fixture, sleep=None):
        """Writes the fixture; the environment the collector runs in."""
        with open(os.path.join(self.tmp, "fixture.json"), "w") as f:
            json.dump(fixture, f)
        env = {
            "PATH": self.bin + ":/usr/bin:/bin",
            "HOME": self.tmp,
            "FAKE_KUBECTL_FIXTURE": os.path.join(self.tmp, "fixture.json"),
            "FAKE_KUBECTL_LOG": os.path.join(self.tmp, "calls.jsonl"),
            "FAKE_KUBECTL_STATE": self.state,
        }
        if sleep:
            env["FAKE_KUBECTL_SLEEP"] = str(sleep)
        return env
