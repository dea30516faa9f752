#!/usr/bin/env python3
"""Talks to a page of the running program through WebKit's remote inspector.

Usage: webkit_page.py PORT PAGE EXPRESSION

PORT is the inspector's HTTP port on 127.0.0.1 (WEBKIT_INSPECTOR_HTTP_SERVER),
PAGE the page's file name ("index.html", "overlay.html"). The expression is
evaluated in the page (a promise is awaited) and one JSON line is printed:
{"value": <the result>, "console": [{"level", "source", "text"}, ...]} where
console holds every message the page logged since it loaded, security-policy
refusals included. Exits 1 with a reason when the page is absent or the
expression throws.
"""

import base64
import json
import os
import re
import socket
import struct
import sys
import time
import urllib.request

TIMEOUT_S = 20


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


def main():
    port, page, expression = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    path = next((p for url, p in targets(port) if url.endswith("/" + page)), None)
    if path is None:
        sys.exit(f"no inspectable page {page}")
    ws = Socket(port, path)

    # A page target speaks through its inner page target, announced first.
    deadline = time.monotonic() + TIMEOUT_S
    target = None
    while target is None and time.monotonic() < deadline:
        event = ws.receive()
        if event.get("method") == "Target.targetCreated":
            target = event["params"]["targetInfo"]["targetId"]
    if target is None:
        sys.exit("the inspector announced no page target")

    outer = iter(range(1, 1 << 30))

    def send(inner_id, method, params=None):
        inner = {"id": inner_id, "method": method, "params": params or {}}
        ws.send(json.dumps({"id": next(outer), "method": "Target.sendMessageToTarget",
                            "params": {"targetId": target, "message": json.dumps(inner)}}))

    send(1, "Console.enable")
    send(2, "Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                 "awaitPromise": True, "emulateUserGesture": True})
    console, result = [], None
    while result is None:
        event = ws.receive()
        if event.get("method") != "Target.dispatchMessageFromTarget":
            continue
        inner = json.loads(event["params"]["message"])
        if inner.get("method") == "Console.messageAdded":
            m = inner["params"]["message"]
            console.append({"level": m.get("level"), "source": m.get("source"), "text": m.get("text")})
        elif inner.get("id") == 2:
            result = inner
    if "error" in result:
        sys.exit(f"evaluate failed: {result['error']}")
    answer = result["result"]
    if answer.get("wasThrown"):
        sys.exit(f"the expression threw: {answer['result'].get('description')}")
    print(json.dumps({"value": answer["result"].get("value"), "console": console}, ensure_ascii=False))


if __name__ == "__main__":
    main()
