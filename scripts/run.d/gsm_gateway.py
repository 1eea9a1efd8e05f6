#!/usr/bin/python3
"""A scripted GSM gateway for scripts/run: it listens on a loopback address, answers the AT
commands of the engine's SMS sender as a modem in text mode does, and appends every SMS it
receives to a log file (one line: time, number, text).

    gsm_gateway.py HOST PORT LOGFILE

Every command line (ended by CR or LF) is answered "OK"; AT+CMGS="<number>" is answered with
the prompt "> ", after which the text up to Ctrl-Z is the message, answered "+CMGS: <n>" and
"OK". Connections are served one after another, as a single modem does.
"""
import socket
import sys
import time


def log_sms(path, number, text):
    stamp = time.strftime("%Y-%m-%d %H:%M:%S")
    shown = text.decode("cp1250", "replace").replace("\r", " ").replace("\n", " ")
    with open(path, "a", encoding="utf-8") as f:
        f.write("%s SMS to %s: %s\n" % (stamp, number, shown))
    print("gsm_gateway: SMS to %s: %s" % (number, shown), flush=True)


def serve(conn, path, counter):
    line, text, number, in_text = b"", b"", "", False
    conn.settimeout(120)
    while True:
        try:
            data = conn.recv(4096)
        except (socket.timeout, OSError):
            return
        if not data:
            return
        for b in data:
            c = bytes([b])
            if in_text:
                if c == b"\x1a":
                    in_text = False
                    counter[0] += 1
                    log_sms(path, number, text)
                    text = b""
                    conn.sendall(b"\r\n+CMGS: %d\r\n\r\nOK\r\n" % counter[0])
                else:
                    text += c
                continue
            if c not in (b"\r", b"\n"):
                line += c
                continue
            if not line:
                continue
            cmd, line = line.decode("latin-1"), b""
            if cmd.upper().startswith("AT+CMGS="):
                number = cmd[8:].strip().strip('"')
                in_text = True
                conn.sendall(b"\r\n> ")
            else:
                conn.sendall(b"\r\nOK\r\n")


def main():
    host, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((host, port))
    srv.listen(4)
    print("gsm_gateway: listening on %s:%d, SMS into %s" % (host, port, path), flush=True)
    counter = [0]
    while True:
        conn, _ = srv.accept()
        with conn:
            serve(conn, path, counter)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
