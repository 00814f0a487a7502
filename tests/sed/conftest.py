import os

import tesmir_sed._engine as engine

# The sanitizer run puts the sanitized engine beside the package's sources.
_expected = os.environ.get("TESMIR_EXPECT_BUILD")
if _expected and not os.path.realpath(engine.__file__).startswith(os.path.realpath(_expected)):
    raise RuntimeError(f"tesmir_sed._engine imported from {engine.__file__}, expected under {_expected}")
