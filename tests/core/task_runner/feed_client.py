"""A peer client of a project's activity feed: sends one task and prints every event as a JSON line until the
task completes or fails. A design review that is waiting gets the decision given by --approve."""
import argparse
import asyncio
import json

import websockets


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("url")
    ap.add_argument("key")
    ap.add_argument("task")
    ap.add_argument("--approve", choices=["yes", "no"], default="yes")
    a = ap.parse_args()
    async with websockets.connect(a.url, extra_headers={"x-qov-client": a.key}, max_size=None) as ws:
        await ws.send(json.dumps({"type": "run_task", "task": a.task, "direct": True}))
        async for text in ws:
            event = json.loads(text)
            print(json.dumps(event), flush=True)
            if event.get("type") == "design_approval_pending":
                await ws.send(json.dumps({"type": "design_approval", "approved": a.approve == "yes",
                                          "request_id": event.get("request_id")}))
            if event.get("type") in ("task_complete", "error"):
                return


asyncio.run(main())
