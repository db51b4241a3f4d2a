#!/usr/bin/python3
"""A stand-in for the cluster client, driven by a JSON fixture.

It answers exactly the command forms the collector sends and nothing else; any
other form exits with status 64 and is noted in <state>/unexpected.jsonl so that
a test can tell a wrong command line from a failing cluster.

Environment:
  FAKE_KUBECTL_FIXTURE  path of the fixture (required)
  FAKE_KUBECTL_LOG      every call's argv is appended here, one JSON list a line
  FAKE_KUBECTL_STATE    directory for the fake containers' files and the counters
                        (default: beside the fixture, "fake_state")
  FAKE_KUBECTL_SLEEP    seconds every call waits before answering
  FAKE_KUBECTL_SEEN     every call's kubeconfig is appended here, one JSON object a line:
                        {"argv", "kubeconfig" (KUBECONFIG or null), "context", "server"}
                        (context and server as that file names them at the time of the call)
  KUBECONFIG, HOME      the kubeconfig, read as the real client reads it (one file only)

Fixture:
  {
    "namespaces": {
      "<ns>": {
        "pods": {
          "<pod>": {
            "containers": {
              "<container>": {
                "cores": ["core.1", ...],      # files in /shared/core; absent: no such directory
                "tool": "ok" | "fail" | "absent",   # the snapshot tool (default absent)
                "log": "text",                 # the container log (default names the container)
                "log_file": "path",            # instead of log: streamed from this file as it is, of any
                                               # size (--tail is not applied to it)
                "binq": true,                  # the query tool is present
                "restarts": 3,                 # restartCount in the pod's status (absent: no such key)
                "previous_log": "text",        # the previous instance's log (default names it)
                "env": {"NAME": "value"},      # the container's env in the pod YAML and its description
                "log_mode": 0                  # the log's file mode once written (the fake changes the mode of
                                               # its standard output, the collector's redirect)
              }
            },
            "init_containers": {"<name>": {"log": ..., "restarts": ..., "previous_log": ...}},
            "sesq": "svc" | ["svc1", "svc2"]    # SESSIONDB_EXTERNAL_SERVICE values in its description
          }
        },
        "objects": {"<kind>": ["name", ...]},  # objects of namespaced kinds ("pods" comes from "pods")
        "object_data": {"<kind>": {"<name>": {"key": "value"}}}  # an object's data (a ConfigMap's), in its
                                                              # YAML ("data:") and description ("Data")
      }
    },
    "namespaced_kinds": ["<kind>", ...],
    "cluster_objects": {"<kind>": ["name", ...]},   # its keys are the cluster-scoped kinds
    "listing_suffix": "text",      # appended to every name listing
    "fail": [{"words": [...], "without": [...], "status": 1, "stdout": "text", "stderr": "text",
              "stdout_file": "path", "partial_copy": true}],   # stdout_file: its bytes follow stdout
    "sleep": [{"words": [...], "seconds": 0.5}],
    "rendezvous": [{"words": [...], "seconds": 10, "count": 2}],  # wait until count calls have run at once
    "hold": [{"words": [...], "mark": "path", "until": "path", "seconds": 30}],
                                   # create mark, then wait until the file until exists
    "unreachable_servers": ["https://..."],  # calls to a context with this server are refused
    "hang": [{"words": [...]}]     # never answer (see hang below)
  }
A rule applies to a call whose argv holds every one of its words and none of its "without" words
(e.g. {"words": ["get"], "without": ["-n"]}: the reads at cluster scope).
"auth can-i VERB RESOURCE -n NS" answers "yes" (a "fail" rule with stdout "no\n" makes it refuse).
"logs -n NS POD -c C [--previous]" may end in the collector's window words: --since=... and
--since-time=... are taken and change nothing, --tail=N keeps the last N lines.
"config view --minify --flatten --raw [--context NAME]" answers from the kubeconfig.

Per container, <state>/containers/<hex ns>/<hex pod>/<hex container>/ holds tmp/diagsnap.tar.gz
(the tool's archive inside the container: written by a tool run, taken by cp, removed by rm -f)
and made.tar.gz (a copy of the last archive the tool made, for comparison).
<state>/concurrency holds "<running> <most ever running>".
<state>/hanging.jsonl gets one line per hanging call: {"argv", "pid", "pgid", "helper"}.
"""

import fcntl
import gzip
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import time

NAME_TEMPLATE = "{{range .items}}{{.metadata.name}} {{end}}"
CONTAINERS_JSONPATH = "jsonpath={.spec.containers[*].name}"
TOOL = "/usr/bin/diagsnap-collect"
TOOL_ARCHIVE = "/tmp/diagsnap.tar.gz"


class Unexpected(Exception):
    pass


class LogFile:
    """A log served from a file, streamed to standard output as it is: a log of
    gigabytes costs no memory."""

    def __init__(self, path):
        self.path = path


def log_window(words):
    """The window words after "logs -n NS POD -c C [--previous]": --since= and
    --since-time= are taken (the fake's lines carry no times), --tail=N keeps the
    last N lines. Gives N or None."""
    tail = None
    for word in words:
        if word.startswith(("--since=", "--since-time=")):
            continue
        if not word.startswith("--tail="):
            raise Unexpected()
        tail = int(word[len("--tail="):])
    return tail


def last_lines(text, n):
    if n is None or isinstance(text, LogFile):
        return text
    parts = text.split("\n")  # only a newline ends a line; a last line without one counts
    lines = [part + "\n" for part in parts[:-1]] + ([parts[-1]] if parts[-1] else [])
    return "".join(lines[max(len(lines) - n, 0):])


def hexname(name):
    return name.encode("utf-8").hex()


def append_line(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, (text + "\n").encode("utf-8"))
    finally:
        os.close(fd)


def update_concurrency(state, delta):
    path = os.path.join(state, "concurrency")
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX)
        text = os.read(fd, 100).decode() or "0 0"
        running, most = (int(x) for x in text.split())
        running += delta
        most = max(most, running)
        os.lseek(fd, 0, os.SEEK_SET)
        os.ftruncate(fd, 0)
        os.write(fd, f"{running} {most}".encode())
    finally:
        os.close(fd)


def most_running(state):
    with open(os.path.join(state, "concurrency")) as f:
        return int((f.read() or "0 0").split()[1])


def await_overlap(state, seconds, count):
    """Holds a call until count calls have run at once (itself included), so a
    test of how many run together sees them together however loaded the
    machine is."""
    deadline = time.monotonic() + seconds
    while most_running(state) < count and time.monotonic() < deadline:
        time.sleep(0.01)


def kubeconfig_path():
    return os.environ.get("KUBECONFIG") or os.path.join(os.environ.get("HOME", "/"), ".kube", "config")


def load_kubeconfig():
    """The kubeconfig as a dict, or None when it cannot be read."""
    import yaml
    try:
        with open(kubeconfig_path(), encoding="utf-8") as f:
            return yaml.safe_load(f) or {}
    except OSError:
        return None


def named(config, key, name):
    for entry in config.get(key) or []:
        if entry.get("name") == name:
            return entry
    return None


def server_of(config, context_name):
    context = named(config or {}, "contexts", context_name)
    cluster = context and named(config, "clusters", (context.get("context") or {}).get("cluster"))
    return cluster and (cluster.get("cluster") or {}).get("server")


def config_view(argv):
    """config view --minify --flatten --raw [--context NAME], as the real client answers it."""
    import yaml
    if argv[:5] != ["config", "view", "--minify", "--flatten", "--raw"]:
        raise Unexpected()
    rest = argv[5:]
    if rest and (len(rest) != 2 or rest[0] != "--context"):
        raise Unexpected()
    config = load_kubeconfig() or {}
    name = rest[1] if rest else config.get("current-context")
    if not name:
        raise Failure(1, "error: current-context must exist in order to minify")
    context = named(config, "contexts", name)
    if context is None:
        raise Failure(1, f"error: cannot locate context {name}")
    cluster_name = (context.get("context") or {}).get("cluster")
    user_name = (context.get("context") or {}).get("user")
    minified = {
        "apiVersion": "v1",
        "clusters": [c for c in config.get("clusters") or [] if c.get("name") == cluster_name],
        "contexts": [context],
        "current-context": name,
        "kind": "Config",
        "preferences": {},
        "users": [u for u in config.get("users") or [] if u.get("name") == user_name],
    }
    return yaml.safe_dump(minified, default_flow_style=False)


def note_kubeconfig(path, argv):
    config = load_kubeconfig()
    context = (config or {}).get("current-context")
    append_line(path, json.dumps({"argv": argv, "kubeconfig": os.environ.get("KUBECONFIG"), "context": context,
                                  "server": server_of(config, context)}, ensure_ascii=False))


def refuse_unreachable(fixture):
    config = load_kubeconfig()
    server = server_of(config, (config or {}).get("current-context"))
    if server and server in fixture.get("unreachable_servers", []):
        host = server.split("://", 1)[-1]
        raise Failure(1, f"The connection to the server {host} was refused - did you specify the right host or port?")


def hold(rule):
    """Marks that the call has begun, then waits for the test to let it go on."""
    with open(rule["mark"], "w"):
        pass
    deadline = time.monotonic() + float(rule.get("seconds", 30))
    while not os.path.exists(rule["until"]) and time.monotonic() < deadline:
        time.sleep(0.01)


def hang(state, argv):
    """Never answers, as a client whose API server stopped answering or whose
    exec'd tool hangs. It starts a helper process first, as a real client's
    exec or port-forward may, so a test can tell that the caller ended the
    whole process group; then it reports itself, so the test knows the call
    has begun, and waits for ever."""
    helper = subprocess.Popen(["sleep", "3600"], stdin=subprocess.DEVNULL)
    append_line(os.path.join(state, "hanging.jsonl"),
                json.dumps({"argv": argv, "pid": os.getpid(), "pgid": os.getpgid(0), "helper": helper.pid}))
    while True:
        time.sleep(3600)


def rule_for(rules, argv):
    for rule in rules or []:
        if all(word in argv for word in rule["words"]) and not any(word in argv for word in rule.get("without", [])):
            return rule
    return None


class Cluster:
    def __init__(self, fixture, state):
        self.fixture = fixture
        self.state = state
        self.namespaces = fixture.get("namespaces", {})

    # ---- lookups ----
    def namespace(self, ns):
        if ns not in self.namespaces:
            raise Failure(1, f'Error from server (NotFound): namespaces "{ns}" not found')
        return self.namespaces[ns]

    def pod(self, ns, pod):
        pods = self.namespace(ns).get("pods", {})
        if pod not in pods:
            raise Failure(1, f'Error from server (NotFound): pods "{pod}" not found')
        return pods[pod]

    def container(self, ns, pod, name, init_too=False):
        spec = self.pod(ns, pod)
        containers = dict(spec.get("containers", {}))
        if init_too:
            containers.update(spec.get("init_containers", {}))
        if name not in containers:
            raise Failure(1, f"error: container {name} not found in pod {pod}")
        return containers[name]

    def container_log(self, ns, pod, name, previous):
        spec = self.container(ns, pod, name, init_too=True)
        if not previous:
            if "log_file" in spec:
                return LogFile(spec["log_file"])
            return spec.get("log", f"log of {ns}/{pod}/{name}\n")
        if not spec.get("restarts"):
            raise Failure(1, f'Error from server (BadRequest): previous terminated container "{name}" '
                             f'in pod "{pod}" not found')
        return spec.get("previous_log", f"previous log of {ns}/{pod}/{name}\n")

    def objects(self, ns, kind):
        if ns is None:
            return self.fixture.get("cluster_objects", {}).get(kind, [])
        space = self.namespace(ns)
        if kind in ("pods", "pod"):
            return list(space.get("pods", {}))
        return space.get("objects", {}).get(kind, [])

    def set_log_mode(self, argv):
        """A log whose container asks for it gets that mode, through the descriptor
        the collector redirected standard output to."""
        if argv[:2] != ["logs", "-n"] or len(argv) < 6:
            return
        mode = self.container(argv[2], argv[3], argv[5], init_too=True).get("log_mode")
        if mode is not None:
            sys.stdout.flush()
            os.fchmod(sys.stdout.fileno(), mode)

    def container_dir(self, ns, pod, container):
        return os.path.join(self.state, "containers", hexname(ns), hexname(pod), hexname(container))

    def listing(self, names):
        return "".join(name + " " for name in names) + self.fixture.get("listing_suffix", "")

    # ---- texts ----
    def pod_yaml(self, ns, pod):
        spec = self.pod(ns, pod)
        lines = ["apiVersion: v1", "kind: Pod", "metadata:", f"  name: {json.dumps(pod)}",
                 f"  namespace: {json.dumps(ns)}", "spec:"]
        groups = [("containers", "containerStatuses", spec.get("containers", {}))]
        if spec.get("init_containers"):
            groups.append(("initContainers", "initContainerStatuses", spec["init_containers"]))
        for key, _, containers in groups:
            lines.append(f"  {key}:")
            for name, container in containers.items():
                lines += [f"  - name: {json.dumps(name)}", f"    image: {json.dumps('example/' + name + ':1')}"]
                if container.get("env"):
                    lines.append("    env:")
                    for var, value in container["env"].items():
                        lines += [f"    - name: {json.dumps(var)}", f"      value: {json.dumps(value)}"]
        lines.append("status:")
        for _, key, containers in groups:
            lines.append(f"  {key}:")
            for name, container in containers.items():
                lines += [f"  - name: {json.dumps(name)}",
                          f"    containerID: {json.dumps('containerd://' + hexname(ns + '/' + pod + '/' + name))}",
                          f"    image: {json.dumps('example/' + name + ':1')}"]
                if "restarts" in container:
                    lines.append(f"    restartCount: {container['restarts']}")
        return "\n".join(lines) + "\n"

    def pod_description(self, ns, pod):
        spec = self.pod(ns, pod)
        sesq = spec.get("sesq", [])
        if isinstance(sesq, str):
            sesq = [sesq]
        lines = [f"Name:         {pod}", f"Namespace:    {ns}", "Containers:"]
        for index, (name, container) in enumerate(spec.get("containers", {}).items()):
            lines += [f"  {name}:", "    Environment:", "      LOG_LEVEL:  info"]
            lines += [f"      {var}:  {value}" for var, value in (container.get("env") or {}).items()]
            if index == 0:
                lines += [f"      SESSIONDB_EXTERNAL_SERVICE:\t {value}" for value in sesq]
        return "\n".join(lines) + "\n"

    def object_data(self, ns, kind, name):
        if ns is None:
            return {}
        return self.namespace(ns).get("object_data", {}).get(kind, {}).get(name, {})

    def object_dump(self, ns, kind, names, form):
        out = []
        for name in names:
            data = self.object_data(ns, kind, name)
            if form == "yaml":
                text = f"- kind: {json.dumps(kind)}\n  name: {json.dumps(name)}\n  namespace: {json.dumps(ns or '')}"
                if data:
                    text += "\n  data:" + "".join(f"\n    {key}: {json.dumps(value)}" for key, value in data.items())
                out.append(text)
            else:
                text = f"Name:  {name}\nKind:  {kind}\nNamespace:  {ns or ''}\n"
                if data:
                    text += "\nData\n====\n" + "".join(f"{key}:\n----\n{value}\n\n" for key, value in data.items())
                out.append(text)
        if form == "yaml":
            return "apiVersion: v1\nkind: List\nitems:\n" + "\n".join(out) + "\n"
        return "\n".join(out)

    def snapshot(self, ns, pod, container, options):
        data = io.BytesIO()
        with tarfile.open(fileobj=data, mode="w", format=tarfile.PAX_FORMAT) as tar:
            def add(name, body=None):
                info = tarfile.TarInfo(name)
                info.mtime = 1714554245
                if body is None:
                    info.type = tarfile.DIRTYPE
                    info.mode = 0o755
                    tar.addfile(info)
                else:
                    raw = body.encode("utf-8")
                    info.size = len(raw)
                    info.mode = 0o644
                    tar.addfile(info, io.BytesIO(raw))
            add("diagsnap")
            add("diagsnap/manifest.json", json.dumps(
                {"namespace": ns, "pod": pod, "container": container, "options": options}) + "\n")
            add("diagsnap/commands")
            add("diagsnap/commands/uname.txt", f"Linux {container}\n")
        return gzip.compress(data.getvalue(), mtime=0)

    # ---- commands ----
    def run(self, argv):
        a = argv
        if a == ["version"]:
            return "Client Version: v1.29.0-fake\n"
        if len(a) == 6 and a[:2] == ["auth", "can-i"] and a[4] == "-n":
            return "yes\n"
        if len(a) == 3 and a[:2] == ["get", "namespace"]:
            self.namespace(a[2])
            return f"NAME   STATUS   AGE\n{a[2]}   Active   1d\n"
        if len(a) == 4 and a[0] == "api-resources" and a[1] == "-o=name" and a[3] == "--sort-by=name":
            if a[2] == "--namespaced=true":
                kinds = self.fixture.get("namespaced_kinds", [])
            elif a[2] == "--namespaced=false":
                kinds = list(self.fixture.get("cluster_objects", {}))
            else:
                raise Unexpected()
            return "".join(kind + "\n" for kind in sorted(kinds))
        if len(a) == 6 and a[0] == "-n" and a[2] == "get" and a[4] == "--template" and a[5] == NAME_TEMPLATE:
            return self.listing(self.objects(a[1], a[3]))
        if len(a) == 4 and a[0] == "get" and a[2] == "--template" and a[3] == NAME_TEMPLATE:
            return self.listing(self.objects(None, a[1]))
        if len(a) == 7 and a[0] == "-n" and a[2:4] == ["get", "pod"] and a[5] == "-o" and a[6] == CONTAINERS_JSONPATH:
            return " ".join(self.pod(a[1], a[4]).get("containers", {}))
        if a and a[0] in ("get", "describe") and len(a) >= 2:
            return self.dump(a)
        if len(a) >= 9 and a[:3] == ["exec", "-i", "-n"] and a[5] == "-c" and a[7] == "--":
            return self.exec(a[3], a[4], a[6], a[8:])
        if len(a) == 7 and a[:2] == ["cp", "-n"] and a[5] == "-c":
            return self.copy(a[2], a[3], a[4], a[6])
        if len(a) >= 6 and a[:2] == ["logs", "-n"] and a[4] == "-c":
            previous = a[6:7] == ["--previous"]
            tail = log_window(a[7 if previous else 6:])
            return last_lines(self.container_log(a[2], a[3], a[5], previous), tail)
        if a == ["cluster-info", "dump"]:
            return '{"kind": "NodeList", "items": []}\n'
        raise Unexpected()

    def dump(self, a):
        verb, kind, rest = a[0], a[1], a[2:]
        form = "describe"
        if verb == "get":
            if rest[-2:] != ["-o", "yaml"]:
                raise Unexpected()
            rest, form = rest[:-2], "yaml"
        ns = None
        if rest[:1] == ["-n"]:
            if len(rest) < 2:
                raise Unexpected()
            ns, rest = rest[1], rest[2:]
        if len(rest) > 1:
            raise Unexpected()
        name = rest[0] if rest else None
        if kind in ("pod", "pods") and ns is not None and name is not None:
            self.pod(ns, name)
            return self.pod_yaml(ns, name) if form == "yaml" else self.pod_description(ns, name)
        names = self.objects(ns, kind)
        if name is not None:
            if name not in names:
                raise Failure(1, f'Error from server (NotFound): {kind} "{name}" not found')
            names = [name]
        return self.object_dump(ns, kind, names, form)

    def exec(self, ns, pod, container, command):
        spec = self.container(ns, pod, container)
        tool = spec.get("tool", "absent")
        if command == ["ls", "-1", "/shared/core"]:
            if "cores" not in spec:
                raise Failure(2, "ls: cannot access '/shared/core': No such file or directory")
            return "".join(name + "\n" for name in spec["cores"])
        if command == ["ls", "-l", TOOL]:
            if tool == "absent":
                raise Failure(2, f"ls: cannot access '{TOOL}': No such file or directory")
            return f"-rwxr-xr-x 1 root root 4096 Jan  1 00:00 {TOOL}\n"
        if command and command[0] == TOOL:
            if tool == "absent":
                raise Failure(127, "exec: not found")
            if tool == "fail":
                raise Failure(3, "diagsnap-collect: collection failed")
            archive = self.snapshot(ns, pod, container, command[1:])
            where = self.container_dir(ns, pod, container)
            os.makedirs(os.path.join(where, "tmp"), exist_ok=True)
            for path in (os.path.join(where, "tmp", "diagsnap.tar.gz"), os.path.join(where, "made.tar.gz")):
                with open(path, "wb") as out:
                    out.write(archive)
            return "collected\n"
        if command == ["rm", "-f", TOOL_ARCHIVE]:
            path = os.path.join(self.container_dir(ns, pod, container), "tmp", "diagsnap.tar.gz")
            if os.path.exists(path):
                os.unlink(path)
            return ""
        if command and command[0] == "binq":
            if not spec.get("binq"):
                raise Failure(127, "binq: not found")
            return "binq dump: " + " ".join(command[1:]) + "\n"
        raise Unexpected()

    def copy(self, ns, source, destination, container):
        pod, _, path = source.rpartition(":")
        if path != TOOL_ARCHIVE:
            raise Unexpected()
        self.container(ns, pod, container)
        archive = os.path.join(self.container_dir(ns, pod, container), "tmp", "diagsnap.tar.gz")
        if not os.path.exists(archive):
            raise Failure(1, f"tar: {TOOL_ARCHIVE}: No such file or directory")
        with open(archive, "rb") as src, open(destination, "wb") as out:
            out.write(src.read())
        return ""


class Failure(Exception):
    def __init__(self, status, message, stdout=""):
        super().__init__(message)
        self.status = status
        self.stdout = stdout


def main():
    argv = sys.argv[1:]
    fixture_path = os.environ["FAKE_KUBECTL_FIXTURE"]
    with open(fixture_path, encoding="utf-8") as f:
        fixture = json.load(f)
    state = os.environ.get("FAKE_KUBECTL_STATE") or os.path.join(os.path.dirname(fixture_path), "fake_state")
    os.makedirs(state, exist_ok=True)
    log = os.environ.get("FAKE_KUBECTL_LOG")
    if log:
        append_line(log, json.dumps(argv, ensure_ascii=False))
    seen = os.environ.get("FAKE_KUBECTL_SEEN")
    if seen:
        note_kubeconfig(seen, argv)

    update_concurrency(state, +1)
    try:
        delay = float(os.environ.get("FAKE_KUBECTL_SLEEP") or 0)
        rule = rule_for(fixture.get("sleep"), argv)
        if rule:
            delay += float(rule["seconds"])
        if delay > 0:
            time.sleep(delay)
        if rule_for(fixture.get("hang"), argv):
            hang(state, argv)
        meeting = rule_for(fixture.get("rendezvous"), argv)
        if meeting:
            await_overlap(state, float(meeting["seconds"]), int(meeting.get("count", 2)))
        held = rule_for(fixture.get("hold"), argv)
        if held:
            hold(held)

        failing = rule_for(fixture.get("fail"), argv)
        if failing:
            if failing.get("partial_copy") and argv[:1] == ["cp"] and len(argv) == 7:
                with open(argv[4], "wb") as out:
                    out.write(b"\x1f\x8b\x08\x00partial")
            sys.stdout.write(failing.get("stdout", ""))
            if "stdout_file" in failing:
                sys.stdout.flush()
                with open(failing["stdout_file"], "rb") as source:
                    shutil.copyfileobj(source, sys.stdout.buffer, 1 << 20)
            sys.stderr.write(failing.get("stderr", "fake kubectl: failing as the fixture asks\n"))
            return int(failing.get("status", 1))

        try:
            if argv[:1] == ["config"]:
                sys.stdout.write(config_view(argv))
                return 0
            refuse_unreachable(fixture)
            cluster = Cluster(fixture, state)
            answer = cluster.run(argv)
            if isinstance(answer, LogFile):
                sys.stdout.flush()
                with open(answer.path, "rb") as source:
                    shutil.copyfileobj(source, sys.stdout.buffer, 1 << 20)
            else:
                sys.stdout.write(answer)
            cluster.set_log_mode(argv)
            return 0
        except Failure as failure:
            sys.stdout.write(failure.stdout)
            sys.stderr.write(str(failure) + "\n")
            return failure.status
        except Unexpected:
            append_line(os.path.join(state, "unexpected.jsonl"), json.dumps(argv, ensure_ascii=False))
            sys.stderr.write("fake kubectl: unsupported command: " + " ".join(argv) + "\n")
            return 64
    finally:
        sys.stdout.flush()
        update_concurrency(state, -1)


if __name__ == "__main__":
    sys.exit(main())
