#!/usr/bin/python3
"""Byte-level compatibility of the record and settings files with an
independent writer and reader: Python's own cp932 codec.

usage: compat.py PATH-TO-norvik_storetool
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = None
MAIL = 32284
ADDRESS = 184


def tool(*args):
    out = subprocess.run([TOOL, *args], check=True, capture_output=True)
    text = out.stdout.decode("utf-8").strip()
    return json.loads(text) if text else None


def field(text, width):
    data = text.encode("cp932")[:width]
    return data + b" " * (width - len(data))


def mail_record(subject, date, sender, body, live=1):
    rec = field(subject, 100) + field(date, 90) + field(sender, 90) + field(body, 32000) + b"\r\n" + struct.pack("<h", live)
    assert len(rec) == MAIL
    return rec


class Compat(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_reads_mail_records_written_by_python(self):
        p = self.path("zpxdata2.data")
        texts = [("会議①の件～㈱髙橋", "Sat, 12 Dec 2026 10:00:00 +0900", "山田 <yamada@example.jp>", "本文です。\r\nｶﾀｶﾅ\r\n二行目"),
                 ("ascii subject", "", "a@example.jp", "x" * 32000)]
        with open(p, "wb") as f:
            for t in texts:
                f.write(mail_record(*t))
            f.write(b"\x00" * (MAIL // 2))  # a damaged half record at the end
        got = tool("dump-mail", p)
        self.assertEqual([(r["subject"], r["date"], r["from"], r["body"]) for r in got], texts)

    def test_python_reads_mail_records_we_write(self):
        p = self.path("zpxdata2.data")
        subject = "あ" * 60  # cut to 50 characters
        tool("append-mail", p, subject, "2026/12/12", "差出人 <from@example.jp>", "本文①㈱～\r\n改行")
        tool("append-mail", p, "a" * 99 + "あ", "d", "f", "emoji \U0001F600 here")
        data = open(p, "rb").read()
        self.assertEqual(len(data), 2 * MAIL)
        r1, r2 = data[:MAIL], data[MAIL:]
        self.assertEqual(r1[:100].decode("cp932"), "あ" * 50)
        self.assertEqual(r1[190:280].decode("cp932").rstrip(" "), "差出人 <from@example.jp>")
        self.assertEqual(r1[280:32280].decode("cp932").rstrip(" "), "本文①㈱～\r\n改行")
        self.assertEqual(r1[32280:], b"\r\n\x01\x00")
        # A double-byte character that would straddle the field end: a space.
        self.assertEqual(r2[:100], b"a" * 99 + b" ")
        self.assertEqual(r2[280:32280].decode("cp932").rstrip(" "), "emoji 〓 here")

    def test_compaction_of_a_python_written_file(self):
        p = self.path("zpxdata2.data")
        with open(p, "wb") as f:
            for i in range(1, 6):
                f.write(mail_record("mail %d" % i, "", "", "", live=0 if i == 3 else 1))
        tool("compact", p, self.path("ZPXDATA2.TMP"))
        self.assertEqual([r["subject"] for r in tool("dump-mail", p)], ["mail 1", "mail 2", "mail 4", "mail 5"])
        self.assertFalse(os.path.exists(self.path("ZPXDATA2.TMP")))

    def test_address_records_both_ways(self):
        p = self.path("zpxdata20.data")
        with open(p, "wb") as f:
            f.write(field("髙橋 ①", 90) + b"\r\n" + struct.pack("<h", 1) + field("髙橋 <t@example.jp>", 90))
        tool("append-address", p, "鈴木", "suzuki@example.jp")
        self.assertEqual(tool("dump-address", p), [
            {"name": "髙橋 ①" + " " * (90 - len("髙橋 ①".encode("cp932"))),
             "address": "髙橋 <t@example.jp>" + " " * (90 - len("髙橋 <t@example.jp>".encode("cp932"))), "live": 1},
            {"name": "鈴木" + " " * 86, "address": "suzuki@example.jp" + " " * 73, "live": 1}])
        data = open(p, "rb").read()
        self.assertEqual(len(data), 2 * ADDRESS)
        self.assertEqual(data[ADDRESS:ADDRESS + 4].decode("cp932"), "鈴木")
        self.assertEqual(data[ADDRESS + 90:ADDRESS + 94], b"\r\n\x01\x00")

    def test_settings_files_both_ways(self):
        p = self.path("ini.ini")
        with open(p, "wb") as f:
            f.write("[EXEINI]\r\nNUMBER=1\r\nNAME=C:\\写真\\①.jpg\r\n[Other]\r\nNAME=x\r\n".encode("cp932"))
        self.assertEqual(tool("read-ini", p, "exeini", "name"), {"int": 0, "text": "C:\\写真\\①.jpg"})
        tool("write-ini", p, "EXEINI", "NAME", "/home/山田/髙.png")
        tool("write-ini", p, "EXEINI", "NUMBER6", "2")
        self.assertEqual(open(p, "rb").read().decode("cp932"),
                         "[EXEINI]\r\nNUMBER=1\r\nNAME=/home/山田/髙.png\r\nNUMBER6=2\r\n[Other]\r\nNAME=x\r\n")

        z = self.path("zorpex.ini")
        with open(z, "wb") as f:
            f.write("SMTP=smtp.example.jp\r\nPOP3=pop.example.jp\r\nMAIL=髙橋 <t@example.jp>\r\nAPOP=1\r\nSMTP=later.example.jp\r\n".encode("cp932"))
        self.assertEqual(tool("read-server", z), {"smtp": "later.example.jp", "pop3": "pop.example.jp",
                                                 "mail": "髙橋 <t@example.jp>", "apop": 1})
        tool("write-server", z, "s", "p", "①@example.jp", "0")
        self.assertEqual(open(z, "rb").read().decode("cp932"), "SMTP=s\r\nPOP3=p\r\nMAIL=①@example.jp\r\nAPOP=0\r\n")


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=2)
