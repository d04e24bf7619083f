#!/usr/bin/python3
"""The baseline of the first-upload benchmark: the REST calls the agent makes
for a first upload of a folder tree, from keep-alive connections, with the
agent's upload concurrency, and nothing else.

Per folder: POST api/coffer/projects. Per file: POST api/coffer/documents,
PUT of the bytes to the presigned address, GET api/coffer/documents/{id} (the
status poll that gives the server's MD5), and a comparison of that MD5 with
the file's. Once: GET api/usage.

Usage: first_upload_client.py BASE_URL ACCESS_TOKEN FOLDER [WORKERS]
Prints "<files> files in <seconds> s, <cpu> s CPU".
"""
import hashlib
import http.client
import json
import os
import sys
import threading
import time
import urllib.parse


class Connections:
    """One keep-alive connection per host and thread."""

    def __init__(self):
        self.local = threading.local()

    def request(self, method, url, body=None, headers=None):
        parts = urllib.parse.urlsplit(url)
        pool = self.local.__dict__.setdefault("pool", {})
        connection = pool.get(parts.netloc)
        if connection is None:
            connection = http.client.HTTPConnection(parts.netloc)
            pool[parts.netloc] = connection
        path = parts.path + ("?" + parts.query if parts.query else "")
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        data = response.read()
        if response.status >= 300:
            raise RuntimeError(f"{method} {path}: {response.status} {data[:200]!r}")
        return json.loads(data) if data else None


def main():
    base, token, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    workers = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    auth = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}
    connections = Connections()
    started = time.monotonic()
    cpu_started = time.process_time()

    connections.request("GET", base + "/api/usage", headers=auth)
    files = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            project = connections.request(
                "POST", base + "/api/coffer/projects",
                json.dumps({"title": name, "description": ""}), auth)
            files += [(os.path.join(path, f), f, project["id"]) for f in sorted(os.listdir(path))]
        else:
            files.append((path, name, None))

    failures = []
    lock = threading.Lock()
    position = [0]

    def upload_all():
        while True:
            with lock:
                if position[0] >= len(files):
                    return
                path, name, parent = files[position[0]]
                position[0] += 1
            try:
                body = {"name": name, "modifiedAt": "2025-01-01T00:00:00Z"}
                if parent:
                    body["parentId"] = parent
                doc = connections.request("POST", base + "/api/coffer/documents",
                                          json.dumps(body), auth)
                with open(path, "rb") as f:
                    content = f.read()
                connections.request("PUT", doc["uploadUrl"], content,
                                    {"Content-Type": "application/octet-stream"})
                polled = connections.request("GET", base + "/api/coffer/documents/" + doc["id"],
                                             headers=auth)
                if polled.get("md5") != hashlib.md5(content).hexdigest():
                    raise RuntimeError("MD5 differs for " + name)
            except Exception as error:  # reported after the run
                with lock:
                    failures.append(str(error))

    threads = [threading.Thread(target=upload_all) for _ in range(workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        print(f"{len(failures)} uploads failed, first: {failures[0]}", file=sys.stderr)
        sys.exit(1)
    print(f"{len(files)} files in {time.monotonic() - started:.2f} s, "
          f"{time.process_time() - cpu_started:.2f} s CPU")


if __name__ == "__main__":
    main()
