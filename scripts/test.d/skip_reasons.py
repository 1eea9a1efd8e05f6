#!/usr/bin/python3
"""Lists the tests that CTest skipped, each with the reason it printed.

Reads CTest's JUnit report (ctest --output-junit FILE). GoogleTest prints a skip as
"<file>:<line>: Skipped", the reason, then "[  SKIPPED ] ..."; a script prints its reason
last before it exits. Usage: skip_reasons.py REPORT.xml
"""
import sys
import xml.etree.ElementTree as ET


def reason(output):
    lines = [l.strip() for l in (output or "").splitlines() if l.strip()]
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            why = []
            for l in lines[i + 1:]:
                if l.startswith("[  SKIPPED ]"):
                    break
                why.append(l)
            return " ".join(why) or "no reason given"
    texts = [l for l in lines if not l.startswith("[")]
    return texts[-1] if texts else "no reason given"


def main():
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except (OSError, ET.ParseError, IndexError):
        return 0
    skipped = []
    for case in root.iter("testcase"):
        if case.find("skipped") is None:
            continue
        out = case.find("system-out")
        skipped.append((case.get("name"), reason(out.text if out is not None else "")))
    if skipped:
        print("\nSkipped tests and why:")
        for name, why in skipped:
            print(f"  {name}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
