#!/usr/bin/env python3
"""Option texts run through kestrova-encode and through the ffmpeg tool.

Every row of cases.py is encoded twice from the same small inputs (made once
per run with ffmpeg's lavfi sources): once by the engine, once by the ffmpeg
program as a peer. ffprobe then describes both files, and what it says of each
stream (kind, codec, size, pixel or sample format, rates, channels, frame
count, length) and of the file (length, tags, chapters) must agree, lengths
within 0.1 s. Rows of the failure table must fail in the engine with their
message, exit status 1 and no output file.

Prints one line per row and "N/M agree". Exit status 0 when every row agrees,
is a listed difference of the option languages (cases.KNOWN) or a fault of
the engine being worked on (cases.OPEN), and every failure row behaves; 1
otherwise.

usage: conformance.py --encoder build/bin/kestrova-encode [--jobs 2] [--only REGEX] [--keep DIR]
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cases  # noqa: E402

TOLERANCE = 0.1  # seconds, for every length

# Tags worth comparing; the rest (encoder names, muxer bookkeeping) differ by design.
FORMAT_TAGS = ("title", "comment", "artist", "author", "album", "genre", "copyright", "description")
STREAM_TAGS = ("language", "title")


def run(cmd, timeout=120):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout)


def make_inputs(folder):
    """The inputs of every row, by name -> path."""
    paths = {}
    for name, text in cases.TEXT_FILES.items():
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        paths[name] = path
    for name, (ext, args) in cases.INPUTS.items():
        path = os.path.join(folder, name + "." + ext)
        words = [w.replace("@DIR@", folder) for w in args]
        r = run(["ffmpeg", "-v", "error", "-y"] + words + [path])
        if r.returncode != 0:
            raise RuntimeError("cannot make input %s: %s" % (name, r.stderr))
        paths[name] = path
    return paths


def probe(path):
    """What ffprobe says of a file, reduced to the facts we compare."""
    r = run(["ffprobe", "-v", "error", "-count_packets", "-show_streams", "-show_format", "-show_chapters",
             "-show_entries", "packet=stream_index,pts_time,duration_time", "-of", "json", path])
    if r.returncode != 0:
        return {"error": r.stderr.strip().splitlines()[-1] if r.stderr.strip() else "ffprobe failed"}
    j = json.loads(r.stdout)
    spans = {}
    for p in j.get("packets", []):
        try:
            start = float(p["pts_time"])
        except (KeyError, ValueError):
            continue
        try:
            end = start + float(p.get("duration_time", 0))
        except ValueError:
            end = start
        lo, hi = spans.get(p["stream_index"], (start, end))
        spans[p["stream_index"]] = (min(lo, start), max(hi, end))
    streams = []
    for s in j.get("streams", []):
        kind = s.get("codec_type")
        f = {"type": kind, "codec": s.get("codec_name")}
        if kind == "video":
            f.update(size="%sx%s" % (s.get("width"), s.get("height")), pix_fmt=s.get("pix_fmt"),
                     rate=s.get("r_frame_rate"), frames=int(s.get("nb_read_packets", 0)),
                     sar=s.get("sample_aspect_ratio", "1:1"), dar=s.get("display_aspect_ratio"))
        elif kind == "audio":
            f.update(sample_fmt=s.get("sample_fmt"), sample_rate=s.get("sample_rate"), channels=s.get("channels"))
        lo, hi = spans.get(s["index"], (0.0, 0.0))
        f["length"] = round(hi - lo, 3)
        tags = {k.lower(): v for k, v in s.get("tags", {}).items()}
        f["tags"] = {k: tags[k] for k in STREAM_TAGS if k in tags}
        streams.append(f)
    fmt = j.get("format", {})
    tags = {k.lower(): v for k, v in fmt.get("tags", {}).items()}
    chapters = [{"start": round(float(c["start_time"]), 3), "end": round(float(c["end_time"]), 3),
                 "title": c.get("tags", {}).get("title")} for c in j.get("chapters", [])]
    return {"duration": round(float(fmt.get("duration", 0) or 0), 3), "streams": streams,
            "tags": {k: tags[k] for k in FORMAT_TAGS if k in tags}, "chapters": chapters}


def compare(ours, peer):
    """The differences between two probes, as short texts; empty when they agree."""
    if "error" in ours or "error" in peer:
        return ["probe: ours %s, ffmpeg %s" % (ours.get("error", "ok"), peer.get("error", "ok"))]
    diffs = []
    if abs(ours["duration"] - peer["duration"]) > TOLERANCE:
        diffs.append("file length %.3f vs %.3f" % (ours["duration"], peer["duration"]))
    if len(ours["streams"]) != len(peer["streams"]):
        diffs.append("streams %s vs %s" % ([s["type"] for s in ours["streams"]], [s["type"] for s in peer["streams"]]))
    for i, (a, b) in enumerate(zip(ours["streams"], peer["streams"])):
        for key in a:
            if key == "length":
                if abs(a[key] - b[key]) > TOLERANCE:
                    diffs.append("#%d length %.3f vs %.3f" % (i, a[key], b[key]))
            elif a[key] != b.get(key):
                diffs.append("#%d %s %s vs %s" % (i, key, a[key], b.get(key)))
    if ours["tags"] != peer["tags"]:
        diffs.append("tags %s vs %s" % (ours["tags"], peer["tags"]))
    if len(ours["chapters"]) != len(peer["chapters"]):
        diffs.append("chapters %d vs %d" % (len(ours["chapters"]), len(peer["chapters"])))
    else:
        for i, (a, b) in enumerate(zip(ours["chapters"], peer["chapters"])):
            if a["title"] != b["title"] or abs(a["start"] - b["start"]) > TOLERANCE or \
                    abs(a["end"] - b["end"]) > TOLERANCE:
                diffs.append("chapter %d %s vs %s" % (i, a, b))
    return diffs


def subst(text, paths):
    return re.sub(r"@(\w+(?:\.\w+)?)@", lambda m: paths[m.group(1)], text)


def engine_cmd(encoder, row, paths, out):
    cmd = [encoder, "--loglevel", "error"]
    for name, opts in row.inputs:
        cmd += ["-i", paths[name], subst(opts, paths)]
    return cmd + ["-o", out, subst(row.opts, paths)]


def peer_cmd(row, paths, out):
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
    for name, opts in row.inputs:
        cmd += cases.words(subst(opts if row.peer_in is None else row.peer_in.get(name, opts), paths))
        cmd += ["-i", paths[name]]
    text = row.opts if row.peer is None else row.peer
    return cmd + cases.words(subst(text, paths)) + [out]


def run_row(encoder, row, paths, folder):
    ours = os.path.join(folder, "ours-%s.%s" % (row.name, row.ext))
    peer = os.path.join(folder, "peer-%s.%s" % (row.name, row.ext))
    for f in (ours, peer):
        if os.path.exists(f):
            os.remove(f)
    r = run(engine_cmd(encoder, row, paths, ours))
    if r.returncode != 0:
        return ["engine failed (%d): %s" % (r.returncode, r.stderr.strip()[-300:])]
    p = run(peer_cmd(row, paths, peer))
    if p.returncode != 0:
        return ["ffmpeg failed: %s" % p.stderr.strip()[-300:]]
    mine = probe(ours)
    diffs = compare(mine, probe(peer))
    if row.in_step and "error" not in mine:
        diffs += out_of_step(mine)
    return diffs


def out_of_step(facts):
    """Picture and sound lengths further apart than one frame of the picture."""
    video = [s for s in facts["streams"] if s["type"] == "video"]
    audio = [s for s in facts["streams"] if s["type"] == "audio"]
    if not video or not audio:
        return ["in step: no picture and sound to compare"]
    num, _, den = video[0]["rate"].partition("/")
    frame = float(den or 1) / float(num) if float(num) else 0.0
    gap = abs(video[0]["length"] - audio[0]["length"])
    return [] if gap <= frame + 1e-6 else ["picture %.3f s and sound %.3f s differ by more than a frame (%.3f s)"
                                           % (video[0]["length"], audio[0]["length"], frame)]


def run_failure(encoder, row, paths, folder):
    out = os.path.join(folder, "fail-%s.%s" % (row.name, row.ext))
    if os.path.exists(out):
        os.remove(out)
    r = run(engine_cmd(encoder, row, paths, out))
    problems = []
    if r.returncode != 1:
        problems.append("exit status %d, wanted 1" % r.returncode)
    if row.message not in r.stderr:
        problems.append("message %r not in: %s" % (row.message, r.stderr.strip()[-300:]))
    if os.path.exists(out):
        problems.append("output file left behind (%d bytes)" % os.path.getsize(out))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--encoder", required=True)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--only", default="")
    ap.add_argument("--keep", default="")
    a = ap.parse_args()
    for tool in ("ffmpeg", "ffprobe"):
        if not shutil.which(tool):
            print("conformance: %s is not installed" % tool)
            return 1
    folder = a.keep or tempfile.mkdtemp(prefix="kestrova-conf.")
    os.makedirs(folder, exist_ok=True)
    try:
        paths = make_inputs(folder)
        only = re.compile(a.only) if a.only else None
        rows = [r for r in cases.ROWS if not only or only.search(r.name)]
        fails = [r for r in cases.FAILURES if not only or only.search(r.name)]
        names = [r.name for r in cases.ROWS + cases.FAILURES]
        dup = {n for n in names if names.count(n) > 1}
        if dup:
            print("conformance: rows named twice: %s" % sorted(dup))
            return 1
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
            results = list(pool.map(lambda r: run_row(a.encoder, r, paths, folder), rows))
            failres = list(pool.map(lambda r: run_failure(a.encoder, r, paths, folder), fails))
        agree, bad, opened = 0, 0, 0
        print("%-28s %s" % ("row", "result"))
        for row, diffs in zip(rows, results):
            if not diffs:
                agree += 1
                note = "  (listed, but agrees now)" if row.name in cases.KNOWN or row.name in cases.OPEN else ""
                print("%-28s agree%s" % (row.name, note))
            elif row.name in cases.KNOWN:
                print("%-28s KNOWN: %s -- %s" % (row.name, cases.KNOWN[row.name], "; ".join(diffs)))
            elif row.name in cases.OPEN:
                opened += 1
                print("%-28s OPEN FAULT: %s -- %s" % (row.name, cases.OPEN[row.name], "; ".join(diffs)))
            else:
                bad += 1
                print("%-28s DIFFER: %s" % (row.name, "; ".join(diffs)))
        failok, failopen = 0, 0
        print("\n%-28s %s" % ("failure row", "result"))
        for row, problems in zip(fails, failres):
            if problems and row.name in cases.OPEN:
                failopen += 1
                print("%-28s OPEN FAULT: %s -- %s" % (row.name, cases.OPEN[row.name], "; ".join(problems)))
            elif problems:
                print("%-28s WRONG: %s" % (row.name, "; ".join(problems)))
            else:
                failok += 1
                print("%-28s ok (%s)" % (row.name, row.message))
        print("\n%d/%d agree; %d listed differences; %d open faults; %d unexplained; failure rows %d/%d behave"
              % (agree, len(rows), len(rows) - agree - bad - opened, opened, bad, failok, len(fails)))
        return 0 if bad == 0 and failok + failopen == len(fails) else 1
    finally:
        if not a.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
