#!/usr/bin/env python3
"""scripts/unity-names on a small tree whose clashes are known, and on the real tree, which has none."""
import os
import subprocess
import sys
import unittest

TOP = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(TOP, "scripts", "unity-names")
FIXTURE = os.path.join(TOP, "tests", "fixtures", "unity-names")


def run(tree):
    return subprocess.run([sys.executable, SCRIPT, tree], capture_output=True, text=True, timeout=120)


class UnityNames(unittest.TestCase):
    def test_the_fixture_s_clashes_are_found_and_nothing_else(self):
        out = run(FIXTURE)
        self.assertEqual(out.returncode, 1, out.stderr)
        self.assertEqual(out.stdout.splitlines(), [
            "qov_core: core::b::Box is defined at file scope in core/b/four.cpp (using), core/b/three.cpp (type)",
            "qov_core: core::b::helper is defined at file scope in core/b/three.cpp (function), core/b/two.cpp (function)",
            "qov_host: host::Row is defined at file scope in host/app.cpp (type), host/serve.cpp (type)",
            "qov_host: host::g_count is defined at file scope in host/app.cpp (variable), host/serve.cpp (variable)",
            "qov_host: host::kLimit is defined at file scope in host/app.cpp (variable), host/serve.cpp (variable)",
            "qov_host: host::logger is defined at file scope in host/app.cpp (function), host/serve.cpp (function)",
            "qov_host: host::text_of is defined at file scope in host/app.cpp (function), host/serve.cpp (function)",
        ])
        self.assertIn("7 name(s) clash", out.stderr)

    def test_the_tree_has_no_clash(self):
        out = run(TOP)
        self.assertEqual(out.stdout, "")
        self.assertEqual(out.returncode, 0, out.stderr)


if __name__ == "__main__":
    unittest.main()
