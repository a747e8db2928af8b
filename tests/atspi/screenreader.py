# Starts Orca in this session with preferences of its own (a folder), as its launcher does,
# but without the launcher's refusal to run while any other Orca of the same user runs:
# on a shared test machine that one may belong to another session.
# Usage: screenreader.py PREFS_DIR
import sys

from orca import orca

manager = orca.getSettingsManager()
manager.activate(sys.argv[1], {})
sys.path.insert(0, manager.getPrefsDir())
sys.exit(orca.main())
