"""Archive download benchmark: the program's GoPro client against curl -o and
a requests script, on the same archive of the simulated cloud, alternating
over several rounds; curl and the script also run timed until their file is
on disk, as the program's is. Prints "name: value" lines.

    archive_bench.py BUILD_DIR [--rounds N] [--size-mib N] [--big-gib N]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from processes import stop
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ACCEPT = "application/vnd.gopro.jk.media+json; version=2.0.0"
MIB = 1024 * 1024


def start_cloud(build, items):
    cloud = subprocess.Popen(
        [os.path.join(build, "tools", "devcloud", "brindlo-devcloud"), "--items", str(items),
         "--min-size", "16M", "--max-size", "32M", "--size-mix", "100,0,0,0", "--seed", "7"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    found = {}
    while len(found) < 2:
        line = cloud.stdout.readline()
        if not line:
            raise RuntimeError("the simulated cloud did not start")
        key, _, value = line.strip().partition("=")
        found[key] = value
    return cloud, found["url"], found["cookie"]


def list_library(url, cookie):
    media, page = [], 1
    while True:
        request = urllib.request.Request(
            f"{url}/media/search?per_page=100&page={page}&fields=id,file_size",
            headers={"Accept": ACCEPT, "User-Agent": "Mozilla/5.0", "Cookie": cookie})
        with urllib.request.urlopen(request, timeout=15) as answer:
            items = json.load(answer).get("_embedded", {}).get("media", [])
        if not items:
            return media
        media.extend(items)
        page += 1


def pick(media, target_bytes):
    ids, total = [], 0
    for item in media:
        if total >= target_bytes:
            break
        ids.append(item["id"])
        total += int(item["file_size"])
    if total < target_bytes:
        raise RuntimeError("the library is too small for this archive")
    return ids, total


def timed(command, output, durable=False):
    """Runs one contender; returns (seconds, cpu seconds, peak RSS in KiB, bytes).
    A durable run is timed until the file is on disk, as Brindlo's is."""
    # Each contender starts with nothing of the last one still being written
    # back, so none pays for another's dirty pages.
    os.sync()
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        raise RuntimeError(f"{command[0]} failed with status {status}")
    if durable:
        fd = os.open(output, os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)
    seconds = time.monotonic() - start
    size = os.path.getsize(output)
    os.remove(output)
    os.sync()
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--big-gib", type=int, default=4)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="brindlo-bench-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    cloud, url, cookie = start_cloud(args.build, items=400)
    try:
        cookie_file = os.path.join(work, "cookie")
        with open(os.open(cookie_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(cookie)
        headers_file = os.path.join(work, "headers")
        with open(os.open(headers_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(f"Accept: {ACCEPT}\nUser-Agent: Mozilla/5.0\nCookie: {cookie}\n")
        media = list_library(url, cookie)

        def ids_file(ids, name):
            path = os.path.join(work, name)
            with open(path, "w") as f:
                f.write(",".join(ids))
            return path

        def ours(ids, estimate):
            out = os.path.join(work, "ours_1_of_1_Brindlo.zip")
            command = [os.path.join(args.build, "archive_fetch"), url, cookie_file,
                       ids_file(ids, "ids-ours"), out, str(estimate)]
            return timed(command, out)

        def curl(ids, _, durable=False):
            out = os.path.join(work, "curl.zip")
            command = ["curl", "-sS", "-f", "-o", out, "-H", f"@{headers_file}",
                       f"{url}/media/x/zip/source?ids={'%2C'.join(ids)}"]
            return timed(command, out, durable)

        def python(ids, _, durable=False):
            out = os.path.join(work, "requests.zip")
            command = ["/usr/bin/python3", os.path.join(HERE, "requests_fetch.py"), url, cookie_file,
                       ids_file(ids, "ids-requests"), out]
            return timed(command, out, durable)

        ids, total = pick(media, args.size_mib * MIB)
        # Plain curl -o and the script leave the data in the page cache; their
        # durable runs fsync the file before the clock stops.
        contenders = {"brindlo": ours, "curl": curl, "requests": python,
                      "curl_durable": lambda i, t: curl(i, t, durable=True),
                      "requests_durable": lambda i, t: python(i, t, durable=True)}
        results = {name: [] for name in contenders}
        names = list(contenders)
        for round_number in range(args.rounds):
            turn = round_number % len(names)
            order = names[turn:] + names[:turn]
            for name in order:
                results[name].append(contenders[name](ids, total))

        def rate(name):
            return statistics.median(r[3] / r[0] for r in results[name])

        def cpu_per_gib(name):
            return statistics.median(r[1] / (r[3] / (1024 * MIB)) for r in results[name])

        small_ids, small_total = pick(media, 256 * MIB)
        small = ours(small_ids, small_total)
        big_ids, big_total = pick(media, args.big_gib * 1024 * MIB)
        big = ours(big_ids, big_total)

        print(f"archive_size_mib: {total / MIB:.0f}")
        print(f"archive_throughput_mib_s: {rate('brindlo') / MIB:.0f}")
        print(f"archive_throughput_curl_mib_s: {rate('curl') / MIB:.0f}")
        print(f"archive_throughput_requests_mib_s: {rate('requests') / MIB:.0f}")
        print(f"archive_throughput_curl_durable_mib_s: {rate('curl_durable') / MIB:.0f}")
        print(f"archive_throughput_requests_durable_mib_s: {rate('requests_durable') / MIB:.0f}")
        print(f"archive_throughput_vs_curl: {rate('brindlo') / rate('curl'):.2f}")
        print(f"archive_throughput_vs_python_requests: {rate('brindlo') / rate('requests'):.2f}")
        print(f"archive_throughput_vs_curl_durable: {rate('brindlo') / rate('curl_durable'):.2f}")
        print(f"archive_throughput_vs_python_requests_durable: {rate('brindlo') / rate('requests_durable'):.2f}")
        print(f"archive_peak_rss_mib_4gib: {big[2] / 1024:.1f}")
        print(f"archive_rss_ratio_4gib_vs_256mib: {big[2] / small[2]:.2f}")
        print(f"archive_cpu_per_gib_vs_curl: {cpu_per_gib('brindlo') / cpu_per_gib('curl'):.2f}")
    finally:
        stop(cloud)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
