#!/usr/bin/python3
"""Tests of scripts/layers: small source trees, each with one fault (or none), checked by the
real script in a child process."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layers")

TABLE = "util\njson net\nstore  # a comment\n"


def run(files, table=TABLE):
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "scripts"))
        with open(os.path.join(root, "scripts", "layers.txt"), "w") as f:
            f.write(table)
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        p = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
        return p.returncode, p.stdout


# A tree that keeps every rule: each floor includes only what stands below it or beside it one
# way, a header of a deeper folder counts as its top folder's, includes of files that are not
# in src/ (the system's, generated ones) are not read as arrows.
CLEAN = {
    "src/util/text.h": "#pragma once\n#include <string>\n",
    "src/util/text.cpp": '#include "util/text.h"\n',
    "src/json/reader.h": '#include "util/text.h"\n#include "generated/page.h"\n',
    "src/net/http.cpp": '#include "json/reader.h"\n#include "util/text.h"\n',
    "src/store/db.cpp": '#include "net/http.cpp"\n  #  include "json/reader.h"\n',
    "src/store/deep/rows.h": '#include "store/db.cpp"\n',
}


class Layers(unittest.TestCase):
    def test_a_clean_tree_passes_and_prints_its_floors(self):
        code, out = run(CLEAN)
        self.assertEqual(code, 0, out)
        self.assertIn("floor 3  store (2)", out)
        self.assertIn("floor 2  json (1), net (1)", out)
        self.assertIn("floor 1  util (2)", out)
        self.assertIn("6 files, 7 includes between them.", out)

    def test_each_fault_fails_with_the_includes_that_make_it(self):
        cases = [
            ("an include to a higher floor",
             {"src/util/log.cpp": '#include "util/text.h"\n\n#include "store/db.cpp"\n'},
             ["util (floor 1) includes store (floor 3), a higher floor:", "src/util/log.cpp:3 -> store/db.cpp"]),
            ("two folders of one floor that include each other",
             {"src/json/writer.cpp": '#include "net/http.cpp"\n'},
             ["folders include each other: json -> net -> json", "src/json/writer.cpp:1 -> net/http.cpp",
              "src/net/http.cpp:1 -> json/reader.h"]),
            ("files that include each other inside one folder",
             {"src/util/a.h": '#include "util/b.h"\n', "src/util/b.h": '#include "util/a.h"\n'},
             ["files include each other: src/util/a.h -> src/util/b.h -> src/util/a.h"]),
            ("a file that includes itself",
             {"src/util/self.h": '#include "util/self.h"\n'},
             ["files include each other: src/util/self.h -> src/util/self.h"]),
            ("a folder the table does not place",
             {"src/extra/thing.cpp": '#include "util/text.h"\n'},
             ["src/extra/ (1 files) stands on no floor of scripts/layers.txt"]),
            ("a file directly in src/",
             {"src/main.cpp": '#include "store/db.cpp"\n'},
             ["src/ (1 files) stands on no floor of scripts/layers.txt"]),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                code, out = run({**CLEAN, **extra})
                self.assertEqual(code, 1, out)
                self.assertIn("The layering check FAILED", out)
                for line in expected:
                    self.assertIn(line, out)

    def test_a_ring_of_three_folders_names_every_step(self):
        tree = {**CLEAN, "src/util/text.h": "", "src/util/ring.h": '#include "json/reader.h"\n'}
        table = "util json net store\n"
        tree["src/json/reader.h"] = '#include "net/http.cpp"\n'
        tree["src/net/http.cpp"] = '#include "util/ring.h"\n'
        code, out = run(tree, table)
        self.assertEqual(code, 1, out)
        self.assertIn("folders include each other: json -> net -> util -> json", out)

    def test_the_table_is_checked_too(self):
        cases = [
            ("a folder on two floors", "util\njson net util\nstore\n", "folder `util` stands on two floors"),
            ("a folder that src/ lacks", TABLE + "gone\n", "folder `gone` is not in src/"),
        ]
        for name, table, expected in cases:
            with self.subTest(name):
                code, out = run(CLEAN, table)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_an_include_is_looked_up_beside_its_file_first(self):
        # From src/util/, "json/rows.h" is util's own json/rows.h when there is one, as the
        # compiler reads it; else json's, which stands higher.
        tree = {**CLEAN, "src/json/rows.h": "", "src/util/json/rows.h": "",
                "src/util/use.cpp": '#include "json/rows.h"\n#include "rows.h"\n'}
        code, out = run(tree)
        self.assertEqual(code, 0, out)
        del tree["src/util/json/rows.h"]
        code, out = run(tree)
        self.assertEqual(code, 1, out)
        self.assertIn("src/util/use.cpp:1 -> json/rows.h", out)
        # "rows.h" names no file beside it nor in src/: no arrow.
        self.assertNotIn("src/util/use.cpp:2", out)


if __name__ == "__main__":
    unittest.main()
