#!/usr/bin/python3
# An independent WebSocket server for the link's tests, on 127.0.0.1 with a
# port of the system's choice, which it prints as the first line of its
# output. Arguments: none for ws://, or a certificate and a key file for wss://.
#
# On connecting it greets with "welcome path=<path> sni=<server name>", then
# answers every text message:
#   cmd:ping   pings with payload "x", then says "pong-ok" once the pong came
#              back, or "pong-missing"
#   cmd:close  closes the connection with a close frame
#   cmd:exit   ends the whole process at once (the server is gone)
#   len?...    says "len=<length of the message in characters>"
#   otherwise  says "echo:" + the message
# Exits with 77 when the websockets package cannot be imported.
import asyncio
import os
import ssl
import sys

try:
    import websockets
except ImportError:
    sys.exit(77)

last_sni = [None]


async def handler(ws, path):
    sni, last_sni[0] = last_sni[0], None
    await ws.send("welcome path=%s sni=%s" % (path, sni))
    async for msg in ws:
        if msg == "cmd:ping":
            waiter = await ws.ping(b"x")
            try:
                await asyncio.wait_for(waiter, 10)
                await ws.send("pong-ok")
            except asyncio.TimeoutError:
                await ws.send("pong-missing")
        elif msg == "cmd:close":
            await ws.close()
            return
        elif msg == "cmd:exit":
            os._exit(0)
        elif msg.startswith("len?"):
            await ws.send("len=%d" % len(msg))
        else:
            await ws.send("echo:" + msg)


def on_sni(ssl_object, server_name, context):
    last_sni[0] = server_name


async def main():
    context = None
    if len(sys.argv) >= 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
        context.sni_callback = on_sni
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context,
                                ping_interval=None) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


asyncio.run(main())
