"""The generated clients, their manifests, and the folders they are
downloaded to."""

import os
import shutil

from . import make_client
from .common import FILE_COUNT, MIB, require


def same_tree(client, folder, count=None):
    """True when every file of the client (or its first count files) is
    byte-identical under folder."""
    for name, size, _pieces in client.records[:count]:
        a_path = make_client.local_path(client.root, name)
        b_path = make_client.local_path(folder, name)
        if not os.path.isfile(b_path) or os.path.getsize(b_path) != size:
            return False
        with open(a_path, "rb") as a, open(b_path, "rb") as b:
            while True:
                x = a.read(16 * MIB)
                if x != b.read(16 * MIB):
                    return False
                if not x:
                    break
    return True


def fresh_folder(path):
    if os.path.exists(path):
        shutil.rmtree(path)
    os.makedirs(path)
    # Leave no dirty pages of an earlier run to be written back during this one.
    os.sync()


def read_all(paths):
    for path in paths:
        with open(path, "rb") as f:
            while f.read(16 * MIB):
                pass


class Client:
    """A generated client served under /<key>, its manifests made by
    korvath-manifest once the server's address is known."""

    def __init__(self, key, total, piece, label, work, tool, count=FILE_COUNT):
        self.key, self.total, self.piece, self.label = key, total, piece, label
        self.work, self.tool, self.count = work, tool, count
        self.root = os.path.join(work, "www", key)
        self.records = None

    def generate(self):
        make_client.make_client(self.root, self.total, self.count)

    def write_manifests(self, nginx):
        """/<key>.txt and /<key>-logged.txt, the same files under /<key> and
        under /logged/<key>; the file records come from the first."""
        base = os.path.join(self.work, "www")
        self.manifest_url = nginx.url("/%s.txt" % self.key)
        self.logged_manifest_url = nginx.url("/%s-logged.txt" % self.key)
        for file_name, base_url in (("%s.txt" % self.key, nginx.url("/" + self.key)),
                                    ("%s-logged.txt" % self.key, nginx.url("/logged/" + self.key))):
            make_client.create_manifest(self.tool, self.root, base_url, self.piece,
                                        os.path.join(base, file_name))
        self.records = make_client.read_manifest(os.path.join(base, "%s.txt" % self.key))
        require(len(self.records) == self.count and
                sum(size for _n, size, _p in self.records) == self.total,
                "the manifest of %s does not list the client" % self.key)

    def subset_manifest(self, tag, count, base_url, piece=None):
        """A manifest of the first count files (in pieces of piece bytes, the
        client's own by default), served at /<tag>.txt; its URL path. The tool
        reads them through hard links in a folder of their own."""
        folder = os.path.join(self.work, "subset-" + tag)
        for name, _size, _pieces in self.records[:count]:
            path = make_client.local_path(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.link(make_client.local_path(self.root, name), path)
        make_client.create_manifest(self.tool, folder, base_url, piece or self.piece,
                                    os.path.join(self.work, "www", "%s.txt" % tag))
        shutil.rmtree(folder)
        return "/%s.txt" % tag

    def paths(self, folder):
        return [make_client.local_path(folder, name) for name, _s, _p in self.records]

    def pieces(self):
        """[(name, first, last)] in manifest order."""
        out = []
        for name, _size, pieces in self.records:
            first = 0
            for piece_size, _digest in pieces:
                out.append((name, first, first + piece_size - 1))
                first += piece_size
        return out
