"""The stack's servers as the update sees them: which run, and the control script that stops and
starts them."""

import os
import subprocess

from .common import CONTROL, ROOT, SERVERS, TOOL_ENV


def server_runs(relative):
    program = os.path.join(ROOT, relative)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % pid)
        except OSError:
            continue
        if exe == program or exe == program + " (deleted)":
            return True
    return False


def running_servers():
    return [key for key, _, program in SERVERS if server_runs(program)]


def control(word):
    """Runs one control-script word; answers (succeeded, first line of its output)."""
    try:
        done = subprocess.run([CONTROL, word], env=TOOL_ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=600)
    except (OSError, subprocess.TimeoutExpired) as e:
        return False, str(e)
    lines = [l for l in done.stdout.decode("utf-8", "replace").splitlines() if l.strip()]
    return done.returncode == 0, (lines[0].strip() if lines else "status %d" % done.returncode)


def server_name(key):
    return next(name for k, name, _ in SERVERS if k == key)


def stop_servers(keys):
    for key in reversed([k for k, _, _ in SERVERS]):
        if key in keys:
            ok, line = control("stop" + key)
            if not ok:
                return "%s could not be stopped (%s)" % (server_name(key), line)
    return None


def start_servers(keys):
    """Starts the servers among `keys` that do not run; answers the names of those that did not start."""
    failed = []
    for key, name, program in SERVERS:
        if key in keys and not server_runs(program):
            ok, _ = control("start" + key)
            if not ok:
                failed.append(name)
    return failed
