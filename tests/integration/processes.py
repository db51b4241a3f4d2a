"""What the tests ask the system about the processes a run started, read from
/proc (a zombie counts as ended), and waiting for a condition with a deadline
rather than for a fixed time."""

import os
import time

# Fields of /proc/<pid>/stat after the command's closing parenthesis.
_STATE, _GROUP, _SESSION = 0, 2, 3


def _still_running(field, value):
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[field]) == value and fields[_STATE] not in "ZX":
            found.append(int(name))
    return found


def group_members(pgid):
    """Pids of the processes of group pgid that still run."""
    return _still_running(_GROUP, pgid)


def session_members(sid):
    """Pids of the processes of session sid that still run."""
    return _still_running(_SESSION, sid)


def wait_until(predicate, seconds, pause=0.01):
    """True once predicate() holds, False when seconds passed first."""
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(pause)
    return True


def wait_for(predicate, seconds, what):
    """As wait_until, but a test failure naming what did not happen."""
    if not wait_until(predicate, seconds, 0.05):
        raise AssertionError("timed out waiting for " + what)
