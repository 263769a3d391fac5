"""Ending what a bench started."""

import subprocess


def stop(process, timeout=10):
    """Asks the process to end, kills it after `timeout` seconds, and reaps it."""
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
