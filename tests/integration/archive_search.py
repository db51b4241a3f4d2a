"""Searching archives byte-wise for texts that must not be there: every file
member, and every file inside a member that is itself a gzip tar (a snapshot
archive, a sub-package packed as one), or inside a gzip member."""

import gzip
import io
import tarfile


def file_members(data, prefix=""):
    """(name, bytes) of every file in the gzip tar `data`, nested archives
    opened as far down as they go; a nested member is named "outer!inner"."""
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:*") as tar:
        for member in tar.getmembers():
            if not member.isfile():
                continue
            body = tar.extractfile(member).read()
            name = prefix + member.name
            yield name, body
            if body[:2] == b"\x1f\x8b":
                yield from nested(body, name + "!")


def nested(body, prefix):
    try:
        yield from file_members(body, prefix)
        return
    except tarfile.TarError:
        pass
    try:
        yield prefix + "(gunzipped)", gzip.decompress(body)
    except (OSError, EOFError):
        pass


def members_holding(path, texts):
    """{text: [member names that hold it]} for each of texts (str or bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    wanted = {t: t.encode() if isinstance(t, str) else t for t in texts}
    found = {t: [] for t in texts}
    for name, body in file_members(data):
        for text, raw in wanted.items():
            if raw in body:
                found[text].append(name)
    return found


def member(path, name):
    """The bytes of one member (nested as "outer!inner"), or None."""
    with open(path, "rb") as f:
        data = f.read()
    for found, body in file_members(data):
        if found == name:
            return body
    return None
