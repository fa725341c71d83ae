#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Seeds come from the test fixtures, from hand-made inputs that reach each
target's main paths, and, for the tokenizer and the reader, from a sample of a
public mail corpus given with --mail DIR (directories of one raw message per
file). The sample is small (a few hundred KB) and chosen to cover encodings,
HTML, character sets and multipart messages. The output is committed; run this
again only to rebuild the seeds (fuzzing adds its own inputs elsewhere).

    fuzz/make_seeds.py [--mail DIR ...]
"""
import argparse
import hashlib
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FIXTURES = os.path.join(ROOT, "tests", "fixtures")

SAMPLE_BYTES = 300_000  # the whole mail sample, at most
SAMPLE_MESSAGE_MAX = 12_000


def write(target, data, name=None):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    name = name or hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def fixture(*parts):
    with open(os.path.join(FIXTURES, *parts), "rb") as f:
        return f.read()


def fixture_messages():
    out = []
    for sub in ("tokenizer", "mime", "service"):
        d = os.path.join(FIXTURES, sub)
        for n in sorted(os.listdir(d)):
            if n.endswith((".eml", ".txt")):
                out.append(fixture(sub, n))
    out.append(fixture("options", "old_result_header.eml"))
    md = os.path.join(FIXTURES, "reader", "python_maildir")
    for sub in ("new", "cur"):
        for n in sorted(os.listdir(os.path.join(md, sub))):
            with open(os.path.join(md, sub, n), "rb") as f:
                out.append(f.read())
    return out


FEATURES = [b"base64", b"quoted-printable", b"text/html", b"multipart/", b"charset=", b"=?", b"koi8",
            b"windows-125", b"<script", b"<a href", b"uuencode", b"begin 6", b"message/rfc822",
            b"Content-Disposition", b"X-Vexosity", b"bounce-", b"\r\n"]


def mail_sample(dirs):
    """Small messages, preferring ones that show features the tokenizer treats apart."""
    rng = random.Random(1)
    candidates = []
    for d in dirs:
        for n in sorted(os.listdir(d)):
            p = os.path.join(d, n)
            if os.path.getsize(p) <= SAMPLE_MESSAGE_MAX:
                candidates.append(p)
    rng.shuffle(candidates)
    chosen, seen, total = [], set(), 0
    for p in candidates:
        with open(p, "rb") as f:
            data = f.read()
        feats = {x for x in FEATURES if x in data}
        if not feats - seen and len(chosen) >= 12:
            continue
        if total + len(data) > SAMPLE_BYTES:
            break
        seen |= feats
        chosen.append(data)
        total += len(data)
        if len(chosen) >= 60:
            break
    return chosen


def tokenizer_seeds(mail):
    msgs = fixture_messages() + mail
    defaults = bytes([0x05, 0x00])  # header_line_markup, tokenize_html_tags
    for i, m in enumerate(msgs):
        write("tokenizer", defaults + m)
        if i % 4 == 0:
            # another set of scanner settings, passthrough, a character set, degeneration
            write("tokenizer", bytes([0xff & (0x3f ^ (i * 7)), 0x09 | ((i % 8) << 4) | (0x80 if i % 3 else 0)]) + m)
    write("tokenizer", defaults + b'".MSG_COUNT" 12 34\n"token" 3 4\n"other" 0 1\n')
    write("tokenizer", bytes([0x8d, 0x0d]) + fixture("reader", "python.mbox"))
    write("tokenizer", bytes([0x05, 0x02]) + fixture("tokenizer", "spam_html_encoded.eml"))
    write("tokenizer", defaults + b"Subject: ip\n\nsee http://192.168.1.20/x and 10.1.2.3 and bounce-123-joe@x.example\n")
    for m in feature_messages():
        write("tokenizer", defaults + m)
        write("tokenizer", bytes([0x3f, 0xb1]) + m)


def part(headers, body):
    return b"".join(h + b"\n" for h in headers) + b"\n" + body


def feature_messages():
    """Messages that reach the tokenizer's rarer paths: HTML escapes and tags
    inside words, uuencoded parts, deep nesting, runs of encoded words, very
    long matches, CR LF lines, old result headers and 8-bit character sets."""
    html = (b"<html><body>caf&#233; &#65;&#x42; big&#9999999; x&#1; &#x;\n"
            b"<a href=\"http://x.example/%41%42%00%zz\">link</a> <img src=%2Fpic%2e>\n"
            b"<font color=red>red</font> foo<b>bar</b>baz <!-- hidden words --> <!DOCTYPE x>\n"
            b"<script>var hidden = 1;</script><p>para<br>line</p><div class=x>div</div>\n</body></html>\n")
    yield part([b"Subject: html", b"Content-Type: text/html; charset=\"windows-1252\""], html)
    uu = b"begin 644 file.txt\nM5&AI<R!I<R!A('1E<W0@;V8@=75E;F-O9&EN9R!A;F0@:70@:7,@;&]N9R!E\n#;F]U\n`\nend\n"
    yield part([b"Subject: uu", b"Content-Transfer-Encoding: x-uuencode"], uu)
    yield part([b"Subject: nest"], b"")[:-1] + b"".join(
        b"Content-Type: message/rfc822\n\nSubject: level %d\n" % i for i in range(110)) + b"\nbody\n"
    deep = b"Content-Type: multipart/mixed; boundary=\"b0\"\n\n"
    for i in range(1, 105):
        deep += b"--b%d\nContent-Type: multipart/mixed; boundary=\"b%d\"\n\n" % (i - 1, i)
    deep += b"--b104\n\ninner\n" + b"".join(b"--b%d--\n" % i for i in range(104, -1, -1))
    yield deep
    yield part([b"Subject: =?us-ascii?q?one?= =?iso-8859-1?q?t=E9st?=\t=?utf-8?b?w6l0w6k=?= tail",
                b"From: =?koi8-r?B?8NLJ18XU?= <a@b.example>", b"To: =?bad?x?y?= =?x?q?unterminated"],
               b"body =?us-ascii?q?not_in_header?=\n")
    yield part([b"Subject: long", b"Content-Type: text/html"], b"<html>\nword<" + b"a b " * 4500 + b">\n")
    yield part([b"Subject: " + b"x" * 17000, b"MIME-Version: " + b"1.0 " * 4500], b"body\n")
    yield part([b"Subject: crlf\r", b"Content-Type: text/plain; charset=koi8-r\r"],
               b"\xf0\xd2\xc9\xd7\xc5\xd4 \xcd\xc9\xd2\r\n\r\n.\r\n")
    yield part([b"X-Vexosity: Yes, tests=vexosift, spamicity=0.999", b"\tcontinued", b" again",
                b"Subject: rescored"], b"X-Vexosity: in the body stays\n")
    qp = b"soft=\nbreak =E9t=E9 =ZZ bad =\n=3D end=\n"
    b64 = b"SGVsbG8gd29ybGQh\nV29y!!bGQ=\n=abc\nQQ==\n"
    yield (b"Content-Type: multipart/alternative; boundary=\"xx\"\n\npreamble\n--xx\n"
           b"Content-Transfer-Encoding: quoted-printable\nContent-Type: text/plain; charset=iso-8859-15\n\n" + qp +
           b"--xx\nContent-Transfer-Encoding: base64\nContent-Type: text/html\n\n" + b64 +
           b"--xx\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=a.bin\n\n"
           b"untagged words here\n--xx--\nepilogue\n")
    yield part([b"Subject: cp1251", b"Content-Type: text/plain; charset=windows-1251"],
               b"\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0 \xa8\xb8\n")


def reader_seeds(mail):
    mbox = fixture("reader", "python.mbox")
    rmail = (b"#! rmail 45\nFrom: a@x.example\n\nFrom here on counted\n\n"
             b"#! rmail 30\nSubject: two\n\n#! rmail inside\n#! rmail\nSubject: three\n\nbody\n")
    smtp = (b"MAIL FROM:<a@x.example>\nRCPT TO:<b@y.example>\nDATA\nSubject: one\n\nMAIL FROM: in body\n.\n"
            b"MAIL FROM:<c@x.example>\r\nRCPT TO:<d@y.example>\r\nDATA\r\nSubject: two\r\n\r\nbody\r\n.\r\n")
    counts = b'".MSG_COUNT" 1 2\n"a" 1 0\n'
    built = b"".join(b"From sender%d@x.example Thu Nov  6 12:00:00 2003\n" % i + m +
                     (b"" if m.endswith(b"\n") else b"\n") + b"\n" for i, m in enumerate(mail[:4]))
    files = [mbox, rmail, smtp, counts, built, b"From a\nFrom b\n\nFrom c\n", b"", b"plain\nmessage\n"]
    for i, f in enumerate(files):
        for flags in (0x07, 0x00, 0x03 | (1 << 6), 0x14, 0x0c | (3 << 6)):
            if flags != 0x07 and i >= 5 and flags & 0x10:
                continue
            write("reader", bytes([flags]) + f)


def config_seeds():
    listing = fixture("options", "listing.cf")
    every = b"\n".join([
        b"stats_in_header = no", b"user_config_file ~/other.cf", b"algorithm robinson",
        b"wordlist r,user,~/lists,0.5,1.5,2,yes", b"wordlist g,good,lists,1,1,0,0", b"update_dir upd",
        b"min_dev 0.1", b"spam_cutoff 0.9, 0.1", b"thresh_stats 0.5", b"thresh_index 3", b"robx 0.4",
        b"robs 0.02", b"ham_cutoff 0.3", b"block_on_subnets y", b"charset_default koi8-r", b"timestamp n",
        b"replace_nonascii_characters t", b"header_line_markup 0", b"strict_check 1", b"ignore_case yes",
        b"tokenize_html_tags no", b"tokenize_html_script y", b"db_cachesize 12 # comment",
        b"wordlist_mode separate", b"terse y", b"spam_header_name X-Check", b"spam_subject_tag [SPAM]",
        b"header_format %h: %c %p", b"terse_format %1.1c %f", b"log_header_format %h %c",
        b"log_update_format register-%r %w %m", b"spamicity_tags A,B,C", b"spamicity_formats %0.2f %e %g",
        b"thresh_rtable 0.2", b"unknown_key value", b"# comment", b"; comment", b"", b"\r", b"key_only",
    ]) + b"\n"
    bad = [b"stats_in_header maybe\n", b"wordlist_mode x\n", b"min_dev abc\n", b"robx 2\n",
           b"spamicity_formats %n\n", b"db_cachesize 99999999999\n", b"x" * 450 + b" 1\n"]
    for flags in (0x00, 0x05, 0x0e, 0x11):
        write("config", bytes([flags]) + listing)
        write("config", bytes([flags]) + every)
    for b in bad:
        write("config", bytes([0x04]) + b)


def format_seed(flags, spam, good, cut, *texts):
    return bytes([flags, spam, good, cut]) + b"\0".join(texts)


def format_seeds():
    write("format", format_seed(0, 9, 1, 0, b"%h: %c, tests=vexosift, spamicity=%p, version=%v"))
    write("format", format_seed(1, 1, 9, 2, b"%a %#e %#f %#g %d %o %% %D %l", b"Junk,Good,Maybe",
                                b"%0.3f,%10.4e,%-8.2g", b"X-Check", b"logtag"))
    write("format", format_seed(0x0e, 200, 0, 1, b"%1.1c %-8.6g %.99f %.5c %0.2a"))
    write("format", format_seed(0x12, 0, 200, 3, b"%1.1c %f", b"", b"%0.16f"))
    write("format", format_seed(0x20, 3, 3, 0, b"register-%r, %w words, %m messages", b"", b"", b"", b"",
                                b"ns", b"S"))
    write("format", format_seed(0x02, 5, 5, 4, b"%x"))
    write("format", format_seed(0x05, 50, 1, 5, b"%" + b"9" * 40 + b"f %.2147483647f", b"a b c", b"%%%f%%"))


def options_seeds():
    lines = [
        [], [b"-h"], [b"-V"], [b"-Q"], [b"-s"], [b"-n", b"-v", b"-v"], [b"-sn"], [b"-u", b"-s"],
        [b"-p", b"-e", b"-O", b"out"], [b"-O", b"out"], [b"-M", b"-I", b"m"], [b"-I", b"md"], [b"-Inope"],
        [b"-B", b"m", b"nd", b"--", b"-x"], [b"-b"], [b"-c", b"c.cf", b"-Q"], [b"-C", b"-d", b"lists"],
        [b"-dlists2", b"-W", b"-W"], [b"-WWW"], [b"-x", b"bcdfghlmrstw", b"-Xl"], [b"-xz"],
        [b"-m", b"0.1,0.02,0.4", b"-o", b"0.9,0.2"], [b"-m", b"x"], [b"-P", b"cIhTdf"], [b"-PZ"],
        [b"-T"], [b"-TT"], [b"-TTT"], [b"-t", b"-3", b"-2"], [b"-g"], [b"-r", b"-f"], [b"-k", b"12"],
        [b"-L", b"tag", b"-l"], [b"-y", b"20030101"], [b"-y", b"-5"], [b"-y", b"99999999999"], [b"-R", b"-s"],
        [b"/s", b"/v"], [b"extra"], [b"-"], [b"-c"], [b"-H", b"-F", b"-q", b"-D"], [b"-S", b"-N"],
    ]
    for l in lines:
        write("options", b"\0" + b"\0".join(l))
    write("options", b"\x01" + b"\0".join([b"-B", b"m", b"-v"]))
    write("options", b"\x02" + b"\0".join([b"-c", b"c.cf", b"-r"]))


def wire_pair(a, b):
    return struct.pack("<II", a, b)


def pipe_message(m):
    if len(m) < 0xF0:
        return bytes([len(m)]) + m
    return bytes([0xF0 + (len(m) >> 8), len(m) & 0xFF]) + m


def pipe_seed(flags, messages):
    return bytes([flags]) + b"".join(pipe_message(m) for m in messages)


def pipe_seeds():
    hello = b"KNOCKING\0"
    data = b"Vornpost -e -I message.txt"
    write("pipe", pipe_seed(0x00, [hello, wire_pair(4, len(data)), data]))
    write("pipe", pipe_seed(0x04, [hello, wire_pair(1, 0)]))
    write("pipe", pipe_seed(0x02, [hello + wire_pair(3, 8) + b"a  b   c"]))
    write("pipe", pipe_seed(0x00, [hello, wire_pair(2, 0)[:4], wire_pair(2, 0)[4:], b"p x"]))
    write("pipe", pipe_seed(0x01, [hello, wire_pair(2, 0)[:4]]))
    write("pipe", pipe_seed(0x00, [hello, wire_pair(300, 4095), (b"a " * 2048)[:4095]]))
    write("pipe", pipe_seed(0x00, [hello, wire_pair(2, 5000), b"x" * 3000]))
    write("pipe", pipe_seed(0x10, [hello, wire_pair(2, 3), b"p x"]))
    write("pipe", pipe_seed(0x00, [b"HELLO\0"]))
    write("pipe", pipe_seed(0x00, [hello, wire_pair(2, 10)]))
    write("pipe", pipe_seed(0x06, [hello, wire_pair(2, 6), b"p ", b"", b"xyzw"]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mail", action="append", default=[], help="directory of raw messages to sample")
    args = ap.parse_args()
    mail = mail_sample(args.mail) if args.mail else []
    tokenizer_seeds(mail)
    reader_seeds(mail)
    config_seeds()
    format_seeds()
    options_seeds()
    pipe_seeds()


if __name__ == "__main__":
    main()
