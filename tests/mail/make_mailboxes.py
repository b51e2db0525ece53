#!/usr/bin/python3
"""Writes the mailboxes of other mail programs for the import tests, and what
Python's email package reads from each message.

    make_mailboxes.py OUTDIR [COUNT]

Makes, in OUTDIR, with Python's mailbox module where it has the format:
  mbox/Inbox       an mbox file (as a profile keeps it, no extension)
  mh/              an MH folder (one file a message, named by number)
  maildir/         a Maildir (messages in new/ and cur/)
  eml/             a folder of .eml files with CR LF line ends
  Becky.bmf        messages after "From " lines, CR LF line ends, written directly
and expected.json: for each source the messages in the order of their dates,
each with its Message-ID, Subject, From and text as Python decodes them and
its attachments (name, content as hex); and "damaged": how many messages of
the source are no message at all. Messages are in ISO-2022-JP, Shift_JIS and
UTF-8, some with attachments; their dates are not in the order written.
With COUNT, only mbox/Inbox with COUNT small messages is written (the bench).
"""

import email.policy
import json
import mailbox
import os
import sys
from email.header import Header
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.utils import formatdate

CHARSETS = ["iso-2022-jp", "shift_jis", "utf-8"]
SUBJECTS = ["会議の議事録について", "見積書を送ります", "Re: 週末の予定", "ご案内（第２版）", "写真です", "件名 From 行のテスト"]
BODIES = [
    "お疲れさまです。\n議事録をお送りします。\n",
    "お世話になっております。\n見積書を添付します。\nFrom here on, the price is fixed.\n",
    "了解です。\n\n> 土曜日で大丈夫ですか？\n土曜日で大丈夫です。\n",
    "各位\n\n第２版のご案内です。\n以上\n",
    "先日の写真です。\n",
    "本文の途中に\nFrom で始まる行があります。\n",
]
# Days after 2024-01-01 for each message: not in the order written.
DAYS = [5, 1, 9, 3, 7, 2]


def make(source, i):
    charset = CHARSETS[i % len(CHARSETS)]
    text = BODIES[i % len(BODIES)]
    body = MIMEText(text, "plain", charset)
    attachments = []
    if i % 3 == 1:
        msg = MIMEMultipart()
        msg.attach(body)
        data = bytes(range(256)) * 4 + f"{source}-{i}".encode()
        name = f"資料{i}.bin"
        part = MIMEApplication(data, "octet-stream")
        part.add_header("Content-Disposition", "attachment", filename=("utf-8", "", name))
        msg.attach(part)
        attachments.append(name)
    else:
        msg = body
    msg["Subject"] = Header(SUBJECTS[i % len(SUBJECTS)], charset)
    msg["From"] = Header("山田 太郎", charset).encode() + f" <taro{i}@example.jp>"
    msg["To"] = "hanako@example.jp"
    msg["Date"] = formatdate(1704067200 + DAYS[i % len(DAYS)] * 86400 + i * 60, localtime=False)
    msg["Message-ID"] = f"<{source}.{i}@example.jp>"
    return msg


def decoded(raw):
    parsed = email.message_from_bytes(raw, policy=email.policy.default)
    body = parsed.get_body(preferencelist=("plain",))
    files = []
    for part in parsed.iter_attachments():
        files.append({"name": part.get_filename(), "hex": part.get_payload(decode=True).hex()})
    return {
        "messageId": str(parsed["Message-ID"]),
        "date": email.utils.parsedate_to_datetime(parsed["Date"]).timestamp(),
        "subject": str(parsed["Subject"]),
        "from": str(parsed["From"]),
        "text": body.get_content() if body is not None else "",
        "attachments": files,
    }


def expected_of(messages):
    out = [decoded(m.as_bytes(policy=email.policy.compat32)) for m in messages]
    out.sort(key=lambda m: m["date"])
    return out


def crlf(raw):
    return raw.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    if len(sys.argv) > 2:
        os.makedirs(os.path.join(out, "mbox"), exist_ok=True)
        box = mailbox.mbox(os.path.join(out, "mbox", "Inbox"))
        box.lock()
        for i in range(int(sys.argv[2])):
            box.add(make("bench", i))
        box.flush()
        box.unlock()
        return
    expected = {}
    count = len(SUBJECTS)

    os.makedirs(os.path.join(out, "mbox"), exist_ok=True)
    box = mailbox.mbox(os.path.join(out, "mbox", "Inbox"))
    messages = [make("mbox", i) for i in range(count)]
    for m in messages:
        box.add(m)
    box.flush()
    box.close()
    # Something between two "From " lines that is no message.
    with open(os.path.join(out, "mbox", "Inbox"), "ab") as f:
        f.write(b"From MAILER-DAEMON Mon Jan  1 00:00:00 2024\n\x00\x01\x02 broken\n\n")
    # A profile's index file beside it is passed over.
    with open(os.path.join(out, "mbox", "Inbox.msf"), "wb") as f:
        f.write(b"// <!-- <mdb:mork:z v=\"1.4\"/> -->\n")
    expected["mbox"] = {"messages": expected_of(messages), "damaged": 1}

    box = mailbox.MH(os.path.join(out, "mh"))
    messages = [make("mh", i) for i in range(count)]
    for m in messages:
        box.add(m)
    box.close()
    with open(os.path.join(out, "mh", "99"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n not a message")
    expected["mh"] = {"messages": expected_of(messages), "damaged": 1}

    box = mailbox.Maildir(os.path.join(out, "maildir"))
    messages = [make("maildir", i) for i in range(count)]
    for i, m in enumerate(messages):
        md = mailbox.MaildirMessage(m)
        if i % 2:
            md.set_subdir("cur")
            md.set_flags("S")
        box.add(md)
    box.close()
    with open(os.path.join(out, "maildir", "new", "1700000000.empty.host"), "wb"):
        pass
    expected["maildir"] = {"messages": expected_of(messages), "damaged": 1}

    os.makedirs(os.path.join(out, "eml"), exist_ok=True)
    messages = [make("eml", i) for i in range(count)]
    for i, m in enumerate(messages):
        with open(os.path.join(out, "eml", f"メール{i}.eml"), "wb") as f:
            f.write(crlf(m.as_bytes(policy=email.policy.compat32)))
    expected["eml"] = {"messages": expected_of(messages), "damaged": 0}

    messages = [make("becky", i) for i in range(count)]
    with open(os.path.join(out, "Becky.bmf"), "wb") as f:
        for m in messages:
            raw = m.as_bytes(policy=email.policy.compat32, unixfrom=False)
            quoted = b"\n".join(b">" + line if line.startswith(b"From ") else line for line in raw.split(b"\n"))
            f.write(b"From ???@??? Mon Jan 01 00:00:00 2024\r\n" + crlf(quoted) + b"\r\n\r\n")
    expected["bmf"] = {"messages": expected_of(messages), "damaged": 0}

    with open(os.path.join(out, "expected.json"), "w") as f:
        json.dump(expected, f, ensure_ascii=True)


if __name__ == "__main__":
    main()
