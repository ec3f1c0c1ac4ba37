import re

import pytest
import tarv_py


def test_tables():
    kinds = tarv_py.kind_names()
    cats = tarv_py.category_names()
    cells = tarv_py.cell_type_names()
    assert (len(kinds), len(cats), len(cells)) == (49, 36, 25)
    assert kinds[0] == (1, "MODULE") and kinds[-1] == (49, "RPC_CALL")
    assert cats[0] == (1, "DEFINES") and cats[-1] == (36, "CO_CHANGES")
    assert cells[0] == (1, "CODE") and cells[-1] == (25, "ACCESS_MODE")
    for table in (kinds, cats, cells):
        assert [i for i, _ in table] == list(range(1, len(table) + 1))
    # Fresh lists on every call.
    kinds.clear()
    assert len(tarv_py.kind_names()) == 49


def test_entry_kinds():
    ek = tarv_py.entry_kinds()
    assert len(ek) == 11
    assert ek[0] == (5, "ROUTE") and ek[-1] == (28, "COMPONENT")


def test_version_and_stamp():
    assert tarv_py.version() == "0.5.1"
    stamp = tarv_py.build_stamp()
    assert len(stamp) == 23
    assert re.fullmatch(r"0\.5\.1\+p[0-9a-f]{16}", stamp)


def test_text_signatures_and_arity():
    assert tarv_py.kind_names.__text_signature__ == "()"
    assert "kind_names()" in tarv_py.kind_names.__doc__ or tarv_py.kind_names.__doc__
    with pytest.raises(TypeError):
        tarv_py.kind_names(1)


def test_pygraph_has_no_constructor():
    assert "PyGraph" in dir(tarv_py)
    with pytest.raises(TypeError):
        tarv_py.PyGraph()
