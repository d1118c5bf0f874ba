"""What the Firebase emulators hold, read over their REST interfaces with the emulators' owner
token (which skips the security rules), to check what the application stored."""

import json
import os
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

PROJECT = "demo-nolv"
BUCKET = f"{PROJECT}.appspot.com"


def read_env_file(path):
    values = {}
    for line in Path(path).read_text().splitlines():
        key, sep, value = line.partition("=")
        if sep and key.strip():
            values[key.strip()] = value.strip()
    return values


def _request(method, url, body=None, headers=None, timeout=30):
    request = urllib.request.Request(url, method=method, data=body,
                                     headers={"Authorization": "Bearer owner", **(headers or {})})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def _value(v):
    """A Firestore REST value as a plain Python value."""
    if "stringValue" in v:
        return v["stringValue"]
    if "integerValue" in v:
        return int(v["integerValue"])
    if "doubleValue" in v:
        return float(v["doubleValue"])
    if "booleanValue" in v:
        return v["booleanValue"]
    if "nullValue" in v:
        return None
    if "timestampValue" in v:
        return v["timestampValue"]
    if "mapValue" in v:
        return {k: _value(x) for k, x in v["mapValue"].get("fields", {}).items()}
    if "arrayValue" in v:
        return [_value(x) for x in v["arrayValue"].get("values", [])]
    return v


class Emulators:
    def __init__(self, state_dir=None):
        hosts = read_env_file(Path(state_dir or os.environ["NOLV_EMULATOR_STATE"]) / "hosts.env")
        self.env = hosts
        self.auth = hosts["FIREBASE_AUTH_EMULATOR_HOST"]
        self.firestore = hosts["FIRESTORE_EMULATOR_HOST"]
        self.storage = hosts["FIREBASE_STORAGE_EMULATOR_HOST"]

    def wipe(self):
        for method, url in (("DELETE", f"http://{self.auth}/emulator/v1/projects/{PROJECT}/accounts"),
                            ("DELETE", f"http://{self.firestore}/emulator/v1/projects/{PROJECT}/databases/(default)/documents"),
                            ("POST", f"http://{self.storage}/internal/reset")):
            status, body = _request(method, url)
            if not 200 <= status < 300:
                raise RuntimeError(f"emulator wipe {method} {url} answered {status}: {body[:200]!r}")

    def _documents_url(self, path):
        return f"http://{self.firestore}/v1/projects/{PROJECT}/databases/(default)/documents/{path}"

    def documents(self, collection):
        """{document id: fields} of a collection ("users/<uid>/transcriptions")."""
        status, body = _request("GET", self._documents_url(collection) + "?pageSize=300")
        if status == 404:
            return {}
        if status != 200:
            raise RuntimeError(f"listing {collection} answered {status}: {body[:200]!r}")
        docs = json.loads(body or b"{}").get("documents", [])
        return {d["name"].rsplit("/", 1)[1]: {k: _value(v) for k, v in d.get("fields", {}).items()} for d in docs}

    def document(self, path):
        status, body = _request("GET", self._documents_url(path))
        if status == 404:
            return None
        if status != 200:
            raise RuntimeError(f"reading {path} answered {status}: {body[:200]!r}")
        return {k: _value(v) for k, v in json.loads(body).get("fields", {}).items()}

    def user_ids(self):
        return list(self.documents("users").keys())

    def objects(self, prefix):
        """Names of the storage objects under `prefix` (a folder: it ends with "/")."""
        url = f"http://{self.storage}/v0/b/{BUCKET}/o?" + urllib.parse.urlencode({"prefix": prefix})
        status, body = _request("GET", url)
        if status != 200:
            raise RuntimeError(f"listing storage under {prefix} answered {status}: {body[:200]!r}")
        return [item["name"] for item in json.loads(body or b"{}").get("items", [])]

    def object_bytes(self, name):
        url = f"http://{self.storage}/v0/b/{BUCKET}/o/{urllib.parse.quote(name, safe='')}?alt=media"
        status, body = _request("GET", url)
        if status != 200:
            raise RuntimeError(f"downloading {name} answered {status}")
        return body
