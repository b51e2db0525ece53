#!/usr/bin/python3
"""Writes backup files that a restore must refuse, each with a manifest that
would otherwise pass, made with Python's tarfile module:

    hostile_backups.py OUTDIR

  parent.tar     a file named "../outside.txt"
  absolute.tar   a file named "/tmp/.../absolute.txt" (inside OUTDIR)
  symlink.tar    a link "★MailData/link" to "/etc/passwd"
  hardlink.tar   a hard link to a file outside
  mismatch.tar   a file whose bytes differ from the manifest's digest
  extra.tar      a file the manifest does not name
  nomanifest.tar no manifest at all
  truncated.tar  a good backup cut short
"""

import hashlib
import io
import os
import sys
import tarfile


def add(tar, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    tar.addfile(info, io.BytesIO(data))


def manifest(files):
    lines = [f"{hashlib.sha256(d).hexdigest()} {len(d)} {n}\n" for n, d in files]
    return ("NORVIK-BACKUP 1\n" + "".join(lines)).encode()


def write(path, files, listed=None, extra=None):
    with tarfile.open(path, "w", format=tarfile.PAX_FORMAT) as tar:
        for name, data in files:
            add(tar, name, data)
        if extra:
            extra(tar)
        if listed is not False:
            add(tar, "MANIFEST.sha256", manifest(listed if listed is not None else files))


def main():
    out = sys.argv[1]
    good = [("★MailData/zpxdata2.data", b"records"), ("★MailData/uidl.dat", b"ids")]
    write(os.path.join(out, "parent.tar"), good + [("../outside.txt", b"x")])
    write(os.path.join(out, "absolute.tar"), good + [(os.path.join(out, "absolute.txt"), b"x")])

    def link(tar):
        info = tarfile.TarInfo("★MailData/link")
        info.type = tarfile.SYMTYPE
        info.linkname = "/etc/passwd"
        tar.addfile(info)

    write(os.path.join(out, "symlink.tar"), good, extra=link)

    def hard(tar):
        info = tarfile.TarInfo("★MailData/hard")
        info.type = tarfile.LNKTYPE
        info.linkname = "../../outside.txt"
        tar.addfile(info)

    write(os.path.join(out, "hardlink.tar"), good, extra=hard)
    write(os.path.join(out, "mismatch.tar"), good, listed=[good[0], ("★MailData/uidl.dat", b"other ids")])
    write(os.path.join(out, "extra.tar"), good + [("★MailData/more", b"m")], listed=good)
    write(os.path.join(out, "nomanifest.tar"), good, listed=False)
    write(os.path.join(out, "whole.tar"), good)
    data = open(os.path.join(out, "whole.tar"), "rb").read()
    open(os.path.join(out, "truncated.tar"), "wb").write(data[: len(data) // 2])


if __name__ == "__main__":
    main()
