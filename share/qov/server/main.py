"""The Qov local server folder.

The server itself is the qov-server program; this folder is where the command line's server manager finds it
(it looks for this file) and starts it with `python3 _qov_start.py`. Running this file does the same.
"""

import sys

from _qov_start import main

if __name__ == "__main__":
    sys.exit(main())
