"""Source trees the tests write before they build a graph of them."""
import pathlib


def write_tree(root, files):
    """Writes each (relative path, text) of `files` under `root`; returns the root as a path."""
    root = pathlib.Path(root)
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root
