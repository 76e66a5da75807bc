"""Prints Class.method for every test method of the integration scripts
given, one per line as "<script stem> <Class.method>", so that CMake makes
each method a ctest test of its own and they can run in parallel."""

import ast
import pathlib
import sys

for script in sys.argv[1:]:
    tree = ast.parse(pathlib.Path(script).read_text())
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        for item in node.body:
            if isinstance(item, ast.FunctionDef) and item.name.startswith("test"):
                print(pathlib.Path(script).stem, f"{node.name}.{item.name}")
