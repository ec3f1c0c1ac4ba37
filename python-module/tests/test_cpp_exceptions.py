# A C++ exception behind a Python call becomes a Python exception; the
# interpreter goes on.
import pytest
import tarv_py


@pytest.mark.parametrize(
    "kind, exc, message",
    [
        ("bad_alloc", MemoryError, None),
        ("length_error", RuntimeError, "test: length_error"),
        ("runtime_error", RuntimeError, "test: runtime_error"),
        ("other", RuntimeError, "unknown C++ exception"),
    ],
)
def test_exception_becomes_python_error(kind, exc, message):
    with pytest.raises(exc) as info:
        tarv_py._raise_for_test(kind)
    assert info.type is exc
    if message is not None:
        assert str(info.value) == message
    # The module still answers afterwards.
    assert tarv_py._raise_for_test("none") is None
    assert tarv_py.version()


# An engine error raises the exception its kind stands for, with its message
# unchanged (after the entry point's prefix, if any).
@pytest.mark.parametrize(
    "kind, exc, message",
    [
        ("invalid_argument", ValueError, "test: invalid_argument"),
        ("not_found", FileNotFoundError, "test: not_found"),
        ("io", OSError, "test: io"),
        ("internal", RuntimeError, "prefix: test: internal"),
        ("message_only", ValueError, "test: message_only"),
    ],
)
def test_error_kind_becomes_python_error(kind, exc, message):
    with pytest.raises(exc) as info:
        tarv_py._error_for_test(kind)
    assert info.type is exc
    assert str(info.value) == message
