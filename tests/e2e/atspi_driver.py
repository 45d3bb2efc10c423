"""Acts on the desktop's applications through AT-SPI, as an assistive tool does.

Usage: atspi_driver.py press NAME     presses the showing button named NAME
       atspi_driver.py label NAME     prints "text<TAB>description" of the
                                      showing label named NAME (the text is
                                      empty when the label offers none)
Exits 1 when nothing showing has that name and role.
"""
import sys

import pyatspi


def find(role, name):
    def wanted(obj):
        try:
            return (obj.getRoleName() == role and obj.name == name and
                    obj.getState().contains(pyatspi.STATE_SHOWING))
        except Exception:  # the object may be gone already
            return False

    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        found = pyatspi.findDescendant(app, wanted, breadth_first=True)
        if found is not None:
            return found
    return None


def main():
    command, name = sys.argv[1], sys.argv[2]
    if command == "press":
        button = find("push button", name)
        if button is None:
            return 1
        button.queryAction().doAction(0)
        return 0
    if command == "label":
        label = find("label", name)
        if label is None:
            return 1
        try:
            text = label.queryText().getText(0, -1)
        except NotImplementedError:  # a label whose text is only its name
            text = ""
        print("%s\t%s" % (text, label.description or ""))
        return 0
    print("unknown command " + command, file=sys.stderr)
    return 2


sys.exit(main())
