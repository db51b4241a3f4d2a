"""Simulated containers: an in-memory root file system and the few programs that
the collector runs in a container through the client's exec.

Nothing here touches the host: every path lives in the container's own file
table, and every program is implemented in Python. A program runs when its file
exists in the container (looked up along PATH like a shell would); anything else
ends with status 127.
"""

import gzip
import hashlib
import io
import json
import posixpath
import tarfile
import time
from dataclasses import dataclass, field

PATH_DIRS = ["/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"]
SNAPSHOT_TOOL = "/usr/bin/diagsnap-collect"
# Times shown by ls -l and stored in archives: fixed, so runs are reproducible.
FILE_MTIME = 1714554000  # 2024-05-01 09:00:00 UTC

# What the fixture may ask of a container's snapshot tool.
SNAPSHOT_MODES = ("ok", "absent", "failing", "no-commands", "no-archive", "hang")


@dataclass
class Node:
    is_dir: bool
    data: bytes = b""
    mode: int = 0o644


class FileSystem:
    """A container's root file system: absolute, normalised paths to nodes."""

    def __init__(self):
        self.nodes = {"/": Node(True, mode=0o755)}

    @staticmethod
    def norm(path, cwd="/"):
        if not path.startswith("/"):
            path = posixpath.join(cwd, path)
        path = posixpath.normpath(path)
        return "/" + path.lstrip("/") if path != "/" else "/"

    def mkdir(self, path, mode=0o755):
        path = self.norm(path)
        parts = [p for p in path.split("/") if p]
        cur = ""
        for p in parts:
            cur += "/" + p
            node = self.nodes.get(cur)
            if node is None:
                self.nodes[cur] = Node(True, mode=mode)
            elif not node.is_dir:
                raise NotADirectoryError(cur)

    def write(self, path, data, mode=0o644):
        path = self.norm(path)
        parent = posixpath.dirname(path)
        self.mkdir(parent)
        if isinstance(data, str):
            data = data.encode()
        self.nodes[path] = Node(False, data, mode)

    def get(self, path):
        return self.nodes.get(self.norm(path))

    def exists(self, path):
        return self.norm(path) in self.nodes

    def remove(self, path):
        path = self.norm(path)
        prefix = path.rstrip("/") + "/"
        for p in [p for p in self.nodes if p == path or p.startswith(prefix)]:
            del self.nodes[p]

    def children(self, path):
        path = self.norm(path)
        prefix = "/" if path == "/" else path + "/"
        return sorted(p[len(prefix):] for p in self.nodes
                      if p != path and p.startswith(prefix) and "/" not in p[len(prefix):])

    def walk(self, path):
        """The path and everything below it, parents before children."""
        path = self.norm(path)
        prefix = path.rstrip("/") + "/"
        return sorted(p for p in self.nodes if p == path or p.startswith(prefix))


@dataclass
class Container:
    namespace: str
    pod: str
    name: str
    image: str
    container_id: str
    snapshot: str = "ok"
    log: object = None       # sim.logs.TextLog or GeneratedLog
    env: dict = field(default_factory=dict)
    fs: FileSystem = field(default_factory=FileSystem)
    restarts: int = 0        # restartCount; above 0 a previous instance left previous_log
    previous_log: object = None


@dataclass
class Result:
    stdout: bytes = b""
    stderr: bytes = b""
    code: int = 0
    hang: bool = False  # send nothing more and keep the stream open until the client goes


def _err(text, code):
    return Result(stderr=text.encode(), code=code)


class ExecContext:
    """Runs one command line (argv) in one container."""

    def __init__(self, container, session_stores):
        self.c = container
        self.fs = container.fs
        self.session_stores = session_stores

    def resolve(self, program):
        if "/" in program:
            node = self.fs.get(program)
            return self.fs.norm(program) if node and not node.is_dir else None
        for d in PATH_DIRS:
            candidate = d + "/" + program
            node = self.fs.get(candidate)
            if node and not node.is_dir:
                return candidate
        return None

    def run(self, argv):
        if not argv:
            return _err("error: no command given\n", 1)
        path = self.resolve(argv[0])
        impl = PROGRAMS.get(posixpath.basename(path)) if path else None
        if impl is None:
            return _err(f'exec: "{argv[0]}": executable file not found in $PATH\n', 127)
        return impl(self, argv[1:])


# ---------------------------------------------------------------- ls, rm, tar

def _mode_text(node):
    bits = "rwxrwxrwx"
    perm = "".join(bits[i] if node.mode & (1 << (8 - i)) else "-" for i in range(9))
    return ("d" if node.is_dir else "-") + perm


def _long_line(node, name):
    size = 4096 if node.is_dir else len(node.data)
    stamp = time.strftime("%b %e %H:%M", time.gmtime(FILE_MTIME))
    return f"{_mode_text(node)} 1 root root {size:>8} {stamp} {name}"


def prog_ls(ctx, args):
    long_fmt = show_all = False
    paths = []
    for a in args:
        if a.startswith("-") and len(a) > 1:
            for ch in a[1:]:
                if ch == "l":
                    long_fmt = True
                elif ch == "a":
                    show_all = True
                elif ch == "1":
                    pass
                else:
                    return _err(f"ls: invalid option -- '{ch}'\n", 2)
        else:
            paths.append(a)
    paths = paths or ["."]
    out, err, code = [], [], 0
    files = [p for p in paths if ctx.fs.get(p) and not ctx.fs.get(p).is_dir]
    dirs = [p for p in paths if ctx.fs.get(p) and ctx.fs.get(p).is_dir]
    for p in paths:
        if not ctx.fs.exists(p):
            err.append(f"ls: cannot access '{p}': No such file or directory\n")
            code = 2
    for p in files:
        out.append((_long_line(ctx.fs.get(p), p) if long_fmt else p) + "\n")
    for i, d in enumerate(dirs):
        if len(paths) > 1:
            if out:
                out.append("\n")
            out.append(f"{d}:\n")
        names = [n for n in ctx.fs.children(d) if show_all or not n.startswith(".")]
        if long_fmt:
            out.append(f"total {4 * len(names)}\n")
        for n in names:
            node = ctx.fs.get(posixpath.join(ctx.fs.norm(d), n))
            out.append((_long_line(node, n) if long_fmt else n) + "\n")
    return Result("".join(out).encode(), "".join(err).encode(), code)


def prog_rm(ctx, args):
    force = recursive = False
    paths = []
    for a in args:
        if a.startswith("-") and len(a) > 1:
            for ch in a[1:]:
                if ch == "f":
                    force = True
                elif ch in "rR":
                    recursive = True
                else:
                    return _err(f"rm: invalid option -- '{ch}'\n", 1)
        else:
            paths.append(a)
    if not paths and not force:
        return _err("rm: missing operand\n", 1)
    err, code = [], 0
    for p in paths:
        node = ctx.fs.get(p)
        if node is None:
            if not force:
                err.append(f"rm: cannot remove '{p}': No such file or directory\n")
                code = 1
        elif node.is_dir and not recursive:
            err.append(f"rm: cannot remove '{p}': Is a directory\n")
            code = 1
        else:
            ctx.fs.remove(p)
    return Result(b"", "".join(err).encode(), code)


def _tar_bytes(fs, paths, compress=False):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz" if compress else "w", format=tarfile.GNU_FORMAT) as tar:
        for top in paths:
            for p in fs.walk(top):
                node = fs.get(p)
                info = tarfile.TarInfo(p.lstrip("/") or ".")
                info.mtime = FILE_MTIME
                info.mode = node.mode
                info.uname = info.gname = "root"
                if node.is_dir:
                    info.type = tarfile.DIRTYPE
                    tar.addfile(info)
                else:
                    info.size = len(node.data)
                    tar.addfile(info, io.BytesIO(node.data))
    return buf.getvalue()


def prog_tar(ctx, args):
    # Only creation to standard output, as kubectl cp asks for it: tar cf - PATH...
    if not args:
        return _err("tar: You must specify one of the '-Acdtrux', '--delete' or '--test-label' options\n", 2)
    letters = args[0].lstrip("-")
    rest = args[1:]
    if "c" not in letters or "f" not in letters or not rest or rest[0] != "-":
        return _err("tar: only 'tar cf - PATH...' is available in this container\n", 2)
    paths = rest[1:]
    if not paths:
        return _err("tar: Cowardly refusing to create an empty archive\n", 2)
    missing = [p for p in paths if not ctx.fs.exists(p)]
    if missing:
        # Unlike GNU tar, which would still write an empty archive, write nothing:
        # the client's copy then fails instead of silently copying nothing.
        text = "".join(f"tar: {p}: Cannot stat: No such file or directory\n" for p in missing)
        return _err(text + "tar: Exiting with failure status due to previous errors\n", 2)
    notice = b"tar: Removing leading `/' from member names\n" if any(p.startswith("/") for p in paths) else b""
    return Result(_tar_bytes(ctx.fs, paths, compress="z" in letters), notice, 0)


# ---------------------------------------------------------------- Go-style flag parsing

class FlagError(Exception):
    pass


def parse_go_flags(args, spec):
    """Parses flags the way Go's flag package does. spec: name -> "bool" | "string" | "int"."""
    values = {}
    i = 0
    while i < len(args):
        a = args[i]
        if a == "--":
            i += 1
            break
        if not a.startswith("-") or a == "-":
            break
        name = a.lstrip("-")
        if a.startswith("---") or name.startswith("="):
            raise FlagError(f"bad flag syntax: {a}")
        value = None
        if "=" in name:
            name, value = name.split("=", 1)
        kind = spec.get(name)
        if kind is None:
            raise FlagError(f"flag provided but not defined: -{name}")
        if kind == "bool":
            if value is None:
                values[name] = True
            elif value in ("1", "t", "T", "true", "TRUE", "True"):
                values[name] = True
            elif value in ("0", "f", "F", "false", "FALSE", "False"):
                values[name] = False
            else:
                raise FlagError(f'invalid boolean value "{value}" for -{name}: parse error')
        else:
            if value is None:
                i += 1
                if i >= len(args):
                    raise FlagError(f"flag needs an argument: -{name}")
                value = args[i]
            if kind == "int":
                try:
                    value = int(value, 0)
                except ValueError:
                    raise FlagError(f'invalid value "{value}" for flag -{name}: parse error')
            values[name] = value
        i += 1
    return values, args[i:]


def _usage(program, spec):
    lines = [f"Usage of {program}:"]
    for name in sorted(spec):
        kind = spec[name]
        lines.append(f"  -{name}" + ("" if kind == "bool" else f" {kind}"))
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- the snapshot tool

SNAPSHOT_FLAGS = {"base-config-path": "string", "overlay": "string", "outfile": "string",
                  "remove-privatekey-from-all-files": "bool", "local": "int", "global": "int",
                  "max-file-size": "int"}

# Commands the tool records in every snapshot, with their simulated output.
def _snapshot_commands(c):
    return [
        ("hostname", f"{c.pod}\n"),
        ("cat /etc/os-release", c.fs.get("/etc/os-release").data.decode() if c.fs.get("/etc/os-release") else ""),
        ("ls -1 /shared/core", "".join(n + "\n" for n in c.fs.children("/shared/core"))),
        ("env", "".join(f"{k}={v}\n" for k, v in sorted(c.env.items()))),
    ]


def _strip_private_keys(text):
    out, skipping = [], False
    for line in text.splitlines(keepends=True):
        if "-----BEGIN" in line and "PRIVATE KEY-----" in line:
            skipping = True
            out.append("<private key removed>\n")
            continue
        if skipping:
            if "-----END" in line and "PRIVATE KEY-----" in line:
                skipping = False
            continue
        out.append(line)
    return "".join(out)


def build_snapshot(c, options, with_commands=True):
    """The tool's gzip tar: diagsnap/manifest.json, diagsnap/commands/..., a log and
    copies of the container's configuration files."""
    files = {}
    commands = []
    if with_commands:
        counters = {}
        for cmd, output in _snapshot_commands(c):
            digest = hashlib.md5(cmd.encode()).hexdigest()
            n = counters.get(digest, 0)
            counters[digest] = n + 1
            rel = f"commands/{digest}/{n}/out"
            files["diagsnap/" + rel] = output.encode()
            commands.append({"name": cmd, "cwd": "/", "output": rel, "retcode": 0})
    limit = options.get("max-file-size", 500) * 1024 * 1024
    for path in c.fs.walk("/etc"):
        node = c.fs.get(path)
        if node.is_dir or len(node.data) > limit:
            continue
        data = node.data
        if options.get("remove-privatekey-from-all-files"):
            data = _strip_private_keys(data.decode(errors="replace")).encode()
        files["diagsnap/filesystem" + path] = data
    log = "".join(f"collected: {cmd['name']}\n" for cmd in commands)
    files["diagsnap/diagsnap-collect.log"] = log.encode()
    manifest = {
        "version": "3.0.0",
        "package_type": "container",
        "container": {"namespace": c.namespace, "pod": c.pod, "name": c.name, "image": c.image},
        "options": {k: options[k] for k in sorted(options)},
        "commands": commands,
        "log": "diagsnap-collect.log",
        "root_dir": "diagsnap",
        "filesystem_dir": "filesystem",
    }
    files["diagsnap/manifest.json"] = json.dumps(manifest, indent=3).encode()

    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        dirs = set()
        for name in sorted(files):
            parts = name.split("/")
            for i in range(1, len(parts)):
                d = "/".join(parts[:i])
                if d not in dirs:
                    dirs.add(d)
                    info = tarfile.TarInfo(d)
                    info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, FILE_MTIME
                    tar.addfile(info)
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime = len(files[name]), 0o644, FILE_MTIME
            tar.addfile(info, io.BytesIO(files[name]))
    return gzip.compress(raw.getvalue(), mtime=0)


def prog_diagsnap_collect(ctx, args):
    c = ctx.c
    try:
        options, _ = parse_go_flags(args, SNAPSHOT_FLAGS)
    except FlagError as e:
        return _err(f"{e}\n" + _usage(SNAPSHOT_TOOL, SNAPSHOT_FLAGS), 2)
    outfile = options.get("outfile")
    if not outfile:
        return _err("diagsnap-collect: -outfile is required\n", 2)
    if c.snapshot == "hang":
        return Result(hang=True)
    if c.snapshot == "failing":
        return _err(f"diagsnap-collect: error: reading overlay {options.get('overlay', '')}: "
                    "permission denied\n", 1)
    parent = ctx.fs.get(posixpath.dirname(ctx.fs.norm(outfile)))
    if parent is None or not parent.is_dir:
        return _err(f"diagsnap-collect: error: open {outfile}: no such file or directory\n", 1)
    out = [f"diagsnap-collect: collecting {c.namespace}/{c.pod}/{c.name}\n"]
    if c.snapshot == "no-archive":
        # Reports success but leaves nothing behind: the copy that follows fails.
        out.append("diagsnap-collect: done\n")
        return Result("".join(out).encode())
    archive = build_snapshot(c, options, with_commands=(c.snapshot != "no-commands"))
    ctx.fs.write(outfile, archive)
    out.append(f"diagsnap-collect: archive written to {outfile} ({len(archive)} bytes)\n")
    return Result("".join(out).encode())


# ---------------------------------------------------------------- the session-store query tool

BINQ_FLAGS = {"ipport": "string", "serverName": "string", "displayAllBins": "bool"}


def prog_binq(ctx, args):
    try:
        options, _ = parse_go_flags(args, BINQ_FLAGS)
    except FlagError as e:
        return _err(f"{e}\n" + _usage("binq", BINQ_FLAGS), 2)
    ipport = options.get("ipport", "")
    if ":" not in ipport:
        return _err(f"binq: bad -ipport {ipport!r}: missing port\n", 2)
    host, port = ipport.rsplit(":", 1)
    store = ctx.session_stores.get(host)
    if store is None or str(store.get("port", 26379)) != port:
        return _err(f"binq: dial tcp {ipport}: connect: connection refused\n", 1)
    lines = [f"server: {options.get('serverName', '')}", f"address: {ipport}"]
    if options.get("displayAllBins"):
        for i, b in enumerate(store.get("bins", [])):
            lines.append(f"bin {i}: {b}")
    return Result(("\n".join(lines) + "\n").encode())


PROGRAMS = {
    "ls": prog_ls,
    "rm": prog_rm,
    "tar": prog_tar,
    "diagsnap-collect": prog_diagsnap_collect,
    "binq": prog_binq,
}
