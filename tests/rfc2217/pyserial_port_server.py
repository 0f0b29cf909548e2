#!/usr/bin/python3
"""A network serial port served by python3-serial's PortManager in front of a fake port.

The test drives the fake port through stdin lines and follows it through stdout lines:
  stdin:  "cts 1" / "cts 0"     set the CTS line the server reports
          "send HEX"            the port receives these bytes (the server sends them on)
          "reject BAUD"         setting this speed fails, as on a port that cannot do it
  stdout: "listening PORT", "connected", "closed", "baud N", "bytesize N", "parity P",
          "stopbits S", "rts 0|1", "dtr 0|1", "purge in|out", "data HEX", "missing NAME",
          and "done COMMAND" once a command of stdin has been carried out
Only one client at a time; after it leaves the next one is accepted.
"""
import socket
import sys
import threading
import time

import serial
import serial.rfc2217

# The server reports modem changes only when its owner asks; 20 ms keeps a CTS edge well
# inside the 100 ms the program allows.
MODEM_POLL_SECONDS = 0.02

lock = threading.Lock()


def emit(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class FakePort:
    """The attributes the server reads and writes on a serial port, recorded for the test."""

    def __init__(self):
        self._baudrate = 9600
        self.rejected = set()
        self.bytesize = serial.EIGHTBITS
        self.parity = serial.PARITY_NONE
        self.stopbits = serial.STOPBITS_ONE
        self.xonxoff = False
        self.rtscts = False
        self.dsrdtr = False
        self.break_condition = False
        self.cts = False
        self.dsr = False
        self.ri = False
        self.cd = False
        self._rts = True
        self._dtr = True
        self.name = "fake"

    @property
    def baudrate(self):
        return self._baudrate

    @baudrate.setter
    def baudrate(self, value):
        if value in self.rejected:
            raise ValueError("speed not supported: %r" % (value,))
        self._baudrate = value
        emit("baud %d" % value)

    def __setattr__(self, name, value):
        object.__setattr__(self, name, value)
        if name in ("bytesize", "parity", "stopbits") and "name" in self.__dict__:
            emit("%s %s" % (name, value))

    @property
    def rts(self):
        return self._rts

    @rts.setter
    def rts(self, value):
        self._rts = bool(value)
        emit("rts %d" % int(bool(value)))

    @property
    def dtr(self):
        return self._dtr

    @dtr.setter
    def dtr(self, value):
        self._dtr = bool(value)
        emit("dtr %d" % int(bool(value)))

    def reset_input_buffer(self):
        emit("purge in")

    def reset_output_buffer(self):
        emit("purge out")

    def __getattr__(self, name):
        emit("missing " + name)
        raise AttributeError(name)


class Connection:
    """What PortManager writes through: the client's socket."""

    def __init__(self, sock):
        self.sock = sock
        self.send_lock = threading.Lock()

    def write(self, data):
        with self.send_lock:
            self.sock.sendall(data)


def serve(client, port, state):
    connection = Connection(client)
    manager = serial.rfc2217.PortManager(port, connection)
    state["manager"] = manager
    state["connection"] = connection
    emit("connected")
    stop = threading.Event()

    def poll_modem():
        while not stop.is_set():
            try:
                manager.check_modem_lines()
            except OSError:
                return
            time.sleep(MODEM_POLL_SECONDS)

    poller = threading.Thread(target=poll_modem, daemon=True)
    poller.start()
    try:
        while True:
            data = client.recv(4096)
            if not data:
                break
            received = b"".join(manager.filter(data))
            if received:
                emit("data " + received.hex())
    except OSError:
        pass
    stop.set()
    poller.join()
    state["manager"] = None
    client.close()
    emit("closed")


def control(port, state):
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "cts":
            port.cts = words[1] == "1"
        elif words[0] == "reject":
            port.rejected.add(int(words[1]))
        elif words[0] == "send":
            manager = state.get("manager")
            if manager is not None:
                payload = bytes.fromhex(words[1]) if len(words) > 1 else b""
                state["connection"].write(b"".join(manager.escape(payload)))
        emit("done " + line.strip())
    # The test closed our stdin: it is done with us.
    sys.stdout.flush()
    import os
    os._exit(0)


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = FakePort()
    state = {"manager": None}
    threading.Thread(target=control, args=(port, state), daemon=True).start()
    emit("listening %d" % listener.getsockname()[1])
    while True:
        client, _ = listener.accept()
        serve(client, port, state)


if __name__ == "__main__":
    main()
