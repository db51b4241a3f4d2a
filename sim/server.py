#!/usr/bin/python3
"""A simulated Kubernetes API server for the real kubectl (1.30 and newer).

It serves, over plain HTTP on a loopback port: the server version, legacy
discovery (kubectl falls back to it from aggregated discovery), lists and single
objects as JSON (Table responses when asked for them), pod logs, and exec over
WebSocket (v5.channel.k8s.io, also v4), which kubectl cp uses too. Commands run
natively in the simulated containers of sim/container.py, never on the host.

Run: server.py (--fixture FILE | --scale NSxPODSxCONTAINERS) --state-dir DIR
It writes DIR/kubeconfig, then DIR/server.json ({"port", "pid"}) once it listens,
and logs requests to DIR/requests.log and exec calls to DIR/exec.log (JSON lines).
"""

import argparse
import asyncio
import json
import os
import signal
import socket
import sys

if __package__ in (None, ""):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import yaml
from aiohttp import WSMsgType, web

from sim import registry
from sim.cluster import Cluster
from sim.container import ExecContext
from sim.matching import field_matches, label_matches
from sim.tables import to_table

VERSION = {"major": "1", "minor": "32", "gitVersion": "v1.32.4", "gitCommit": "59526cd4867447956156ae3a602fcbac10a2c335",
           "gitTreeState": "clean", "buildDate": "2025-04-22T16:03:19Z", "goVersion": "go1.23.8",
           "compiler": "gc", "platform": "linux/amd64"}

EXEC_PROTOCOLS = ("v5.channel.k8s.io", "v4.channel.k8s.io")
STDIN, STDOUT, STDERR, ERROR = 0, 1, 2, 3
CLOSE_SIGNAL = 255
CHUNK = 16 * 1024
# How long to wait for the client to show it listens before output is sent anyway.
READY_TIMEOUT = 10.0


def json_response(body, code=200):
    return web.Response(text=json.dumps(body), status=code, content_type="application/json")


def failure(code, reason, message, details=None):
    body = {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
            "message": message, "reason": reason, "code": code}
    if details:
        body["details"] = details
    return json_response(body, code)


def not_found(kind=None, name=None):
    if kind is None:
        return failure(404, "NotFound", "the server could not find the requested resource",
                       {"causes": [{"reason": "UnexpectedServerResponse", "message": "404 page not found"}]})
    return failure(404, "NotFound", f'{kind.qualified} "{name}" not found',
                   {"name": name, "group": kind.group, "kind": kind.resource})


class Simulator:
    def __init__(self, cluster, state_dir):
        self.cluster = cluster
        self.state_dir = state_dir
        self.request_log = open(os.path.join(state_dir, "requests.log"), "a", buffering=1)
        self.exec_log = open(os.path.join(state_dir, "exec.log"), "a", buffering=1)

    # ------------------------------------------------------------ routing

    async def handle(self, request):
        response = await self.route(request)
        self.request_log.write(f"{request.method} {request.path_qs} {getattr(response, 'status', 0)}\n")
        return response

    async def route(self, request):
        segs = [s for s in request.path.split("/") if s]
        if segs and segs[0] == "sim":
            return self.inspect(request, segs[1:])
        is_exec = len(segs) >= 2 and segs[-1] in ("exec", "attach")
        if request.method not in ("GET", "HEAD") and not is_exec:
            return failure(405, "MethodNotAllowed", "the simulated cluster is read-only")
        if segs == ["version"]:
            return json_response(VERSION)
        if segs == ["api"]:
            return json_response(registry.api_versions())
        if segs == ["apis"]:
            return json_response(registry.api_group_list())
        if len(segs) >= 2 and segs[0] == "api":
            group, version, rest = "", segs[1], segs[2:]
        elif len(segs) >= 2 and segs[0] == "apis":
            if len(segs) == 2:
                doc = registry.api_group(segs[1])
                return json_response(doc) if doc else not_found()
            group, version, rest = segs[1], segs[2], segs[3:]
        else:
            return not_found()
        if not rest:
            doc = registry.resource_list(group, version)
            return json_response(doc) if doc else not_found()
        return await self.resource_request(request, group, version, rest)

    async def resource_request(self, request, group, version, rest):
        namespace = None
        if rest[0] == "namespaces" and len(rest) >= 3 and rest[2] not in ("status", "finalize"):
            namespace, rest = rest[1], rest[2:]
        kind = registry.find(group, rest[0])
        if kind is None or kind.version != version:
            return not_found()
        name = rest[1] if len(rest) > 1 else None
        sub = rest[2] if len(rest) > 2 else None
        if len(rest) > 3 or (namespace is not None and not kind.namespaced):
            return not_found()
        if name is None:
            return self.list_objects(request, kind, namespace)
        if kind.namespaced and namespace is None:
            return not_found()
        obj = self.cluster.get(kind, namespace or "", name)
        if obj is None:
            return not_found(kind, name)
        if sub is None or sub == "status":
            if "as=Table" in request.headers.get("Accept", ""):
                return json_response(to_table(kind, [obj], obj["metadata"]["resourceVersion"]))
            return json_response(obj)
        if kind.kind == "Pod" and sub == "log":
            return self.pod_log(request, obj)
        if kind.kind == "Pod" and sub == "exec":
            return await self.pod_exec(request, obj)
        return not_found()

    def list_objects(self, request, kind, namespace):
        items = self.cluster.list(kind, namespace)
        fsel = request.query.get("fieldSelector", "")
        lsel = request.query.get("labelSelector", "")
        items = [o for o in items if field_matches(o, fsel) and label_matches(o, lsel)]
        rv = str(self.cluster.resource_version)
        if "as=Table" in request.headers.get("Accept", ""):
            return json_response(to_table(kind, items, rv))
        return json_response({"kind": kind.kind + "List", "apiVersion": kind.api_version,
                              "metadata": {"resourceVersion": rv}, "items": items})

    def _pick_container(self, pod, name, init_too=False):
        names = [c["name"] for c in pod["spec"]["containers"]]
        if init_too:
            names += [c["name"] for c in pod["spec"].get("initContainers", [])]
        pod_name = pod["metadata"]["name"]
        if not name:
            if len(names) == 1:
                return names[0], None
            return None, failure(400, "BadRequest", f"a container name must be specified for pod {pod_name}, "
                                                    f"choose one of: [{' '.join(names)}]")
        if name not in names:
            return None, failure(400, "BadRequest", f"container {name} is not valid for pod {pod_name}")
        return name, None

    def pod_log(self, request, pod):
        # Logs, unlike exec, reach the init containers as well.
        name, error = self._pick_container(pod, request.query.get("container"), init_too=True)
        if error:
            return error
        meta = pod["metadata"]
        c = self.cluster.container(meta["namespace"], meta["name"], name)
        if request.query.get("previous") not in ("true", "1"):
            return web.Response(text=c.log, content_type="text/plain")
        if not c.restarts:
            return failure(400, "BadRequest",
                           f'previous terminated container "{name}" in pod "{meta["name"]}" not found')
        return web.Response(text=c.previous_log, content_type="text/plain")

    # ------------------------------------------------------------ exec over WebSocket

    async def pod_exec(self, request, pod):
        name, error = self._pick_container(pod, request.query.get("container"))
        if error:
            return error
        if request.headers.get("Upgrade", "").lower() != "websocket":
            return failure(400, "BadRequest", "this simulated cluster streams exec only over WebSocket "
                                              "(v5.channel.k8s.io or v4.channel.k8s.io): use kubectl 1.30 or newer")
        meta = pod["metadata"]
        container = self.cluster.container(meta["namespace"], meta["name"], name)
        argv = request.query.getall("command", [])
        wants_stdin = request.query.get("stdin") in ("true", "1")

        ws = web.WebSocketResponse(protocols=EXEC_PROTOCOLS, autoping=False, compress=False,
                                   max_msg_size=0, timeout=5.0)
        await ws.prepare(request)
        protocol = ws.ws_protocol
        if protocol not in EXEC_PROTOCOLS:
            await ws.close(message=b"no supported stream protocol")
            return ws

        stdin_seen, pong_seen = asyncio.Event(), asyncio.Event()

        async def read_client():
            while True:
                msg = await ws.receive()
                if msg.type == WSMsgType.PING:
                    await ws.pong(msg.data)
                elif msg.type == WSMsgType.PONG:
                    pong_seen.set()
                elif msg.type == WSMsgType.BINARY:
                    if msg.data and msg.data[0] in (STDIN, CLOSE_SIGNAL):
                        stdin_seen.set()
                elif msg.type in (WSMsgType.CLOSE, WSMsgType.CLOSING, WSMsgType.CLOSED, WSMsgType.ERROR):
                    return

        reader = asyncio.ensure_future(read_client())
        try:
            # The client attaches its stream readers only after the handshake and drops
            # whatever arrives before. With stdin (v5) its first stdin message - the close
            # signal when stdin is the null device - comes after all streams exist;
            # otherwise a ping round trip shows its read loop is running.
            if protocol == EXEC_PROTOCOLS[0] and wants_stdin:
                await self._wait(stdin_seen)
            else:
                await ws.ping(b"ready")
                await self._wait(pong_seen)
                await asyncio.sleep(0.05)

            result = ExecContext(container, self.cluster.session_stores).run(argv)
            if result.hang:
                # A tool that never ends: the stream stays open until the client gives up.
                await reader
                return ws
            self.exec_log.write(json.dumps({"namespace": meta["namespace"], "pod": meta["name"],
                                            "container": name, "command": argv, "code": result.code,
                                            "protocol": protocol}) + "\n")
            # Standard error first: kubectl cp stops reading once the archive ends.
            for channel, data in ((STDERR, result.stderr), (STDOUT, result.stdout)):
                for i in range(0, len(data), CHUNK):
                    await ws.send_bytes(bytes([channel]) + data[i:i + CHUNK])
            await ws.send_bytes(bytes([ERROR]) + json.dumps(self._exec_status(argv, result.code)).encode())
            await ws.close()
        except (ConnectionResetError, asyncio.CancelledError):
            pass
        finally:
            reader.cancel()
        return ws

    @staticmethod
    async def _wait(event):
        try:
            await asyncio.wait_for(event.wait(), READY_TIMEOUT)
        except asyncio.TimeoutError:
            pass

    @staticmethod
    def _exec_status(argv, code):
        if code == 0:
            return {"metadata": {}, "status": "Success"}
        return {"metadata": {}, "status": "Failure",
                "message": f"command terminated with non-zero exit code: error executing command "
                           f"[{' '.join(argv)}], exit code {code}",
                "reason": "NonZeroExitCode",
                "details": {"causes": [{"reason": "ExitCode", "message": str(code)}]}}

    # ------------------------------------------------------------ inspection for tests

    def inspect(self, request, segs):
        """GET /sim/files/<ns>/<pod>/<container>?path=P: what a container holds at P."""
        if len(segs) == 4 and segs[0] == "files":
            c = self.cluster.container(*segs[1:])
            if c is None:
                return failure(404, "NotFound", "no such container")
            path = request.query.get("path", "/")
            node = c.fs.get(path)
            return json_response({"path": path, "exists": node is not None,
                                  "isDir": bool(node and node.is_dir),
                                  "size": len(node.data) if node and not node.is_dir else 0,
                                  "children": c.fs.children(path) if node and node.is_dir else []})
        return failure(404, "NotFound", "unknown inspection request")


# ---------------------------------------------------------------- process

def write_kubeconfig(path, port):
    config = {
        "apiVersion": "v1", "kind": "Config",
        "clusters": [{"name": "diagsnap-sim", "cluster": {"server": f"http://127.0.0.1:{port}"}}],
        "users": [{"name": "diagsnap-sim", "user": {}}],
        "contexts": [{"name": "diagsnap-sim",
                      "context": {"cluster": "diagsnap-sim", "user": "diagsnap-sim", "namespace": "default"}}],
        "current-context": "diagsnap-sim",
    }
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        yaml.safe_dump(config, f, sort_keys=False)
    os.replace(tmp, path)


def load_fixture(args):
    if args.scale:
        from sim.generate import generate
        ns, pods, containers = (int(x) for x in args.scale.lower().split("x"))
        return generate(ns, pods, containers)
    with open(args.fixture) as f:
        return yaml.safe_load(f)


async def serve(args):
    cluster = Cluster(load_fixture(args))
    os.makedirs(args.state_dir, exist_ok=True)
    sim = Simulator(cluster, args.state_dir)
    app = web.Application(client_max_size=16 * 1024 * 1024)
    app.router.add_route("*", "/{tail:.*}", sim.handle)
    runner = web.AppRunner(app, handle_signals=False, access_log=None)
    await runner.setup()

    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", args.port))
    sock.listen(512)
    port = sock.getsockname()[1]
    site = web.SockSite(runner, sock, backlog=512, shutdown_timeout=1.0)
    await site.start()

    write_kubeconfig(os.path.join(args.state_dir, "kubeconfig"), port)
    ready = os.path.join(args.state_dir, "server.json")
    with open(ready + ".tmp", "w") as f:
        json.dump({"port": port, "pid": os.getpid()}, f)
    os.replace(ready + ".tmp", ready)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        loop.add_signal_handler(sig, stop.set)
    parent = os.getppid()

    async def watch_parent():
        # Never outlive the process that started us, even if it was killed outright.
        while not stop.is_set():
            if os.getppid() != parent:
                stop.set()
            await asyncio.sleep(0.5)

    watcher = asyncio.ensure_future(watch_parent()) if args.exit_with_parent else None
    await stop.wait()
    if watcher:
        watcher.cancel()
    await runner.cleanup()


def main(argv=None):
    ap = argparse.ArgumentParser(description="Simulated Kubernetes API server for kubectl.")
    src = ap.add_mutually_exclusive_group(required=True)
    src.add_argument("--fixture", help="fixture YAML file")
    src.add_argument("--scale", help="generated fixture NSxPODSxCONTAINERS, e.g. 3x10x2")
    ap.add_argument("--state-dir", required=True, help="where kubeconfig, server.json and logs go")
    ap.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (default: a free one)")
    ap.add_argument("--exit-with-parent", action="store_true", help="stop when the parent process ends")
    args = ap.parse_args(argv)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
