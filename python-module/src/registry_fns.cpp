// Registry functions: what the engine itself knows and is.
#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/build_stamp.h"
#include "engine/src/profile.h"
#include "python-module/src/convert.h"
#include "python-module/src/registry.h"

namespace tarv_py {
namespace {

PyObject* kind_names(PyObject*, PyObject*) { return convert::id_name_list(tarv_code_domain::node_kind::kTable); }
PyObject* category_names(PyObject*, PyObject*) {
  return convert::id_name_list(tarv_code_domain::edge_category::kTable);
}
PyObject* cell_type_names(PyObject*, PyObject*) { return convert::id_name_list(tarv_code_domain::cell_type::kTable); }
PyObject* entry_kinds(PyObject*, PyObject*) { return convert::id_name_list(tarv_engine::profile::entry_kinds()); }

PyObject* version(PyObject*, PyObject*) { return convert::str_of(tarv_core::release()); }
PyObject* build_stamp(PyObject*, PyObject*) { return convert::str_of(tarv_core::build_stamp()); }

PyMethodDef kFns[] = {
    {"kind_names", convert::as_noargs<kind_names>(), METH_NOARGS,
     "kind_names()\n--\n\nThe node kinds as a list of (id, name), in table order."},
    {"category_names", convert::as_noargs<category_names>(), METH_NOARGS,
     "category_names()\n--\n\nThe edge categories as a list of (id, name), in table order."},
    {"cell_type_names", convert::as_noargs<cell_type_names>(), METH_NOARGS,
     "cell_type_names()\n--\n\nThe cell types as a list of (id, name), in table order."},
    {"entry_kinds", convert::as_noargs<entry_kinds>(), METH_NOARGS,
     "entry_kinds()\n--\n\nThe node kinds that count as entry points, as a list of (id, name)."},
    {"version", convert::as_noargs<version>(), METH_NOARGS, "version()\n--\n\nThe engine's release."},
    {"build_stamp", convert::as_noargs<build_stamp>(), METH_NOARGS,
     "build_stamp()\n--\n\nThe build stamp: the release and a hash of the engine's graph-shaping sources."},
    {nullptr, nullptr, 0, nullptr},
};

int register_fns(PyObject* m) { return registry::add_functions(m, kFns); }

registry::AddModuleFns kEntry({"registry", register_fns});

}  // namespace
}  // namespace tarv_py
