# The shop is sample input for the README's examples, not part of this test
# suite: its own test needs the shop's dependencies, so pytest leaves it alone.
collect_ignore_glob = ["*"]
