#!/usr/bin/python3
"""Moving values for one simulated router of scripts/run: snmpd runs this as a pass_persist
helper (one process per registered subtree) and asks it for the router's readings.

    router_values.py LEVEL RX_RATE TX_RATE

LEVEL is the signal level (dBm) the readings swing around (by up to 2 dB, over ten minutes);
RX_RATE and TX_RATE are the bytes per second by which the interface counters grow. Uptime
and the interface counters count from the start of the helper (the router's boot); the counters and the sensors move with the wall clock,
so that every poll reads something new.

The pass_persist dialogue (snmpd(8)): "PING" is answered "PONG"; "get" and "getnext" are
followed by an OID line and answered with three lines (OID, type, value) or "NONE"; "set"
is refused with "not-writable".
"""
import math
import sys
import time

LEVEL = int(sys.argv[1]) if len(sys.argv) > 1 else -75
RX_RATE = int(sys.argv[2]) if len(sys.argv) > 2 else 1500
TX_RATE = int(sys.argv[3]) if len(sys.argv) > 3 else 500
STARTED = time.time()
MAKER = "1.3.6.1.4.1.32473"


def swing(period, amplitude, phase=0.0):
    return amplitude * math.sin(2 * math.pi * (time.time() / period + phase))


def values():
    """Every OID of this router with its pass_persist type and value, read now."""
    now = time.time()
    level = round(LEVEL + swing(600, 2))
    v = {
        "1.3.6.1.2.1.2.2.1.10.2": ("counter", int((now - STARTED) * RX_RATE) % (1 << 32)),
        "1.3.6.1.2.1.2.2.1.16.2": ("counter", int((now - STARTED) * TX_RATE) % (1 << 32)),
        MAKER + ".4.1.0": ("integer", 1),
        MAKER + ".4.2.0": ("string", "23003"),
        MAKER + ".4.3.0": ("string", "1A2B"),
        MAKER + ".4.4.0": ("integer", 6300),
        MAKER + ".4.5.0": ("integer", level),
        MAKER + ".4.16.0": ("timeticks", int((now - STARTED) * 100)),
        MAKER + ".4.17.0": ("counter", 12),
        MAKER + ".4.18.0": ("counter", 11),
        MAKER + ".4.19.0": ("integer", 1),
        MAKER + ".4.21.0": ("integer", 30 + round(swing(300, 10, 0.3))),
        MAKER + ".4.22.0": ("integer", 60),
        MAKER + ".4.26.0": ("integer", -9 + round(swing(900, 2))),
        MAKER + ".5.1.10.0": ("integer", 0),
        MAKER + ".6.3.0": ("string", "SN-%06d" % (abs(LEVEL) * 1000 + RX_RATE % 1000)),
        MAKER + ".6.4.0": ("string", "356938035643809"),
        MAKER + ".6.5.0": ("string", "ESN-80A1B2C3"),
        MAKER + ".3.3.0": ("integer", 38 + round(swing(1800, 4))),
        MAKER + ".3.4.0": ("gauge", 12100 + round(swing(1200, 200))),
        MAKER + ".7.1.0": ("integer", 1),
        MAKER + ".7.2.0": ("string", "4916.4500N"),
        MAKER + ".7.3.0": ("string", "01636.2200E"),
    }
    for n in range(1, 6):  # the neighbour cells, weaker than the serving one
        v[MAKER + ".4.%d.0" % (4 + 2 * n)] = ("integer", 6300 + n)
        v[MAKER + ".4.%d.0" % (5 + 2 * n)] = ("integer", level - 3 * n)
    return v


def key(oid):
    return tuple(int(p) for p in oid.strip(".").split(".") if p)


def answer(cmd, oid):
    v = values()
    oid = oid.strip().lstrip(".")
    if cmd == "get":
        if oid not in v:
            return "NONE\n"
        t, val = v[oid]
        return ".%s\n%s\n%s\n" % (oid, t, val)
    # getnext: the first OID of ours after the one asked for
    after = [o for o in v if key(o) > key(oid)]
    if not after:
        return "NONE\n"
    o = min(after, key=key)
    t, val = v[o]
    return ".%s\n%s\n%s\n" % (o, t, val)


def main():
    out = sys.stdout
    for line in sys.stdin:
        cmd = line.strip()
        if cmd == "PING":
            out.write("PONG\n")
        elif cmd in ("get", "getnext"):
            out.write(answer(cmd, sys.stdin.readline()))
        elif cmd == "set":
            sys.stdin.readline()
            sys.stdin.readline()
            out.write("not-writable\n")
        elif cmd == "":
            break
        else:
            out.write("NONE\n")
        out.flush()


if __name__ == "__main__":
    main()
