"""Prints Class.method for every test method of the integration scripts
given, one per line as "<script stem> <Class.method>", so that CMake makes
each method a ctest test of its own and they can run in parallel.

Methods are found in the source; a script whose methods are made from a
table when it loads (it sets TESTS_FROM_TABLE = True) is imported instead,
and its loaded test names are listed."""

import ast
import importlib.util
import pathlib
import sys
import unittest


def from_table(tree):
    return any(isinstance(node, ast.Assign) and any(
        isinstance(t, ast.Name) and t.id == "TESTS_FROM_TABLE" for t in node.targets)
        for node in tree.body)


def loaded_names(script):
    sys.path.insert(0, str(script.parent))
    spec = importlib.util.spec_from_file_location(script.stem, script)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    loader = unittest.TestLoader()
    for name in dir(module):
        case = getattr(module, name)
        if isinstance(case, type) and issubclass(case, unittest.TestCase):
            for method in loader.getTestCaseNames(case):
                yield f"{case.__name__}.{method}"


for script in map(pathlib.Path, sys.argv[1:]):
    tree = ast.parse(script.read_text())
    if from_table(tree):
        for name in loaded_names(script):
            print(script.stem, name)
        continue
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        for item in node.body:
            if isinstance(item, ast.FunctionDef) and item.name.startswith("test"):
                print(script.stem, f"{node.name}.{item.name}")
