#!/usr/bin/env python3
"""Where the storage link idles in one upload: trace-links.py TRACE [WIRE]

TRACE is the step trace of `brimvale-tool upload --trace`; WIRE the stand-in's `GET /_dev/wire`
taken after the run (the spans, of any length, in which the stand-in's link had room that no
body used). Without WIRE the link counts
as busy while some body is being read for sending, which runs ahead of the wire by what the
sockets buffer. For the time the link idles, the report gives what each worker was waiting on:
its photo's bodies (PUT body, PUT answer, completion, sendSem, upload link), AddPhoto, the renditions or
prepSem of a photo that was not readied ahead, or, with its photo done, the readying of the next.
"""
import collections
import json
import sys

TAIL = ("PUT answer", "completion", "AddPhoto")


def load(path):
    rows, start = [], 0.0
    for line in open(path, encoding="utf-8", errors="replace"):
        f = line.rstrip("\n").split("\t")
        if f[0] == "#start":
            start = float(f[1])
            continue
        rows.append((float(f[0]), int(f[1]), f[2], f[3], int(f[4]), f[5] == "b"))
    rows.sort(key=lambda r: r[0])
    return rows, start


class Trace:
    def __init__(self, rows):
        self.spans = collections.defaultdict(list)  # (photo, step, body) -> [(from, to, worker)]
        self.moments = collections.defaultdict(list)  # (photo, step, body) -> [(at, worker)]
        opened = {}
        for ms, worker, photo, step, body, begin in rows:
            if step in ("take", "sent", "done"):
                self.moments[(photo, step, body)].append((ms, worker))
            elif begin:
                opened[(worker, photo, step, body)] = ms
            elif (worker, photo, step, body) in opened:
                a = opened.pop((worker, photo, step, body))
                self.spans[(photo, step, body)].append((a, ms, worker))
        self.takes = sorted((ms, w, photo) for (photo, step, _), l in self.moments.items()
                            if step == "take" for ms, w in l)
        self.workers = sorted({w for _, w, _ in self.takes})
        self.by_worker = collections.defaultdict(set)  # worker -> photos it readied or took
        for (photo, _, _), l in self.spans.items():
            for _, _, w in l:
                self.by_worker[w].add(photo)

    def active(self, photo, step, t, bodies=(-1, 0, 1, 2)):
        return any(a <= t < b for body in bodies for a, b, _ in self.spans.get((photo, step, body), []))

    def current(self, w, t):
        cur = None
        for ms, worker, photo in self.takes:
            if ms > t:
                break
            if worker == w:
                cur = photo
        return cur

    def sending(self):
        """Spans from each PUT's start to its body's last byte read."""
        out = []
        for (photo, step, body), l in self.spans.items():
            if step != "put":
                continue
            sent = sorted(ms for ms, _ in self.moments.get((photo, "sent", body), []))
            for a, b, _ in l:
                last = [s for s in sent if a <= s <= b]
                out.append((a, last[-1] if last else b))
        return out

    def state(self, w, t):
        photo = self.current(w, t)
        if photo is None:
            return "not started"
        done = [ms for ms, _ in self.moments.get((photo, "done", -1), [])]
        if done and t >= done[-1]:
            for other in self.by_worker[w] - {photo}:
                for step, name in (("link", "upload links"), ("prepare", "renditions"), ("prepSem", "prepSem")):
                    if self.active(other, step, t):
                        return "next photo: " + name
            return "between photos"
        puts = [(body, a, b) for body in (0, 1, 2) for a, b, _ in self.spans.get((photo, "put", body), [])
                if a <= t < b]
        if puts:
            for body, a, b in puts:
                sent = [s for s, _ in self.moments.get((photo, "sent", body), []) if a <= s <= b]
                if not sent or t < sent[-1]:
                    return "PUT body"
            return "PUT answer"
        for step, name in (("complete", "completion"), ("sendSem", "sendSem (a sending slot)"),
                           ("link", "upload link"), ("addPhoto", "AddPhoto"),
                           ("prepare", "renditions"), ("prepSem", "prepSem")):
            if self.active(photo, step, t):
                return name
        return "other"


def main():
    rows, start_steady = load(sys.argv[1])
    tr = Trace(rows)
    begin = tr.takes[0][0]
    end = max(ms for (_, step, _), l in tr.moments.items() if step == "done" for ms, _ in l)
    slots = int(end - begin) + 1  # one a millisecond
    idle = [0.0] * slots  # the idle share of each
    spans = []
    if len(sys.argv) > 2:
        source = "the stand-in's wire"
        for a, b in json.load(open(sys.argv[2]))["idle"]:
            spans.append((a - start_steady - begin, b - start_steady - begin))
    else:
        source = "bodies read for sending"
        busy = sorted((a - begin, b - begin) for a, b in tr.sending())
        at = 0.0
        for a, b in busy:
            if a > at:
                spans.append((at, a))
            at = max(at, b)
        spans.append((at, float(slots)))
    spans = [(max(0.0, a), min(float(slots), b)) for a, b in spans if b > 0 and a < slots]
    for a, b in spans:
        i = int(a)
        while i < b:
            idle[i] += min(b, i + 1) - max(a, i)
            i += 1

    waits, together = collections.Counter(), collections.Counter()
    for i in range(slots):
        if idle[i] <= 0:
            continue
        states = [tr.state(w, begin + i) for w in tr.workers]
        for st in states:
            waits[st] += idle[i]
        together[sum(s in TAIL for s in states)] += idle[i]
    total_idle = sum(idle)
    gaps = [b - a for a, b in spans if b > a]
    print(f"trace ({source}): {len(tr.takes)} photos over {(end - begin) / 1000:.1f} s; link idle "
          f"{total_idle / 1000:.2f} s ({100 * total_idle / slots:.1f} %) in {len(gaps)} gaps, "
          f"{sum(gaps) / max(1, len(gaps)):.2f} ms on average")
    if not total_idle:
        return
    print("  while the link idled, the workers waited on (share of worker time):")
    for s, n in waits.most_common():
        print(f"    {s:28s} {100 * n / (total_idle * len(tr.workers)):5.1f} %")
    print("  workers in a photo's tail (" + ", ".join(TAIL) + ") at once, share of idle time:")
    print("    " + ", ".join(f"{n}: {100 * c / total_idle:.0f} %" for n, c in sorted(together.items())))


if __name__ == "__main__":
    main()
