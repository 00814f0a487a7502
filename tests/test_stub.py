"""The type stub installed next to the module agrees with it and type-checks."""
import inspect
import os
import subprocess
import sys

import pytest

import tesmir

HERE = os.path.dirname(__file__)
STUB = os.path.join(os.path.dirname(tesmir.__file__), "tesmir.pyi")


def run_mypy(script):
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", os.path.join(HERE, "typing", script)],
        capture_output=True, text=True, cwd=HERE,
    )


@pytest.mark.skipif(not os.path.exists(STUB), reason="module not installed with its stub (in-tree build)")
def test_stub_signatures_match_the_module():
    import ast

    tree = ast.parse(open(STUB).read())
    stub = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            stub[node.name] = [a.arg for a in node.args.args]
        if isinstance(node, ast.Assign) and node.targets[0].id == "__all__":
            assert ast.literal_eval(node.value) == tesmir.__all__
    for name in tesmir.__all__:
        assert stub[name] == list(inspect.signature(getattr(tesmir, name)).parameters), name


@pytest.mark.skipif(not os.path.exists(STUB), reason="module not installed with its stub (in-tree build)")
def test_typed_script_passes_and_misuse_fails():
    good = run_mypy("uses_tesmir.py")
    assert good.returncode == 0, good.stdout
    bad = run_mypy("misuses_tesmir.py")
    assert bad.returncode == 1
    assert bad.stdout.count("error:") == 3, bad.stdout
