"""A relay in front of a test mail server that rewrites what the server says
and records what the client says.

Run with /usr/bin/python3: relay.py CONFIG.json with {"port", "target",
"rewrite": [[old, new], ...], "log"} and, for a relay that clients reach
over TLS, "cert" and "key". Each line from the server has every
old text replaced by its new one; every byte from the client is appended to
the log. Prints "ready" once it listens and ends when its standard input
closes.
"""

import asyncio
import json
import ssl
import sys
import threading

cfg = json.load(open(sys.argv[1]))
rewrite = [(a.encode(), b.encode()) for a, b in cfg.get("rewrite", [])]


async def pump_client(reader, writer):
    with open(cfg["log"], "ab") as log:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            log.write(data)
            log.flush()
            writer.write(data)
            await writer.drain()
    writer.close()


async def pump_server(reader, writer):
    while True:
        # Without rewriting, bytes pass as they come (an answer need not end
        # its last line).
        line = await (reader.readline() if rewrite else reader.read(65536))
        if not line:
            break
        for a, b in rewrite:
            line = line.replace(a, b)
        writer.write(line)
        await writer.drain()
    writer.close()


async def handle(client_r, client_w):
    server_r, server_w = await asyncio.open_connection("127.0.0.1", cfg["target"])
    await asyncio.gather(pump_client(client_r, server_w), pump_server(server_r, client_w),
                         return_exceptions=True)


async def main():
    tls = None
    if cfg.get("cert"):
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(cfg["cert"], cfg["key"])
    server = await asyncio.start_server(handle, "127.0.0.1", cfg["port"], limit=1 << 20, ssl=tls)
    print("ready", flush=True)
    loop = asyncio.get_running_loop()
    done = loop.create_future()
    threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(done.set_result, None)),
                     daemon=True).start()
    async with server:
        await done


asyncio.run(main())
