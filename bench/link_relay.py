#!/usr/bin/env python3
"""A slow network link on the loopback: a TCP relay that holds every segment DELAY ms in each
direction before passing it on, keeping their order, the end of a connection included.

  link_relay.py DELAY_MS TARGET_PORT

Listens on 127.0.0.1 at a free port and prints 127.0.0.1:PORT as its first line; every client is
relayed to 127.0.0.1:TARGET_PORT, connected as soon as the client is accepted. A client's close
reaches the target DELAY ms later, as on a long link: a server that serves one client may then
still hold the old connection when the next one arrives, and turn it away.
"""
import asyncio
import socket
import sys


async def pump(reader, writer, delay):
    """Passes what `reader` gets on to `writer`, each piece `delay` seconds after it came."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def receive():
        while True:
            try:
                data = await reader.read(65536)
            except (ConnectionError, OSError):
                data = b""
            await queue.put((loop.time() + delay, data))
            if not data:
                return

    async def send():
        while True:
            due, data = await queue.get()
            await asyncio.sleep(max(0.0, due - loop.time()))
            try:
                if not data:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()
            except (ConnectionError, OSError):
                return

    await asyncio.gather(receive(), send())


def no_delay(writer):
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


async def relay(client_reader, client_writer, delay, target_port):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
    except OSError:
        client_writer.close()
        return
    no_delay(client_writer)
    no_delay(server_writer)
    await asyncio.gather(pump(client_reader, server_writer, delay),
                         pump(server_reader, client_writer, delay))
    for writer in (client_writer, server_writer):
        writer.close()


async def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    delay = float(sys.argv[1]) / 1000.0
    target_port = int(sys.argv[2])
    server = await asyncio.start_server(
        lambda r, w: relay(r, w, delay, target_port), "127.0.0.1", 0)
    print(f"127.0.0.1:{server.sockets[0].getsockname()[1]}", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
