#!/usr/bin/env python3
"""Writes a few received mails as records of a received-mail file (cp932,
32284 bytes each), for screenshots and trying the windows out.

    sample_mail.py FILE
"""
import struct
import sys


def field(text, width):
    data = text.encode("cp932")[:width]
    return data + b" " * (width - len(data))


def record(subject, date, sender, body):
    return field(subject, 100) + field(date, 90) + field(sender, 90) + field(body, 32000) + b"\r\n" + struct.pack("<h", 1)


MAILS = [
    ("会議の日程について", "Mon, 7 Dec 2026 09:12:03 +0900", "山田 太郎 <yamada@example.jp>",
     "お疲れ様です。山田です。\r\n\r\n来週の会議ですが、水曜日の午後二時からに変更になりました。\r\n会議室は三階の第二会議室です。\r\n\r\nよろしくお願いします。"),
    ("Re: 見積書の件", "Tue, 8 Dec 2026 14:40:51 +0900", "佐藤商事 営業部 <sales@sato.example.co.jp>",
     "いつもお世話になっております。\r\n見積書を添付いたしましたので、ご確認ください。\r\n\r\n♪♪♪　添付ファイルがありましので、添付フォルダに展開しました。♪♪♪\r\n・見積書.pdf\r\n・価格表.xlsx"),
    ("週末の予定", "Fri, 11 Dec 2026 20:05:37 +0900", "花子 <hanako@example.ne.jp>",
     "こんばんは！\r\n土曜日は晴れるみたいだから、公園でお弁当にしようか。\r\n① 十時に駅前\r\n② お昼は公園\r\n③ 夕方は買い物"),
    ("【お知らせ】メンテナンスのご案内", "Sat, 12 Dec 2026 06:00:00 +0900", "Example ISP <info@isp.example.jp>",
     "会員各位\r\n\r\n12月20日（日）午前2時から午前5時まで、メールサーバーのメンテナンスを行います。\r\nこの間はメールの送受信ができません。"),
]

with open(sys.argv[1], "wb") as f:
    for m in MAILS:
        f.write(record(*m))
