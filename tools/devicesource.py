"""The device database's sources (data/devicedb: families/*.json and
pcf/*.json) as the judges in tools/ read them: a device found by its name in
the family files, and its programming-control records. Shared by the
judges, which share no code with vellum."""

import glob
import json
import os

DEFAULT_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "devicedb")


class NoDevice(LookupError):
    """The device, or the record it names, is not in the sources."""


def number(value):
    """A record's number: an integer, a string in any base prefix, or
    missing (0)."""
    return int(value, 0) if isinstance(value, str) else int(value or 0)


class Device:
    """A device of the family files: its user family (`family`), its entry
    (`entry`), its family's die entry of the same value (`die`, None when
    the family lists none) and its programming-control name (`pcf`)."""

    def __init__(self, family, entry, die, pcf):
        self.family, self.entry, self.die, self.pcf = family, entry, die, pcf


def find_device(root, name):
    for path in sorted(glob.glob(os.path.join(root, "families", "*.json"))):
        with open(path) as f:
            family = json.load(f)
        for device in family.get("devices", []):
            if device.get("name") != name:
                continue
            die = next((d for d in family.get("dies", []) if d.get("value") == device.get("die")), None)
            return Device(family["family"], device, die, device.get("pcf", name.lower()))
    raise NoDevice("no device %s in %s" % (name, root))


def records(root, pcf):
    """The programming-control records of the record file `pcf`."""
    try:
        with open(os.path.join(root, "pcf", pcf + ".json")) as f:
            found = json.load(f)["records"]
    except (OSError, KeyError, TypeError, ValueError):
        found = None
    if not found:
        raise NoDevice("no programming-control record %s in %s" % (pcf, root))
    return found
