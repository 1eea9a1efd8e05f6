#!/usr/bin/python3
"""A database server that wants the password in clear.

It speaks the first steps of the MySQL client/server protocol: the greeting (protocol 10,
mysql_native_password, no TLS), the client's login packet, then an authentication switch to
the clear-text plugin "mysql_clear_password", and writes whatever the client sends next into
the result file (hex, one line per connection; "none" when the client hung up instead). It
ends the login with an error either way.

Usage: cleartext_server.py PORT-FILE RESULT-FILE
It listens on a free port of 127.0.0.1, writes the port into PORT-FILE and serves until it is
killed.
"""
import os
import socket
import struct
import sys


def packet(seq, payload):
    return struct.pack("<I", len(payload))[:3] + bytes([seq & 0xFF]) + payload


def read_packet(conn):
    head = b""
    while len(head) < 4:
        chunk = conn.recv(4 - len(head))
        if not chunk:
            return None, None
        head += chunk
    length = head[0] | head[1] << 8 | head[2] << 16
    body = b""
    while len(body) < length:
        chunk = conn.recv(length - len(body))
        if not chunk:
            return None, None
        body += chunk
    return head[3], body


def greeting():
    # The capabilities of a MariaDB 10.11 server without TLS and compression; the lowest bit
    # clear marks a MariaDB server (its extended capabilities, none here, end the filler).
    caps = 0x81FFF7DE
    scramble = os.urandom(20).replace(b"\0", b"\1")
    p = bytes([10]) + b"5.5.5-10.11.6-MariaDB\0" + struct.pack("<I", 7)
    p += scramble[:8] + b"\0" + struct.pack("<H", caps & 0xFFFF) + bytes([45])
    p += struct.pack("<H", 2) + struct.pack("<H", caps >> 16) + bytes([21]) + b"\0" * 10
    p += scramble[8:] + b"\0" + b"mysql_native_password\0"
    return p


def serve(conn, result):
    conn.sendall(packet(0, greeting()))
    seq, login = read_packet(conn)
    if login is None:
        result.write("none\n")
        return
    conn.sendall(packet(seq + 1, b"\xfe" + b"mysql_clear_password\0"))
    seq, answer = read_packet(conn)
    result.write((answer.hex() if answer is not None else "none") + "\n")
    result.flush()
    if answer is not None:
        err = b"\xff" + struct.pack("<H", 1045) + b"#28000" + b"Access denied (clear-text test)"
        conn.sendall(packet(seq + 1, err))


def main():
    port_file, result_file = sys.argv[1], sys.argv[2]
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    with open(port_file + ".new", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(port_file + ".new", port_file)
    with open(result_file, "a") as result:
        while True:
            conn, _ = srv.accept()
            conn.settimeout(10)
            try:
                serve(conn, result)
            except OSError:
                result.write("none\n")
                result.flush()
            finally:
                conn.close()


if __name__ == "__main__":
    main()
