#!/usr/bin/python3
"""A simulated Kubernetes API server for the real kubectl (1.30 and newer).

It serves, on two loopback ports (plain HTTP, and TLS for users with tokens): the
server version, legacy discovery (kubectl falls back to it from aggregated
discovery), lists and single objects as JSON (Table responses when asked for
them), pod logs with their windows (sim/logs.py), exec over WebSocket
(v5.channel.k8s.io, also v4), which kubectl cp uses too, and self access reviews.
Every API request is authenticated and authorised first (sim/access.py). Commands
run natively in the simulated containers of sim/container.py, never on the host.

Run: server.py (--fixture FILE | --scale NSxPODSxCONTAINERS) --state-dir DIR
It writes DIR/kubeconfig (and DIR/kubeconfig-<user> per fixture user), then
DIR/server.json ({"port", "tlsPort", "pid"}) once it listens, and logs requests to
DIR/requests.log and exec calls to DIR/exec.log (JSON lines).
"""

import argparse
import asyncio
import json
import os
import signal
import socket
import ssl
import sys
import time

if __package__ in (None, ""):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import yaml
from aiohttp import WSMsgType, web

from sim import access, kubeconfigs, logs, registry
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
    return json_response(access.status_body(code, reason, message, details), code)


def not_found(kind=None, name=None):
    if kind is None:
        return failure(404, "NotFound", "the server could not find the requested resource",
                       {"causes": [{"reason": "UnexpectedServerResponse", "message": "404 page not found"}]})
    return failure(404, "NotFound", f'{kind.qualified} "{name}" not found',
                   {"name": name, "group": kind.group, "kind": kind.resource})


def invalid_options(pod_name, error):
    """What the server answers for pod log options it cannot use: 400 for a value that
    does not parse, 422 with the field causes for one that validation refuses."""
    if error.code == 400:
        return failure(400, "BadRequest", error.message)
    return failure(422, "Invalid", f'PodLogOptions "{pod_name}" is invalid: {error.message}',
                   {"name": pod_name, "kind": "PodLogOptions",
                    "causes": [dict({"reason": kind, "message": message}, **({"field": field} if field else {}))
                               for field, kind, message in error.causes]})


class Simulator:
    def __init__(self, cluster, accounts, state_dir):
        self.cluster = cluster
        self.accounts = accounts
        self.state_dir = state_dir
        self.request_log = open(os.path.join(state_dir, "requests.log"), "a", buffering=1)
        self.exec_log = open(os.path.join(state_dir, "exec.log"), "a", buffering=1)

    # ------------------------------------------------------------ routing

    async def handle(self, request):
        if request.path.startswith("/sim/"):
            return self.inspect(request, [s for s in request.path.split("/") if s][1:])
        account = self.accounts.authenticate(request.headers.get("Authorization"))
        attributes = access.request_attributes(request.method, request.path, request.query)
        if account is None:
            response = json_response(access.unauthorized_status(), 401)
        elif not account.decide(attributes)[0]:
            response = json_response(access.forbidden_status(account.name, attributes), 403)
        else:
            response = await self.route(request, account)
        self.log_request(request, account, attributes, getattr(response, "status", 0))
        return response

    def log_request(self, request, account, a, status):
        self.request_log.write(json.dumps({
            "user": account.name if account else "", "method": request.method, "path": request.path,
            "query": request.query_string, "verb": a.verb, "group": a.group, "resource": a.resource,
            "subresource": a.subresource, "namespace": a.namespace, "name": a.name, "scope": a.scope,
            "status": status}) + "\n")

    async def route(self, request, account):
        segs = [s for s in request.path.split("/") if s]
        if request.method == "POST" and segs[:3] == ["apis", "authorization.k8s.io", "v1"] and len(segs) == 4:
            return await self.self_review(request, account, segs[3])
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

    async def self_review(self, request, account, resource):
        """kubectl auth can-i: a SelfSubjectAccessReview (or, with --list, a
        SelfSubjectRulesReview), posted as protobuf; the JSON answer is accepted."""
        reviews = {"selfsubjectaccessreviews": (access.access_review_spec, access.access_review),
                   "selfsubjectrulesreviews": (access.rules_review_spec, access.rules_review)}
        if resource not in reviews:
            return not_found()
        decode, answer = reviews[resource]
        try:
            return json_response(answer(account, decode(await request.read(), request.content_type)), 201)
        except access.ReviewError as e:
            return failure(400, "BadRequest", str(e))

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
        pod_name = pod["metadata"]["name"]
        # The server checks the options before it looks for the container.
        try:
            window = logs.parse_window(request.query, time.time_ns())
            previous = logs.query_flag(request.query, "previous")
        except logs.InvalidOptions as e:
            return invalid_options(pod_name, e)
        # Logs, unlike exec, reach the init containers as well.
        name, error = self._pick_container(pod, request.query.get("container"), init_too=True)
        if error:
            return error
        c = self.cluster.container(pod["metadata"]["namespace"], pod_name, name)
        if previous and not c.restarts:
            return failure(400, "BadRequest", f'previous terminated container "{name}" in pod "{pod_name}" not found')
        return web.Response(body=logs.render(c.previous_log if previous else c.log, window),
                            content_type="text/plain")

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

def load_fixture(args):
    if args.scale:
        from sim.generate import generate
        ns, pods, containers = (int(x) for x in args.scale.lower().split("x"))
        return generate(ns, pods, containers)
    with open(args.fixture) as f:
        return yaml.safe_load(f)


def listening_socket(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", port))
    sock.listen(512)
    return sock


async def serve(args):
    fixture = load_fixture(args)
    cluster = Cluster(fixture)
    accounts = access.Accounts(fixture.get("accounts"))
    os.makedirs(args.state_dir, exist_ok=True)
    sim = Simulator(cluster, accounts, args.state_dir)
    app = web.Application(client_max_size=16 * 1024 * 1024)
    app.router.add_route("*", "/{tail:.*}", sim.handle)
    runner = web.AppRunner(app, handle_signals=False, access_log=None)
    await runner.setup()

    cert, key = kubeconfigs.make_certificate(args.state_dir)
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(cert, key)
    ports = []
    for port, context in ((args.port, None), (0, tls)):
        sock = listening_socket(port)
        ports.append(sock.getsockname()[1])
        await web.SockSite(runner, sock, backlog=512, shutdown_timeout=1.0, ssl_context=context).start()

    kubeconfigs.write_kubeconfigs(args.state_dir, ports, cert, accounts)
    ready = os.path.join(args.state_dir, "server.json")
    with open(ready + ".tmp", "w") as f:
        json.dump({"port": ports[0], "tlsPort": ports[1], "pid": os.getpid()}, f)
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
