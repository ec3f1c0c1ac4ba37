#pragma once
// The CPython API, included the one way the module needs it.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
