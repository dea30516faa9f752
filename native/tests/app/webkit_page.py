#!/usr/bin/env python3
"""Talks to a page of the running program through WebKit's remote inspector.

Usage: webkit_page.py PORT PAGE EXPRESSION [--value]
       webkit_page.py PORT PAGE EXPRESSION --until WANT [--seconds S] [--pid PID]

PORT is the inspector's HTTP port on 127.0.0.1 (WEBKIT_INSPECTOR_HTTP_SERVER),
PAGE the page's file name ("index.html", "overlay.html"). The expression is
evaluated in the page and one JSON line is printed:
{"value": <the result>, "console": [{"level", "source", "text"}, ...]} where
console holds every message the page logged since it loaded, security-policy
refusals included; with --value only the result's JSON. Exits 1 with a reason
when the page is absent or the expression throws.

With --until the expression is evaluated again, 0.1 s apart over one
connection, until its JSON is WANT, S seconds have passed (30 unless given)
or the process PID has ended; the last JSON is printed ("" when the page
never answered) and the exit is 0 either way. On a busy machine starting this
script costs seconds, so a wait is one run, not one run per question.
"""
import argparse
import base64
import json
import os
import re
import socket
import struct
import sys
import time
import urllib.request

# Generous: a busy machine can keep the web process from answering for long.
TIMEOUT_S = 60


def targets(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=TIMEOUT_S) as answer:
        page = answer.read().decode("utf-8")
    found = re.findall(
        r'class="targeturl">([^<]*)</div>.*?/socket/(\d+)/(\d+)/WebPage', page)
    return [(url, f"/socket/{c}/{t}/WebPage") for url, c, t in found]


class Socket:
    """The client half of a WebSocket: text frames only, enough for the inspector."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self._recv()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError(f"no WebSocket upgrade: {head[:200]!r}")

    def _recv(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise RuntimeError("the inspector closed the connection")
        return chunk

    def _take(self, n):
        while len(self.buffer) < n:
            self.buffer += self._recv()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def send(self, text):
        data = text.encode("utf-8")
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self):
        message = b""
        while True:
            first, second = self._take(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._take(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._take(8))[0]
            mask = self._take(4) if second & 0x80 else None
            payload = self._take(length)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise RuntimeError("the inspector closed the connection")
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if first & 0x80:
                    return json.loads(message.decode("utf-8"))


class Failed(Exception):
    """The page is absent or the expression failed: the reason."""


class Page:
    """One connection to one page: its inner page target, console on."""

    def __init__(self, port, page):
        path = next((p for url, p in targets(port) if url.endswith("/" + page)), None)
        if path is None:
            raise Failed(f"no inspectable page {page}")
        self.ws = Socket(port, path)
        # A page target speaks through its inner page target, announced first.
        deadline = time.monotonic() + TIMEOUT_S
        self.target = None
        while self.target is None and time.monotonic() < deadline:
            event = self.ws.receive()
            if event.get("method") == "Target.targetCreated":
                self.target = event["params"]["targetInfo"]["targetId"]
        if self.target is None:
            raise Failed("the inspector announced no page target")
        self.ids = iter(range(1, 1 << 30))
        self.console = []
        self.send("Console.enable")

    def send(self, method, params=None):
        inner_id = next(self.ids)
        inner = {"id": inner_id, "method": method, "params": params or {}}
        self.ws.send(json.dumps({"id": inner_id, "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": self.target, "message": json.dumps(inner)}}))
        return inner_id

    def evaluate(self, expression):
        """The expression's value; what the page logged meanwhile goes to console."""
        wanted = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True, "emulateUserGesture": True})
        result = None
        while result is None:
            event = self.ws.receive()
            if event.get("method") != "Target.dispatchMessageFromTarget":
                continue
            inner = json.loads(event["params"]["message"])
            if inner.get("method") == "Console.messageAdded":
                m = inner["params"]["message"]
                self.console.append({"level": m.get("level"), "source": m.get("source"), "text": m.get("text")})
            elif inner.get("id") == wanted:
                result = inner
        if "error" in result:
            raise Failed(f"evaluate failed: {result['error']}")
        answer = result["result"]
        if answer.get("wasThrown"):
            raise Failed(f"the expression threw: {answer['result'].get('description')}")
        return answer["result"].get("value")


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def until(port, page, expression, want, seconds, pid):
    deadline = time.monotonic() + seconds
    connection, last = None, ""
    while True:
        try:
            connection = connection or Page(port, page)
            last = json.dumps(connection.evaluate(expression), ensure_ascii=False)
        except (Failed, OSError, RuntimeError, ValueError, KeyError):
            # Not there yet, or gone with a reload: ask again on a new connection.
            connection, last = None, ""
        if last == want or time.monotonic() >= deadline or (pid and not alive(pid)):
            return last
        time.sleep(0.1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("page")
    parser.add_argument("expression")
    parser.add_argument("--value", action="store_true")
    parser.add_argument("--until")
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--pid", type=int, default=0)
    args = parser.parse_args()
    if args.until is not None:
        print(until(args.port, args.page, args.expression, args.until, args.seconds, args.pid))
        return
    try:
        connection = Page(args.port, args.page)
        value = connection.evaluate(args.expression)
    except Failed as e:
        sys.exit(str(e))
    if args.value:
        print(json.dumps(value, ensure_ascii=False))
    else:
        print(json.dumps({"value": value, "console": connection.console}, ensure_ascii=False))


if __name__ == "__main__":
    main()
