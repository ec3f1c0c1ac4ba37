// Import statements as the records the repository build binds.
#include <gtest/gtest.h>

#include <string>

#include "parsers/code/python/tests/py_parse.h"

namespace imports_test {

namespace {

using namespace py_test;
using tarv_code_domain::ImportStmt;
using tarv_code_domain::ImportTarget;

std::string render(const ImportStmt& s) {
  std::string out = s.from_module + "@" + std::to_string(s.line) + " ";
  if (const auto* m = std::get_if<ImportTarget::Module>(&s.target.v)) {
    out += "Module " + m->path;
    if (m->alias) out += " as " + *m->alias;
  } else {
    const auto& y = std::get<ImportTarget::Symbol>(s.target.v);
    out += "Symbol " + std::to_string(y.level) + ":" + y.module + " " + y.name;
    if (y.alias) out += " as " + *y.alias;
  }
  return out;
}

TEST(PyImports, Statements) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"import os", "m@0 Module os\n"},
      {"import a.b.c as x, d", "m@0 Module a.b.c as x\nm@0 Module d\n"},
      {"from a.b import c as d, e", "m@0 Symbol 0:a.b c as d\nm@0 Symbol 0:a.b e\n"},
      {"from ..pkg import x as y", "m@0 Symbol 2:pkg x as y\n"},
      {"from . import views", "m@0 Symbol 1: views\n"},
      {"from .models import (User,\n    Group)", "m@0 Symbol 1:models User\nm@0 Symbol 1:models Group\n"},
      {"from x import *", "m@0 Symbol 0:x *\n"},
      {"from __future__ import annotations", ""},
      // Imports inside functions and guarded blocks count too, at their line.
      // One in a function body is the function's own (a def nested in it
      // counts for the function, as its calls do); one in a guarded block or
      // a class body is the module's.
      {"def f():\n  import json\ntry:\n  import ujson as json\nexcept ImportError:\n  pass",
       "m::f@1 Module json\nm@3 Module ujson as json\n"},
      {"class A:\n  import b\n  def run(self):\n    from .x import y as z\n"
       "def outer():\n  def inner():\n    import c",
       "m@1 Module b\nm::A::run@3 Symbol 1:x y as z\nm::outer@6 Module c\n"},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const auto& s : parse(c.src, "m.py", "m").fp.imports) got += render(s) + "\n";
    EXPECT_EQ(got, c.want) << c.src;
  }
}

}  // namespace

}  // namespace imports_test
