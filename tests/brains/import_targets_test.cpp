/*
 * Checks how import lines in Rust, JavaScript, TypeScript and Python turn into paths of recorded
 * files. A table drives one test: each row gives the importing file, its extension, its text and
 * the recorded files, and the targets wanted are paths from that recorded set. The second test
 * covers the quoted-specifier reader and the parent-folder helper by themselves.
 */
#include "brains/import_targets.h"

#include <gtest/gtest.h>

namespace {

namespace br = vorda::brains;

struct Case {
  const char* name;
  std::string path;
  // Passed on its own beside the path, without the dot.
  std::string ext;
  std::string text;
  br::RecordedFiles recorded;
  // Compared as a vector, so order counts; empty means that the import leads to no recorded file.
  std::vector<std::string> want;
};

TEST(ImportTargets, RecognisedImportsOfEachLanguage) {
  // Shared by the Rust rows. With src/lib.rs recorded, crate:: in src/app/mod.rs starts at src, so
  // db::open leads to src/db/mod.rs, the file of the module that holds the item. No such root lies
  // above tools/gen.rs, so there crate::util is looked for beside the file.
  const br::RecordedFiles rust = {"src/lib.rs", "src/app/mod.rs", "src/config.rs", "src/db/mod.rs", "src/store.rs",
                                  "tools/gen.rs", "tools/util.rs", "a/x.rs", "a/b/c.rs", "src/app/view.rs"};
  // Several rows record a tempting file that must not be picked: x.js for a path that climbs above
  // the top, react.js for a package name, and pkg/os.py when os/__init__.py at the top also
  // matches.
  const std::vector<Case> cases = {
      {"rust use of a group from the package root", "src/app/mod.rs", "rs", "pub use crate::{config, db::open};", rust,
       {"src/config.rs", "src/db/mod.rs"}},
      {"rust use of std", "src/app/mod.rs", "rs", "use std::fs;", rust, {}},
      {"rust inline module", "src/app/mod.rs", "rs", "mod tests {", rust, {}},
      {"rust crate-visible module", "src/lib.rs", "rs", "pub(crate) mod store;", rust, {"src/store.rs"}},
      {"rust module with a CRLF line and spaces", "src/lib.rs", "rs", "mod store ;\r\nmod config;", rust,
       {"src/store.rs", "src/config.rs"}},
      {"rust crate without lib.rs or main.rs above", "tools/gen.rs", "rs", "use crate::util;", rust,
       {"tools/util.rs"}},
      {"rust super", "a/b/c.rs", "rs", "use super::x;", rust, {"a/x.rs"}},
      {"rust self, glob and self items", "src/app/mod.rs", "rs", "use self::{view, *, self};", rust,
       {"src/app/view.rs"}},
      {"ts default import", "web/main.ts", "ts", "import x from './util'", {"web/util.ts", "web/main.ts"},
       {"web/util.ts"}},
      {"ts exact file first", "web/main.ts", "ts", "import x from './util'", {"web/util", "web/util.ts"}, {"web/util"}},
      {"ts index file", "web/main.tsx", "tsx", "import { a } from \"./lib\";", {"web/lib/index.jsx"},
       {"web/lib/index.jsx"}},
      {"js require above the top", "main.js", "js", "const x = require('../x')", {"x.js"}, {}},
      {"js back-quoted", "web/a.js", "js", "const m = import(`./b`)", {"web/b.js"}, {}},
      {"js dynamic import and require on one line", "web/a.mjs", "mjs", "import('./b'); require( \"../c\")",
       {"web/b.mjs", "c.cjs"}, {"c.cjs", "web/b.mjs"}},  // patterns in turn: require( before import(
      {"js bare side-effect import", "web/app.js", "js", "import './styles.css'", {"web/styles.css"},
       {"web/styles.css"}},
      {"js package import", "web/app.js", "js", "import React from 'react'", {"react.js"}, {}},
      {"python relative package", "pkg/mod.py", "py", "from . import a", {"pkg/__init__.py"}, {"pkg/__init__.py"}},
      {"python absolute from the top first", "pkg/mod.py", "py", "import os", {"pkg/os.py", "os/__init__.py"},
       {"os/__init__.py"}},
      {"python absolute beside the file", "pkg/mod.py", "py", "import os, sys as system", {"pkg/os.py", "pkg/sys.py"},
       {"pkg/os.py", "pkg/sys.py"}},
      {"python unknown module", "pkg/mod.py", "py", "import os", {"pkg/other.py"}, {}},
      {"python two dots", "pkg/sub/m.py", "py", "from ..core import x", {"pkg/core/__init__.py"},
       {"pkg/core/__init__.py"}},
      {"python dotted path", "m.py", "py", "from a.b import c", {"a/b.py"}, {"a/b.py"}},
      {"another extension", "notes.md", "md", "import './x'", {"x"}, {}},
      {"no matching lines", "a.py", "py", "print('hi')\n", {"print.py"}, {}},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the name tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(br::find_import_targets(c.path, c.ext, c.text, c.recorded), c.want) << c.name;
}

TEST(ImportTargets, QuotedSpecifiers) {
  // Reading stops at the closing quote; what follows it is ignored.
  EXPECT_EQ(br::read_quoted_spec("'./a' rest"), std::optional<std::string>("./a"));
  EXPECT_EQ(br::read_quoted_spec("\"b\""), std::optional<std::string>("b"));
  EXPECT_EQ(br::read_quoted_spec("`c`"), std::nullopt);
  EXPECT_EQ(br::read_quoted_spec("'open"), std::nullopt);
  EXPECT_EQ(br::read_quoted_spec(""), std::nullopt);
  EXPECT_EQ(br::parent_folder("a/b/c.rs"), "a/b");
  // A file at the root and one without a slash both give the empty folder.
  EXPECT_EQ(br::parent_folder("/c.rs"), "");
  EXPECT_EQ(br::parent_folder("c.rs"), "");
}

}  // namespace
