#!/usr/bin/env python3
"""Batch download benchmark: LS::CreateFileDownloader against the curl command line.

Serves four files (256 MiB each by default) from a local web server (nginx, with its own
configuration, on 127.0.0.1, over http and https with a throw-away CA), then fetches the four at
once with bench's download_bench and with `curl --parallel`, several runs each, and prints the
median throughput and CPU seconds per GiB of both.

  bench/download_bench.py --build build-web [--runs 5] [--size-mib 256] [--files 4]
"""
import argparse
import json
import os
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_files(www, count, size):
    os.makedirs(www, exist_ok=True)
    names = []
    for i in range(count):
        path = os.path.join(www, f"f{i}.bin")
        names.append(os.path.basename(path))
        if os.path.exists(path) and os.path.getsize(path) == size:
            continue
        with open(path, "wb") as f:
            left = size
            while left:
                n = min(left, 8 << 20)
                f.write(os.urandom(n))
                left -= n
    return names


def make_certificates(work):
    ca_key, ca_pem = f"{work}/ca.key", f"{work}/ca.pem"
    key, csr, pem, ext = f"{work}/server.key", f"{work}/server.csr", f"{work}/server.pem", f"{work}/ext.cnf"
    run = lambda *a: subprocess.run(a, check=True, capture_output=True)
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", ca_key, "-out", ca_pem, "-days", "2", "-subj", "/CN=Bench CA")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
        "-out", pem, "-days", "2", "-extfile", ext)
    return ca_pem, pem, key


def start_nginx(work, www, http_port, https_port, cert, key):
    conf = f"{work}/nginx.conf"
    temp = f"{work}/nginx-temp"
    os.makedirs(temp, exist_ok=True)
    user = "user root;\n" if os.geteuid() == 0 else ""
    with open(conf, "w") as f:
        f.write(f"""{user}worker_processes 4;
daemon off;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log warn;
events {{ worker_connections 256; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    default_type application/octet-stream;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    server {{
        listen 127.0.0.1:{http_port};
        listen 127.0.0.1:{https_port} ssl;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {www};
    }}
}}
""")
    process = subprocess.Popen(["nginx", "-c", conf, "-p", work], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            with socket.create_connection(("127.0.0.1", http_port), timeout=0.1):
                return process
        except OSError:
            time.sleep(0.05)
    process.kill()
    sys.exit("nginx did not start; see " + f"{work}/nginx-error.log")


def clear(folder):
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))


def run_ours(binary, urls, destination, ca, runs):
    clear(destination)
    args = [binary, f"--benchmark_repetitions={runs}", "--benchmark_format=json",
            f"--destination={destination}", f"--ca={ca}"] + [f"--url={u}" for u in urls]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    results = json.loads(out)["benchmarks"]
    runs_only = [r for r in results if r.get("run_type") == "iteration"]
    if any(r.get("error_occurred") for r in runs_only):
        sys.exit("download_bench: a batch failed")
    seconds = [r["real_time"] / 1000.0 for r in runs_only]
    cpu = [r["cpu_time"] / 1000.0 for r in runs_only]
    return seconds, cpu


def run_curl(urls, destination, ca, runs):
    seconds, cpu = [], []
    for _ in range(runs):
        clear(destination)
        args = ["curl", "--silent", "--show-error", "--fail", "--no-progress-meter", "--parallel", "--parallel-max", str(len(urls)),
                "--cacert", ca]
        for i, url in enumerate(urls):
            args += ["-o", os.path.join(destination, f"curl{i}.bin"), url]
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(args, check=True)
        seconds.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu.append((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))
    clear(destination)
    return seconds, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="build folder configured with -DNIMBRA_BENCH=ON")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--files", type=int, default=4)
    args = parser.parse_args()
    binary = os.path.join(args.build, "bench", "download_bench")
    if not os.access(binary, os.X_OK):
        sys.exit(f"{binary} is missing: build the download_bench target")
    for tool in ("nginx", "curl", "openssl"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed")

    work = os.path.abspath(os.path.join(args.build, "bench_download"))
    www, destination = f"{work}/www", f"{work}/out"
    os.makedirs(destination, exist_ok=True)
    size = args.size_mib << 20
    names = make_files(www, args.files, size)
    ca, cert, key = make_certificates(work)
    http_port, https_port = free_port(), free_port()
    nginx = start_nginx(work, www, http_port, https_port, cert, key)
    gib = args.files * size / float(1 << 30)
    rows = []
    try:
        for scheme, port in (("http", http_port), ("https", https_port)):
            urls = [f"{scheme}://127.0.0.1:{port}/{n}" for n in names]
            ours_s, ours_cpu = run_ours(binary, urls, destination, ca, args.runs)
            curl_s, curl_cpu = run_curl(urls, destination, ca, args.runs)
            rows.append((scheme, statistics.median(ours_s), statistics.median(ours_cpu),
                         statistics.median(curl_s), statistics.median(curl_cpu)))
    finally:
        nginx.terminate()
        nginx.wait()
        clear(destination)

    print(f"{args.files} files x {args.size_mib} MiB over loopback, median of {args.runs} runs")
    print(f"{'scheme':6} {'ours MiB/s':>11} {'curl MiB/s':>11} {'ratio':>6} {'ours CPU s/GiB':>15} {'curl CPU s/GiB':>15}")
    for scheme, o_s, o_cpu, c_s, c_cpu in rows:
        o_rate, c_rate = gib * 1024 / o_s, gib * 1024 / c_s
        print(f"{scheme:6} {o_rate:11.0f} {c_rate:11.0f} {o_rate / c_rate:6.2f} {o_cpu / gib:15.3f} {c_cpu / gib:15.3f}")


if __name__ == "__main__":
    main()
