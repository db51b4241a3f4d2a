#!/usr/bin/python3
"""Writes the seed corpus of one fuzz target: small, valid-looking inputs of
every shape the target reads, from which the fuzzer mutates.

    seeds.py <target> <directory>

Seeds are made here rather than kept as files so that each one says what it is.
"""
import hashlib
import io
import os
import sys
import tarfile


def argv(*words):
    return b"\0".join(w.encode() if isinstance(w, str) else w for w in words)


def collector_options():
    return [
        argv("-n=ns1,ns2", "-d", "-v"),
        argv("--namespaces", "ns", "--dir", "/tmp", "--kubectl"),
        argv("--kubectl", "--oc"),
        argv("-h"),
        argv("--help=false", "-n", "x"),
        argv("-m=100", "-lt=10", "-gt=60", "-pk", "-nc", "--packaged-execution", "-f=out.tar.gz"),
        argv("-p=8", "--parallel", "0x10", "-dp=0b101", "--sesq-port=0o17"),
        argv("-dp", "99999999999999999999"),
        argv("-dp=abc"),
        argv("-d=maybe"),
        argv("-d=\xff\x01\u2028\"\\"),
        argv("-undefined=1"),
        argv("---x"),
        argv("-=x"),
        argv("-n"),
        argv("--", "-d", "rest"),
        argv("word", "-d"),
        argv("-", "-d"),
        argv("--since=1h30m", "--tail", "100", "--max-log-size=1"),
        argv("--since-time", "2026-12-16T10:00:00.5+01:00", "-tail=0"),
        argv("--since=1.5\u00b5s", "--since-time=2026-02-30T10:00:00Z"),
        argv("--tail=-1", "--max-log-size", "9223372036854775807", "--since="),
    ]


def shell_quote():
    return [s.encode() if isinstance(s, str) else s for s in [
        "plain", "name-1.2_3:4=5,6+7@8", "with space", "it's", "  padded\t\n", "$(id)", "`id`", "${HOME}",
        "a\nb", "''", "'", "\\", "\\'", "*?[]", "~user", "#comment", "a;b|c&d>e<f", "\"dq\"", "\t \v\f\r",
        b"\xff\xfe\x81\x82", b"nul\0inside", "-n", "é中",
    ]]


def wrapper_cli():
    return [
        argv("-f", "script.sh", "-n", "ns1,ns2"),
        argv("--scriptfile=script.sh", "--namespaces=ns", "--max-file-size=5", "--local-timeout=1",
             "--global-timeout=2", "--sesq-port=1", "--kubectl", "--oc", "--private-keys", "--noclean",
             "-d=false", "-v", "--parallel=4"),
        argv("-f", "s.sh", "-n", "ns", "--since", "2h", "--since-time=x", "--tail=-5", "--max-log-size", "1"),
        argv("packageOnly", "-f", "x.tar.gz"),
        argv("packageOnly", "-f=x.tar.gz", "-d", "out.tar.gz", "-t", "tmp"),
        argv("-d", "packageOnly", "-f", "x"),
        argv("--help"),
        argv("packageOnly", "--help"),
        argv("-f", "s", "-n", "ns", "extra", "words", "extra"),
        argv("-n=", "-f="),
        argv("--max-file-size=abc", "-f", "s", "-n", "n"),
        argv("--sesq-port", "-1"),
        argv("-fs", "-dv"),
        argv("--", "-f"),
        argv("--unknown"),
    ]


def pod_yaml(statuses):
    lines = ["apiVersion: v1", "kind: Pod", "metadata:", "  name: web-0", "  namespace: ns1", "status:",
             "  phase: Running", "  containerStatuses:"]
    for cid, image, name in statuses:
        lines += [f"  - containerID: {cid}", f"    image: {image}", f"    name: {name}", "    ready: true"]
    return ("\n".join(lines) + "\n").encode()


def pod_status():
    return [
        pod_yaml([("containerd://1f2e3d", "registry.local/app:1.2", "app"),
                  ("docker://abc", "busybox@sha256:00ff", "sidecar")]),
        pod_yaml([]),
        b"",
        b"status:\n  containerStatuses: []\n",
        b"status: []\n",
        b"status:\n  containerStatuses: {a: b}\n",
        b"status:\n  containerStatuses:\n  - [1, 2]\n  - ~\n",
        b"status: {containerStatuses: [{name: a, image: b, containerID: c}, {name: {x: 1}}]}\n",
        b"a: &x {status: 1}\nb: *x\nstatus:\n  containerStatuses:\n  - &e {name: n}\n  - *e\n",
        b"--- !!map\nstatus: !!map\n  containerStatuses: !!seq\n  - name: !!str 123\n...\n---\nsecond: doc\n",
        b"status:\n  containerStatuses:\n  - name: |\n      multi\n      line\n    image: >-\n      folded\n",
        b"[[[[[[[[[[]]]]]]]]]]\n",
        b"\t- bad indent",
        # Round-trip mode: NUL, then id, image, name triples.
        argv("", "containerd://1", "img:1", "app"),
        argv("", "null", "~", "true", "0x1F", "- a", ": b", "'q'", "\"dq\"", "#c", "[x]", "{y}", "*z", "&w",
             " lead", "trail ", "", "key: value"),
    ]


def manifest():
    seeds = [b"", bytes(range(256)), b"\xff" * 64, b"\x00" * 64]
    for text in ["version 1.0", "path/with\"quote\\and\nnewline", "<script>&amp;</script>",
                 "\u2028\u2029 line separators", "é中🙂", "\x01\x1f\x7f", "\xed\xa0\x80 surrogate"]:
        seeds.append((text.encode("utf-8", "surrogatepass") + b"\x01") * 12)
    return seeds


# ---- tar streams ----

def tar_bytes(members, fmt=tarfile.GNU_FORMAT):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=fmt) as tar:
        for info, data in members:
            tar.addfile(info, io.BytesIO(data) if data is not None else None)
    # Without the zeros that pad the stream to a 10 KiB record: small seeds mutate faster.
    entries = buffer.getvalue().rstrip(b"\0")
    return entries + b"\0" * (-len(entries) % 512) + b"\0" * 1024


def entry(name, kind=tarfile.REGTYPE, data=b"", mode=0o644, linkname="", pax=None):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.mtime = 1700000000
    info.linkname = linkname
    if pax:
        info.pax_headers = pax
    if kind in (tarfile.REGTYPE, tarfile.AREGTYPE):
        info.size = len(data)
        return info, data
    return info, None


def octal(value, width):
    return (b"%0*o" % (width - 1, value)) + b"\0"


def gnu_sparse(name, chunks, realsize):
    """An old-style GNU sparse entry ('S'): a map of (offset, size) chunks in the
    header, the chunks' data after it."""
    data = b"".join(b"%c" % (65 + i) * size for i, (_, size) in enumerate(chunks))
    header = bytearray(tar_bytes([entry(name, data=data)])[:512])
    header[156:157] = b"S"
    for i, (offset, size) in enumerate(chunks[:4]):
        header[386 + 24 * i:386 + 24 * i + 24] = octal(offset, 12) + octal(size, 12)
    header[482] = 0
    header[483:495] = octal(realsize, 12)
    header[148:156] = b" " * 8
    header[148:156] = b"%06o\0 " % sum(header)
    padded = data + b"\0" * (-len(data) % 512)
    return bytes(header) + padded + b"\0" * 1024


def pax_sparse_1_0(name, chunks, realsize):
    """A PAX 1.0 sparse entry: the map in decimal lines at the start of the data."""
    lines = [str(len(chunks))] + [str(v) for chunk in chunks for v in chunk]
    sparse_map = ("\n".join(lines) + "\n").encode()
    sparse_map += b"\0" * (-len(sparse_map) % 512)
    data = sparse_map + b"".join(b"z" * size for _, size in chunks)
    pax = {"GNU.sparse.major": "1", "GNU.sparse.minor": "0", "GNU.sparse.name": name,
           "GNU.sparse.realsize": str(realsize)}
    return tar_bytes([entry("GNUSparseFile.0/" + name, data=data, pax=pax)], tarfile.PAX_FORMAT)


def pax_sparse_0_1(name, chunks, realsize):
    """A PAX 0.1 sparse entry: the map in one header value."""
    data = b"".join(b"y" * size for _, size in chunks)
    pax = {"GNU.sparse.size": str(realsize), "GNU.sparse.numblocks": str(len(chunks)),
           "GNU.sparse.map": ",".join(str(v) for chunk in chunks for v in chunk)}
    return tar_bytes([entry(name, data=data, pax=pax)], tarfile.PAX_FORMAT)


def gzip_bytes(raw):
    import gzip
    return gzip.compress(raw, mtime=0)


def untar():
    collected = [
        entry("diagsnap_tmp_1/", tarfile.DIRTYPE, mode=0o755),
        entry("diagsnap_tmp_1/diagsnap.log", data=b"2024-01-01\tINFO:\tstarted\n"),
        entry("diagsnap_tmp_1/ns1/web-0/web-0.yaml", data=pod_yaml([("containerd://1", "img", "app")])),
        entry("diagsnap_tmp_1/ns1/web-0/app/snapshot.tar.gz", data=gzip_bytes(b"inner")),
    ]
    seeds = [
        tar_bytes(collected),
        tar_bytes(collected, tarfile.USTAR_FORMAT),
        tar_bytes([entry("d/" + "long-name-" * 20 + "/f", data=b"x")]),
        tar_bytes([entry("ü/ñ/" + "p" * 120, data=b"pax", pax={"comment": "c"})], tarfile.PAX_FORMAT),
        tar_bytes([entry("../escape", data=b"x")]),
        tar_bytes([entry("/abs/path", data=b"x")]),
        tar_bytes([entry("a/../../b", data=b"x")]),
        tar_bytes([entry("a/./b//c/", tarfile.DIRTYPE), entry("a/b/c/../d", data=b"x")]),
        tar_bytes([entry("link", tarfile.SYMTYPE, linkname="/tmp"), entry("link/f", data=b"x")]),
        tar_bytes([entry("f", data=b"x"), entry("hard", tarfile.LNKTYPE, linkname="f")]),
        tar_bytes([entry("fifo", tarfile.FIFOTYPE), entry("chr", tarfile.CHRTYPE)]),
        tar_bytes([entry("same", tarfile.DIRTYPE), entry("same", data=b"x"), entry("f", data=b"1"),
                   entry("f/g", data=b"2")]),
        tar_bytes([entry("f", data=b"first"), entry("f", data=b"2nd")]),
        tar_bytes([entry("mode0", data=b"x", mode=0), entry("dir0/", tarfile.DIRTYPE, mode=0)]),
        tar_bytes([entry(".", tarfile.DIRTYPE), entry("./", tarfile.DIRTYPE), entry("", data=b"")]),
        tar_bytes([]),
        gnu_sparse("sparse", [(0, 512), (1024, 512)], 1536),
        pax_sparse_1_0("sparse1", [(0, 512), (1024, 512)], 1536),
        pax_sparse_0_1("sparse01", [(512, 512)], 1024),
        # Sparse entries declaring a terabyte from one block of data: they once
        # filled the disk from a few kilobytes of archive.
        gnu_sparse("huge", [(0, 512)], 1 << 40),
        pax_sparse_1_0("huge1", [(0, 512)], 1 << 40),
        pax_sparse_0_1("huge01", [(0, 512)], 1 << 40),
        # A few gzip streams as they come, for the decompression layer.
        gzip_bytes(tar_bytes(collected)),
        gzip_bytes(b""),
        gzip_bytes(tar_bytes([entry("a", data=b"1")])) + gzip_bytes(tar_bytes([entry("b", data=b"2")])),
        gzip_bytes(tar_bytes([entry("t", data=b"truncated" * 100)]))[:60],
    ]
    return seeds


def redact():
    """The first byte chooses block and window sizes; the rest is the text."""
    texts = [
        b"2024-05-01 INFO login user=bob password=hunter2 token: abc123\n",
        b"db postgres://app:s3cr3t@db:5432/x Authorization: Bearer abc.def-ghi\n",
        b"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl AKIAIOSFODNN7EXAMPLE\r\n",
        b"-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\nQQ==\n-----END RSA PRIVATE KEY-----\n",
        b'{"k":"-----BEGIN PRIVATE KEY-----\\nMIIE\\n-----END PRIVATE KEY-----\\n"}\n',
        b"spec:\n  containers:\n  - env:\n    - name: DB_PASSWORD\n      value: s3cr3t\n"
        b"    - name: API_TOKEN\n      value: |\n        a\n        b\n    - name: LONG_KEY\n"
        b"      value: \"first\n        second\"\n",
        b'{"env":[{"name":"DB_PASSWORD","value":"s3cr3t"}],"data":{"api_token":"t"}}\n',
        b'"annotation": "{\\"name\\":\\"API_KEY\\",\\"value\\":\\"k\\"}"\n',
        b'    "env": [\n        {\n            "name": "SECRET",\n            "value": "x"\n        }\n    ]\n',
        b"data:\n  api_token: abc\n  cert.key: |-\n    line\n  db.password: 'it''s'\nkind: ConfigMap\n",
        b"    Environment:\n      DB_PASSWORD:  s3cr3t\n"
        b"      API_TOKEN:    <set to the key 'token' in secret 'api'>  Optional: false\n    Mounts:\n",
        b"Data\n====\nssh-key:\n----\nvalue\n\nnext:\n----\nplain\n\nBinaryData\n====\n\nEvents:  <none>\n",
        b"  password: folded plain\n    continues here\nnext: x\n",
        b"already [REDACTED] and password=[REDACTED] stay\n",
        b"no secrets at all\nmonkey=banana key=value https://user@host/x\n",
        b"x" * 300 + b" password=hunter2 " + b"y" * 300 + b"\n",
        b"",
    ]
    return [bytes([mode]) + text for text in texts for mode in (0, 0x65)]


TARGETS = {
    "collector-options": collector_options,
    "shell-quote": shell_quote,
    "wrapper-cli": wrapper_cli,
    "pod-status": pod_status,
    "manifest": manifest,
    "untar": untar,
    "redact": redact,
}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in TARGETS:
        sys.exit(f"usage: seeds.py {{{'|'.join(TARGETS)}}} <directory>")
    directory = sys.argv[2]
    os.makedirs(directory, exist_ok=True)
    for seed in TARGETS[sys.argv[1]]():
        name = hashlib.sha1(seed).hexdigest()
        with open(os.path.join(directory, name), "wb") as out:
            out.write(seed)


if __name__ == "__main__":
    main()
