"""Container logs whose every line has a time, and the windows the pod log endpoint
cuts from them: sinceSeconds / sinceTime, tailLines, limitBytes and timestamps.

The kubelet behind a real API server keeps each line with the time the runtime
stamped on it. It seeks to the last tailLines lines, drops those older than the
since bound, prefixes the time when asked (fixed nine-digit fraction) and stops
writing after limitBytes bytes, even inside a line. Times only grow along a log,
so "since, then tail, then bytes" gives the same result, which is how this module
computes it: the since bound is a binary search over the times, the tail an index
range, and only the lines that are sent are ever formatted.

A generated log is never stored: line i's time and text follow from its index, so
a log of hundreds of thousands of lines costs nothing until it is read.
"""

import bisect
import calendar
import functools
import re
import time
from dataclasses import dataclass

NS = 1_000_000_000

_DURATION_UNITS = {"ns": 1, "us": 1_000, "µs": 1_000, "ms": 1_000_000, "s": NS, "m": 60 * NS, "h": 3600 * NS}
_DURATION_PART = re.compile(r"(\d+(?:\.\d*)?|\.\d+)(ns|us|µs|ms|s|m|h)")
_RFC3339 = re.compile(r"(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?([Zz]|[+-]\d{2}:\d{2})$")


def parse_duration(text):
    """Nanoseconds of a duration written as kubectl writes one ("48h", "1h30m", "90s");
    a bare number counts seconds. ValueError when it is neither."""
    if isinstance(text, (int, float)):
        return int(text * NS)
    text = str(text).strip()
    if re.fullmatch(r"\d+", text):
        return int(text) * NS
    pos, total = 0, 0
    for m in _DURATION_PART.finditer(text):
        if m.start() != pos:
            break
        total += int(float(m.group(1)) * _DURATION_UNITS[m.group(2)])
        pos = m.end()
    if pos != len(text) or not text:
        raise ValueError(f"invalid duration {text!r}")
    return total


@functools.lru_cache(maxsize=64)
def _date(days):
    return time.strftime("%Y-%m-%d", time.gmtime(days * 86400))


def format_stamp(ns):
    """The kubelet's output time format: RFC 3339, UTC, always nine fraction digits.
    (Computed by hand: strftime per line would be most of the cost of a long log.)"""
    seconds, fraction = divmod(ns, NS)
    days, seconds = divmod(seconds, 86400)
    hours, seconds = divmod(seconds, 3600)
    minutes, seconds = divmod(seconds, 60)
    return f"{_date(days)}T{hours:02d}:{minutes:02d}:{seconds:02d}.{fraction:09d}Z"


def parse_rfc3339(text):
    """Nanoseconds since the epoch of an RFC 3339 time (fraction and offset optional
    as Go's parser allows); ValueError otherwise."""
    m = _RFC3339.match(text or "")
    if not m:
        raise ValueError(f'parsing time "{text}" as "2006-01-02T15:04:05Z07:00": cannot parse')
    year, month, day, hour, minute, second = (int(g) for g in m.groups()[:6])
    seconds = calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0))
    zone = m.group(8)
    if zone not in ("Z", "z"):
        sign = 1 if zone[0] == "+" else -1
        seconds -= sign * (int(zone[1:3]) * 3600 + int(zone[4:6]) * 60)
    return seconds * NS + int((m.group(7) or "0").ljust(9, "0"))


# ---------------------------------------------------------------- logs

class TextLog:
    """A log given as text in the fixture: every line carries the same time."""

    def __init__(self, text, at_ns):
        # Only a newline ends a line, as in the runtime's log file; a last line without
        # one gets it, as the runtime would have written it.
        parts = (text or "").split("\n")
        self.lines = [p + "\n" for p in parts[:-1]] + ([parts[-1] + "\n"] if parts[-1] else [])
        self.at_ns = at_ns

    def __len__(self):
        return len(self.lines)

    def time_ns(self, i):
        return self.at_ns

    def text(self, i):
        return self.lines[i]


class GeneratedLog:
    """count lines evenly spread over span, the newest at end_ns. Each line opens with
    its own time in the kubelet's format, so a reader of the plain log can tell which
    lines a window must hold."""

    def __init__(self, label, count, span_ns, end_ns):
        self.label = label
        self.count = count
        self.span_ns = span_ns
        self.end_ns = end_ns

    def __len__(self):
        return self.count

    def time_ns(self, i):
        # Counted back from the end, so the newest line is exactly at end_ns.
        return self.end_ns - (self.count - 1 - i) * self.span_ns // max(self.count - 1, 1)

    def text(self, i):
        return f"{format_stamp(self.time_ns(i))} {self.label} line {i + 1} of {self.count}\n"


@dataclass(frozen=True)
class GeneratedLogSpec:
    """The fixture's description of a generated log: {lines: N, span: 48h, endsAgo: 0s}."""
    lines: int
    span_ns: int
    ends_ago_ns: int = 0

    @classmethod
    def from_fixture(cls, where, spec):
        if not isinstance(spec, dict) or set(spec) - {"lines", "span", "endsAgo"} or "lines" not in spec:
            raise ValueError(f"{where}: expected {{lines: N, span: DURATION, endsAgo: DURATION}}")
        try:
            lines = int(spec["lines"])
            span = parse_duration(spec.get("span", "1h"))
            ends_ago = parse_duration(spec.get("endsAgo", 0))
        except (TypeError, ValueError) as e:
            raise ValueError(f"{where}: {e}") from None
        if lines < 0 or span < 0 or ends_ago < 0:
            raise ValueError(f"{where}: lines, span and endsAgo may not be negative")
        return cls(lines, span, ends_ago)

    def build(self, label, now_ns):
        return GeneratedLog(label, self.lines, self.span_ns, now_ns - self.ends_ago_ns)


# ---------------------------------------------------------------- the request's window

@dataclass(frozen=True)
class LogWindow:
    since_ns: int = None     # keep lines at or after this time
    tail_lines: int = None   # then keep the last N
    limit_bytes: int = None  # then cut the stream after N bytes
    timestamps: bool = False


class InvalidOptions(Exception):
    """The options cannot be used. code 400: a value does not parse; 422: the value
    parses but the API server's validation refuses it (causes: field errors)."""

    def __init__(self, code, message, causes=()):
        super().__init__(message)
        self.code = code
        self.message = message
        self.causes = list(causes)


def _parse_int(query, key):
    text = query.get(key)
    if text is None:
        return None
    if not re.fullmatch(r"[+-]?\d+", text):
        raise InvalidOptions(400, f'strconv.ParseInt: parsing "{text}": invalid syntax')
    return int(text)


def parse_bool(text):
    """A boolean query value as Go's strconv.ParseBool reads it; InvalidOptions otherwise."""
    if text in ("1", "t", "T", "true", "TRUE", "True"):
        return True
    if text in ("0", "f", "F", "false", "FALSE", "False"):
        return False
    raise InvalidOptions(400, f'strconv.ParseBool: parsing "{text}": invalid syntax')


def query_flag(query, key):
    text = query.get(key)
    return bool(text) and parse_bool(text)


def parse_window(query, now_ns):
    """The window a pod log request asks for, validated as the API server validates
    PodLogOptions. Raises InvalidOptions."""
    since_seconds = _parse_int(query, "sinceSeconds")
    tail = _parse_int(query, "tailLines")
    limit = _parse_int(query, "limitBytes")
    timestamps = query_flag(query, "timestamps")
    since_time = None
    if query.get("sinceTime"):
        try:
            since_time = parse_rfc3339(query["sinceTime"])
        except ValueError as e:
            raise InvalidOptions(400, str(e)) from None

    causes = []  # (field, cause type, message), in the order the server checks them
    if tail is not None and tail < 0:
        causes.append(("tailLines", "FieldValueInvalid", f"Invalid value: {tail}: must be greater than or equal to 0"))
    if limit is not None and limit < 1:
        causes.append(("limitBytes", "FieldValueInvalid", f"Invalid value: {limit}: must be greater than 0"))
    if since_seconds is not None and since_time is not None:
        causes.append(("", "FieldValueForbidden",
                       "Forbidden: at most one of `sinceTime` or `sinceSeconds` may be specified"))
    elif since_seconds is not None and since_seconds < 1:
        causes.append(("sinceSeconds", "FieldValueInvalid", f"Invalid value: {since_seconds}: must be greater than 0"))
    if causes:
        raise InvalidOptions(422, _aggregate(causes), causes)

    since = now_ns - since_seconds * NS if since_seconds is not None else since_time
    return LogWindow(since, tail, limit, timestamps)


def _aggregate(causes):
    texts = [f"{field}: {message}" for field, _, message in causes]
    return texts[0] if len(texts) == 1 else "[" + ", ".join(texts) + "]"


def render(log, window):
    """The bytes the endpoint sends for one log through one window."""
    first = 0
    if window.since_ns is not None:
        first = bisect.bisect_left(range(len(log)), window.since_ns, key=log.time_ns)
    if window.tail_lines is not None:
        first = max(first, len(log) - window.tail_lines)
    lines = (log.text(i) for i in range(first, len(log)))
    if window.timestamps:
        lines = (format_stamp(log.time_ns(i)) + " " + line for i, line in zip(range(first, len(log)), lines))
    if window.limit_bytes is None:
        return "".join(lines).encode()
    out, size = [], 0
    for line in lines:
        out.append(line.encode())
        size += len(out[-1])
        if size >= window.limit_bytes:
            break
    return b"".join(out)[:window.limit_bytes]
