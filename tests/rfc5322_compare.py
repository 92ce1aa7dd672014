#!/usr/bin/env python3
"""Compares a re-indexed folder's FOLDER.BAG with what Python's email package
reads in the same message files.

    rfc5322_compare.py FOLDER_DIRECTORY

The folder was re-indexed with REINDEX = UNREAD. For every message file, the
fields of its index line are computed here from Python's own reading of the
headers (email.parser with the compat32 policy for the header block,
email.utils.getaddresses for the first mailbox, email.utils.parsedate_tz for
the date, get_content_maintype for multipart) and the index's rules for what
a field holds ("(null)", the name standing for a missing one, the "for"
clause of the first Received, cuts at 127). Prints the agreement per field
and every difference; exits 1 when a difference is not one of EXPLAINED.
"""
import calendar
import email
import email.policy
import email.utils
import os
import re
import sys
import time

SEP = b"\xde"
FIELDS = ["status", "multipart", "date", "time", "subject", "rcpt addr", "rcpt name", "sender addr",
          "sender name", "size", "file"]
NULL = b"(null)"

# Differences that remain, by file name and field ("indexed": a line for a
# message Python finds no sender in), and why: each is a place where the
# index's rules part from Python's on purpose or where Python's reader is the
# one that misreads.
EXPLAINED = {}
for copy in ("", "-crlf"):
    EXPLAINED.update({
        # RFC 5322 3.2.2: a comment is no part of a display name or address;
        # Python's reader adds the comment inside the address to the name.
        ("rfc-a5%s.eml" % copy, "rcpt name"): "Python adds a comment inside the address to the name",
        # The index keeps a comment's text among the words of a name
        # (parentheses dropped); Python adds the address's comments as well.
        ("rfc-a5%s.eml" % copy, "sender name"): "comments: the index keeps the name's, Python adds the address's",
        # RFC 5322 4.5: blanks may stand before the colon (obs-optional);
        # Python takes "From  :" for an mbox From line and ends the header
        # block at the next line.
        ("rfc-a6-3%s.eml" % copy, "indexed"): "blanks before the colon: Python reads no header",
    })
for poster in ("maze", "hanoi"):
    # A news archive's "Article 2846 of alt.sources:" first line: Python ends
    # the header block at a line that is no header, the index passes over it
    # as over an mbox From line.
    EXPLAINED[("%s-poster.msg" % poster, "indexed")] = "Python ends the header block at a first line that is no header"

ENCODED_WORD = re.compile(rb"=\?[^?\s]+\?[BbQq]\?[^?\s]*\?=")


def unfold(v):
    return re.sub(rb"\r|\n", b"", v)


def raw(v):
    return v.encode("ascii", "surrogateescape")


def headers(data):
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    return msg, [(k.lower(), unfold(raw(v))) for k, v in msg.raw_items()]


def last(hs, name):
    vals = [v for k, v in hs if k == name]
    return vals[-1] if vals else None


def first(hs, name):
    vals = [v for k, v in hs if k == name]
    return vals[0] if vals else None


def cut(b, n=127):
    return b[:n]


def clean_field(b):
    return b.replace(SEP, b" ")


def mailbox(value):
    """The first mailbox with an address: (address, name) as bytes, or None."""
    if value is None:
        return None
    text = value.decode("ascii", "surrogateescape")
    for name, addr in email.utils.getaddresses([text]):
        if "@" in addr:
            return raw(addr), raw(name)
    return None


def name_of(addr, name):
    name = name.rstrip(b" \t")
    if name.startswith(b"'"):
        name = name[1:]
        if name.endswith(b"'"):
            name = name[:-1]
    if not name or ENCODED_WORD.search(name):
        return addr
    return name


def envelope(received):
    if received is None:
        return b""
    m = re.search(rb"(?:^|(?<=[\x00-\x20]))[Ff][Oo][Rr] ", received)
    if m is None:
        return b""
    rest = received[m.end():]
    lt = rest.find(b"<")
    gt = rest.find(b">", lt + 1) if lt >= 0 else -1
    return rest[lt + 1:gt] if gt >= 0 else b""


def expected(path):
    with open(path, "rb") as f:
        data = f.read()
    msg, hs = headers(data)
    if last(hs, "from") is None and first(hs, "received") is None:
        return None  # no sender: not indexed
    fields = [b"0", b"1" if msg.get_content_maintype() == "multipart" else b"0"]
    date = last(hs, "date")
    t = email.utils.parsedate_tz(date.decode("ascii", "surrogateescape")) if date is not None else None
    if t is None:
        when = time.gmtime(os.stat(path).st_mtime)
    else:
        when = time.gmtime(calendar.timegm(t[:6] + (0, 0, 0)) - (t[9] or 0))
    fields += [time.strftime("%Y-%m-%d", when).encode(), time.strftime("%H:%M:%S", when).encode()]
    subject = last(hs, "subject")
    subject = subject.lstrip(bytes(range(0x21))) if subject is not None else b""
    subject = re.split(rb"[\x00\r\n]", subject)[0].rstrip(b" ")
    fields.append(clean_field(subject) if subject else NULL)
    to = mailbox(last(hs, "to"))
    rcpt = cut(envelope(first(hs, "received"))) or (cut(to[0]) if to else b"") or NULL
    fields += [clean_field(rcpt), clean_field(cut(name_of(cut(to[0]), cut(to[1]))) if to else rcpt)]
    frm = mailbox(last(hs, "from"))
    fields += [clean_field(cut(frm[0])) if frm else NULL, clean_field(cut(name_of(cut(frm[0]), cut(frm[1])))) if frm else NULL]
    size = len(data) // 1024
    fields += [b"%dk" % (size or 1), os.path.basename(path).encode()]
    return fields


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "FOLDER.BAG"), "rb") as f:
        lines = {}
        for line in f.read().split(b"\r\n"):
            if line:
                got = line.split(SEP)[:11]
                lines[got[10].decode()] = got
    same = [0] * len(FIELDS)
    total = 0
    unexplained = 0
    report = []
    for name in sorted(os.listdir(folder)):
        if name.upper().startswith("FOLDER."):
            continue
        want = expected(os.path.join(folder, name))
        got = lines.get(name)
        if want is None or got is None:
            if (want is None) != (got is None):
                why = EXPLAINED.get((name, "indexed"))
                if why is None:
                    unexplained += 1
                report.append("%s: %s%s" % (name, "indexed, Python finds no sender" if want is None else "not indexed",
                                              " (%s)" % why if why else " (UNEXPLAINED)"))
            continue
        total += 1
        for i, field in enumerate(FIELDS):
            if got[i] == want[i]:
                same[i] += 1
                continue
            why = EXPLAINED.get((name, field))
            if why is None:
                unexplained += 1
            report.append("%s %s: index %r, Python %r%s" % (name, field, got[i], want[i],
                                                             " (%s)" % why if why else " (UNEXPLAINED)"))
    print("messages compared: %d" % total)
    for i, field in enumerate(FIELDS):
        print("  %-11s %d of %d agree" % (field, same[i], total))
    for r in report:
        print(r)
    return 1 if unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
