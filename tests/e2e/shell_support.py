"""Shared by the end-to-end tests that run `tarnwick` on the test world under
tests/shell."""

import os

TARNWICK = os.environ.get("TARNWICK", "tarnwick")
SOURCE_DIR = os.environ.get("SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.dirname(
                                os.path.abspath(__file__)))))
MUDLIB = os.path.join(SOURCE_DIR, "tests", "shell", "lib")


def shell_config(name):
    """A configuration for the test world under the given mud name."""
    return f"""\
name : {name}
mudlib directory : {MUDLIB}
log directory : /logs
include directories : /include
master file : /master
simulated efun file : /simul_efun
debug log file : shell.log
"""
