#!/usr/bin/python3
"""kestrel-cli end to end: the program as a user runs it, against the real FTP servers.

usage: cli_test.py --cli PATH --work DIR [--wine]

Runs the program (under Wine with --wine) with the words of one command, and checks its
standard output byte for byte, its exit status, and what the command did on the
servers' disks. The servers come from tests/servers/with-servers (KESTREL_FTP_*); the
checks that need none run first. Exit 0 when all passed, 1 on a failure, 77 when no
server runs and none is required.
"""
import argparse
import hashlib
import os
import pty
import re
import resource
import shutil
import subprocess
import sys
import time

SKIPPED = 77

USAGE = (b"Usage: kestrel -[a|x|t|p|l] ftp://[user[:pass]@]host[:port]/path [files...]\n"
         b"       kestrel --mkdir|--rmdir|--delete|--move|--config ftp://[user:pass@]host[:port]/path [files...]\n"
         b"                     ftp://[user[:pass]@]host[:port]/path [files...]\n"
         b"       kestrel --config\n")
README = b"Kestrel test tree\nline two: plain ASCII\nline three: the end\n"
DATA_SHA256 = "e614136899bc3488ed70a539e6f1548130e5fe1ec761d54f1512bb4ecf4a0a65"
INNER = b"inner file\n"

# Result codes of the command entry as the exit status shows them: the low byte.
LINE_ERROR = 32796 & 0xFF
WRITE_FAILED = 32787 & 0xFF
READ_FAILED = 32809 & 0xFF
NOT_FTP = 32795 & 0xFF

ENTRY = re.compile(rb"^ *(.+?)  +(-?\d+)  +(-?\d+) +(\d+\.\d) (\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d) "
                   rb"(\S{4}) +(\S+) ([0-9a-f]{8})$")
TOTALS = re.compile(rb"^ +(\d+) files +(-?\d+) +(-?\d+) +(\d+\.\d) (\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d)$")
# The prepared tree as the listing names it, with the sizes that do not depend on the
# server (directories report their own).
TREE = {b"data.bin": 307200, b"empty/": None, b"link.txt": 10, b"readme.txt": 60,
        b"sub/": None, b"two words.txt": 20}


class Runner:
    def __init__(self, cli, work, wine):
        self.cli = os.path.abspath(cli)
        self.work = work
        self.wine = wine
        self.failures = []
        self.count = 0
        self.env = dict(os.environ)
        self.env["TZ"] = "UTC0"
        self.env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        self.env.pop("DISPLAY", None)
        self.folder_number = 0

    def fresh_folder(self, label):
        self.folder_number += 1
        path = os.path.join(self.work, "run%03d-%s" % (self.folder_number, re.sub(r"\W", "_", label)))
        os.makedirs(path)
        return path

    def run(self, words, cwd, program=None, terminal=False):
        command = [program or self.cli] + list(words)
        if self.wine:
            command = ["wine"] + command
        if terminal:
            return self.run_on_terminal(command, cwd)
        # Files, not pipes: Wine's helper processes inherit the handles and would hold a
        # pipe open for a second after the program ended.
        out_path = os.path.join(self.work, "stdout")
        err_path = os.path.join(self.work, "stderr")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            try:
                done = subprocess.run(command, cwd=cwd, env=self.env, stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=err, timeout=60)
                code = done.returncode
            except subprocess.TimeoutExpired:
                code = -1  # killed: no exit status can match
                self.check("%s finishes within 60 s" % " ".join(words[:3]), False, "it hung")
        return code, file_bytes(out_path), file_bytes(err_path)

    # Standard output on a pseudo-terminal; gives the exit status and what it showed.
    def run_on_terminal(self, command, cwd):
        master, slave = pty.openpty()
        process = subprocess.Popen(command, cwd=cwd, env=self.env, stdin=subprocess.DEVNULL, stdout=slave,
                                   stderr=subprocess.DEVNULL)
        os.close(slave)
        shown = b""
        while True:
            try:
                piece = os.read(master, 65536)
            except OSError:
                break  # the terminal closed with the program
            if not piece:
                break
            shown += piece
        os.close(master)
        return process.wait(timeout=60), shown, b""

    def check(self, label, condition, detail=""):
        self.count += 1
        if not condition:
            self.failures.append("%s: %s" % (label, detail))
            print("FAIL %s %s" % (label, detail))

    # Runs one command in a fresh folder (or the one given) and checks its status and
    # output; expected output is either exact bytes or a list of lines it must hold.
    def expect(self, label, words, status, output=None, holds=(), cwd=None, error=b""):
        cwd = cwd or self.fresh_folder(label)
        code, out, err = self.run(words, cwd)
        self.check(label + " exit status", code == status, "got %d, want %d; output %r" % (code, status, out[:400]))
        if output is not None:
            self.check(label + " output", out == output, "got %r, want %r" % (out[:600], output[:600]))
        for piece in holds:
            self.check(label + " output holds " + repr(piece), piece in out, "output %r" % out[:600])
        # Wine writes its own notes to standard error; the program writes only the note of
        # a cut report there.
        if not self.wine:
            self.check(label + " standard error", err == error, repr(err[:200]))
        return cwd, out


def file_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def data_prefix(n):
    return bytes(((i * 7) + (i >> 10)) & 0xFF for i in range(n))


def sanitized(program):
    """Whether the program was built with AddressSanitizer or ThreadSanitizer."""
    with open(program, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def offline_checks(r):
    r.expect("unknown option", ["-z"], LINE_ERROR, USAGE + b"Error: Illegal command [z]\n\n")
    r.expect("--help", ["--help"], 0, holds=[b"Usage: kestrel-cli [command] URL [names...]\n", b"--version"])
    r.expect("--version", ["--version"], 0, b"kestrel-cli 0.15.0 (library 0.15)\n")
    r.expect("no URL", ["-l"], LINE_ERROR, b"Error: Can't find URL.\n" + USAGE + b"\n")
    r.expect("check not ftp", ["-t", "http://127.0.0.1/"], NOT_FTP, b"check [http://@127.0.0.1:80/] ... NG\n\n")
    r.expect("check ftp", ["-t", "ftp://127.0.0.1/x"], 0, b"check [ftp://anonymous@127.0.0.1:21/x] ... OK\n\n")
    r.expect("check hides the password", ["-t", "ftp://u:SECRET@127.0.0.1/x"], 0,
             b"check [ftp://u@127.0.0.1:21/x] ... OK\n\n")

    # A 16 MB response file of short tokens: each keeps only its text (a 4096-byte
    # buffer per token took gigabytes). The check command reads every file argument.
    cwd = r.fresh_folder("response file")
    count = (16 << 20) // 9
    with open(os.path.join(cwd, "many.rsp"), "w") as f:
        # Written in pieces: a child's peak counts the test's own size at the fork.
        f.write("-t ftp://127.0.0.1/")
        for start in range(0, count, 10000):
            f.write("".join(" f%07d" % i for i in range(start, min(count, start + 10000))))
    r.expect("16 MB response file", ["@many.rsp"], 0, b"check [ftp://anonymous@127.0.0.1:21/] ... OK\n\n", cwd=cwd)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024
    print("16 MB response file of %d tokens: largest child so far %d MB" % (count, peak))
    # Wine's own processes are larger than the bound, and a sanitizer's shadow memory
    # is counted with the program.
    if not r.wine and not sanitized(r.cli):
        r.check("16 MB response file memory", peak < 100, "%d MB" % peak)

    # "-x " + word + " " fills the 1999 characters exactly: it runs (and the entry
    # refuses the overlong URL); one character more is refused before anything runs.
    fits = "ftp://127.0.0.1/" + "u" * (1999 - len("-x -t  ") - 16)
    r.expect("longest command line", ["-t", fits], LINE_ERROR,
             b"Error: URL longer than 999 characters.\n" + USAGE + b"\n")
    r.expect("command line too long", ["-t", fits + "u"], 1,
             b"Command line too long: more than 1999 characters.\n")

    # Without the library beside it (and none on the search path) the program says so.
    alone = r.fresh_folder("alone")
    program = os.path.join(alone, os.path.basename(r.cli))
    shutil.copy(r.cli, program)
    code, out, _ = r.run(["-l", "ftp://127.0.0.1/"], alone, program=program)
    r.check("no library exit status", code == 1, "got %d" % code)
    r.check("no library output", out == b"Can't Load Library\n", repr(out))


# The servers that offer MLSD give the tree's time exactly (in the report's local time and
# its two-second steps); vsftpd's LIST gives a date a year back without its clock.
MLSD_SERVERS = ("pureftpd", "proftpd", "pyftpdlib")
TREE_MTIME = 1704164645  # tests/servers/with-servers sets it on every prepared entry


def listed_stamp(label):
    if not label.startswith(MLSD_SERVERS):
        return b"2024-01-02", b"00:00:00"
    t = time.localtime(TREE_MTIME - TREE_MTIME % 2)
    return time.strftime("%Y-%m-%d", t).encode(), time.strftime("%H:%M:%S", t).encode()


def check_listing(r, label, out, anon):
    lines = out.split(b"\n")
    shown = ("Opening URL[%s/]" % anon.replace("ftp://", "ftp://anonymous@")).encode()
    r.check(label + " opening line", lines[0] == shown, repr(lines[0]))
    entries = {}
    for line in lines:
        m = ENTRY.match(line)
        if m and not line.startswith(b"  Name"):
            entries[m.group(1)] = m
    r.check(label + " names", set(entries) == set(TREE), repr(sorted(entries)))
    total = 0
    for name, m in entries.items():
        size = int(m.group(2))
        total += size
        if TREE.get(name) is not None:
            # pyftpdlib's MLSD gives a link the size of what it points to.
            want = 60 if name == b"link.txt" and label.startswith("pyftpdlib") else TREE[name]
            r.check(label + " size of " + name.decode(), size == want, repr(m.group(0)))
        r.check(label + " date of " + name.decode(), (m.group(5), m.group(6)) == listed_stamp(label),
                repr(m.group(0)))
        r.check(label + " columns of " + name.decode(),
                m.group(3) == m.group(2) and m.group(4) == b"100.0" and m.group(8) == b"-ftp-"
                and m.group(9) == b"00000000", repr(m.group(0)))
    totals = [TOTALS.match(line) for line in lines if TOTALS.match(line)]
    r.check(label + " totals", len(totals) == 1 and int(totals[0].group(1)) == len(TREE)
            and int(totals[0].group(2)) == total and int(totals[0].group(3)) == total, repr(out[-200:]))


def server_checks(r, server):
    name, host, port, anon_root, home = server
    anon = "ftp://%s:%d" % (host, port)
    user = "ftp://kestrel:kestrel-pw@%s:%d" % (host, port)
    shown_anon = "ftp://anonymous@%s:%d" % (host, port)
    shown_user = "ftp://kestrel@%s:%d" % (host, port)

    def lines(*text):
        return ("".join(line + "\n" for line in text) + "\n").encode()

    # Listings, passive and active.
    _, out = r.expect(name + " -l", ["-l", anon + "/"], 0)
    check_listing(r, name + " -l", out, anon)
    _, out = r.expect(name + " -l active", ["--dataconnectionmode", "0", "-l", anon + "/"], 0)
    check_listing(r, name + " -l active", out, anon)

    # Downloads: the file of the URL into the current folder, then several files with a
    # folder argument.
    cwd, _ = r.expect(name + " -x url", ["-x", anon + "/readme.txt"], 0,
                      lines("Opening URL[%s/]" % shown_anon, "Read begin [readme.txt]",
                            "Read end [readme.txt]", "Closing URL[%s/]" % shown_anon))
    r.check(name + " -x url file", file_bytes(os.path.join(cwd, "readme.txt")) == README)
    cwd, _ = r.expect(name + " -x folder", ["-x", anon + "/", "data.bin", "into/", "readme.txt"], 0,
                      lines("Opening URL[%s/]" % shown_anon, "Read begin [data.bin]", "Read end [data.bin]",
                            "Read begin [readme.txt]", "Read end [readme.txt]",
                            "Closing URL[%s/]" % shown_anon))
    data = file_bytes(os.path.join(cwd, "data.bin"))
    r.check(name + " -x data.bin", data is not None and hashlib.sha256(data).hexdigest() == DATA_SHA256)
    r.check(name + " -x into/readme.txt", file_bytes(os.path.join(cwd, "into", "readme.txt")) == README)
    r.check(name + " -x no stray readme.txt", not os.path.exists(os.path.join(cwd, "readme.txt")))
    cwd, _ = r.expect(name + " -x subfolder", ["-xq", anon + "/sub/", "inner.txt"], 0,
                      lines("Read begin [inner.txt]", "Read end [inner.txt]"))
    r.check(name + " -x sub/inner.txt", file_bytes(os.path.join(cwd, "inner.txt")) == INNER)

    # Printing gives the bytes themselves; a big file fills the 10000-byte report.
    r.expect(name + " -p", ["-p", anon + "/", "readme.txt", "sub/inner.txt"], 0, README + b"\n")
    r.expect(name + " -p big", ["-p", anon + "/data.bin"], 0, data_prefix(10000) + b"\n",
             error=b"kestrel-cli: the report was cut at 10000 bytes\n")
    r.expect(name + " -t", ["-t", anon + "/"], 0, ("check [%s/] ... OK\n\n" % shown_anon).encode())

    # The writable home: upload, make, rename, delete, remove.
    cwd = r.fresh_folder(name + "-upload")
    payload = bytes(range(256)) * 40 + b"end\r\n"
    with open(os.path.join(cwd, "up.bin"), "wb") as f:
        f.write(payload)
    r.expect(name + " -a", ["-a", user + "/", "up.bin"], 0,
             lines("Opening URL[%s/]" % shown_user, "Write begin [up.bin]", "Write end [up.bin]",
                   "Closing URL[%s/]" % shown_user), cwd=cwd)
    r.check(name + " -a on disk", file_bytes(os.path.join(home, "up.bin")) == payload)
    r.expect(name + " --mkdir", ["--mkdir", user + "/", "made"], 0,
             lines("Opening URL[%s/]" % shown_user, "Making Directory [made]", "Closing URL[%s/]" % shown_user))
    r.check(name + " --mkdir on disk", os.path.isdir(os.path.join(home, "made")))
    r.expect(name + " --move", ["-q", "--move", user + "/", "up.bin", "moved.bin"], 0,
             lines("Moving [up.bin] to [moved.bin]"))
    r.check(name + " --move on disk", file_bytes(os.path.join(home, "moved.bin")) == payload
            and not os.path.exists(os.path.join(home, "up.bin")))
    r.expect(name + " --delete", ["-q", "--delete", user + "/", "moved.bin"], 0, lines("Deleting [moved.bin]"))
    r.check(name + " --delete on disk", not os.path.exists(os.path.join(home, "moved.bin")))
    r.expect(name + " --rmdir", ["-q", "--rmdir", user + "/", "made"], 0, lines("Removing Directory [made]"))
    r.check(name + " --rmdir on disk", not os.path.exists(os.path.join(home, "made")))

    # One failure of each kind, with the exit status that tells its kind.
    failures = [
        ("-x missing", ["-x", anon + "/", "nosuch.txt"], READ_FAILED, b"Error: Can't KestrelExtract("),
        ("-p missing", ["-p", anon + "/", "nosuch.txt"], READ_FAILED, b"Error: Can't KestrelOpenFile("),
        ("-l missing folder", ["-l", anon + "/nosuchdir/"], READ_FAILED, b"Error: Can't KestrelOpenArchive(0,"),
        ("-l wrong password", ["-l", "ftp://kestrel:wrong@%s:%d/" % (host, port)], READ_FAILED,
         ("Error: Can't KestrelOpenArchive(0,%s/,0)\n" % shown_user).encode()),
        ("-a anonymous", ["-a", anon + "/", "up.bin"], WRITE_FAILED, b"Error: Can't KestrelAdd("),
        ("--mkdir anonymous", ["--mkdir", anon + "/", "d"], WRITE_FAILED, b"Error: Can't MkDir("),
        ("--rmdir missing", ["--rmdir", user + "/", "nosuchdir"], WRITE_FAILED, b"Error: Can't RmDir("),
        ("--move missing", ["--move", user + "/", "nosuch", "other"], WRITE_FAILED, b"Error: Can't KestrelMove("),
        ("--move odd", ["--move", user + "/", "readme.txt"], LINE_ERROR,
         b"Error: Can't find the new name for [readme.txt].\n"),
        ("--delete missing", ["--delete", user + "/", "nosuch"], WRITE_FAILED, b"Error: Can't KestrelDelete("),
        ("unknown long option", ["--frobnicate", anon + "/"], LINE_ERROR, b"Error: Illegal long option [frobnicate]\n"),
    ]
    for label, words, status, piece in failures:
        cwd = r.fresh_folder(name + label)
        with open(os.path.join(cwd, "up.bin"), "wb") as f:
            f.write(b"x")
        r.expect(name + " " + label, words, status, holds=[piece], cwd=cwd)
    r.check(name + " --move odd renamed nothing", os.path.exists(os.path.join(home, "readme.txt")))


def name_checks(r, server):
    """Names from the server: a backslash steps out of a folder on Windows only, a folder
    argument ending in one holds its files, control bytes show as '?' on a terminal."""
    name, host, port, _, home = server
    anon = "ftp://%s:%d" % (host, port)
    user = "ftp://kestrel:kestrel-pw@%s:%d" % (host, port)

    def lines(*text):
        return ("".join(line + "\n" for line in text) + "\n").encode()

    escape = "..\\..\\bs_escape.txt"
    controls = [b"esc\x1b[2Jname.txt", b"title\x1b]0;x\x07.txt"]
    for made in [escape.encode()] + controls:
        with open(os.path.join(home.encode(), made), "wb") as f:
            f.write(b"escape\n")
    cwd, _ = r.expect(name + " -x backslashes", ["-xq", user + "/", "dest/", escape], 0,
                      lines("Read begin [%s]" % escape, "Read end [%s]" % escape))
    kept = os.path.join(cwd, "dest", "bs_escape.txt" if r.wine else escape)
    r.check(name + " -x backslashes stay in dest", file_bytes(kept) == b"escape\n"
            and not os.path.exists(os.path.join(cwd, "..", "bs_escape.txt")), repr(os.listdir(cwd)))
    cwd, _ = r.expect(name + " -x dl2\\", ["-xq", anon + "/", "dl2\\", "readme.txt"], 0,
                      lines("Read begin [readme.txt]", "Read end [readme.txt]"))
    # Under Wine the folder is dl2 itself; on Linux its name ends in the backslash.
    folder = "dl2" if r.wine else "dl2\\"
    r.check(name + " -x dl2\\ holds the file", file_bytes(os.path.join(cwd, folder, "readme.txt")) == README
            and (r.wine or not os.path.exists(os.path.join(cwd, "dl2\\readme.txt"))), repr(os.listdir(cwd)))
    code, shown, _ = r.run(["-li", user + "/"], r.fresh_folder(name + "-terminal"), terminal=True)
    if r.wine:
        # Wine draws its console on the terminal with cursor sequences of its own
        # between the characters; what it drew is the text without them.
        shown = re.sub(rb"\x1b\[[?0-9;]*[A-Za-z]|\r", b"", shown)
    r.check(name + " -l on a terminal", code == 0 and b"esc?[2Jname.txt" in shown and b"title?]0;x?.txt" in shown
            and (r.wine or (b"\x1b" not in shown and b"\x07" not in shown)), repr(shown[-600:]))
    _, out = r.expect(name + " -l into a file", ["-li", user + "/"], 0)
    r.check(name + " -l into a file keeps the bytes", all(c in out for c in controls), repr(out[-600:]))
    for made in [escape.encode()] + controls:
        os.remove(os.path.join(home.encode(), made))


def servers_from_environment():
    servers = []
    for item in filter(None, os.environ.get("KESTREL_FTP_SERVERS", "").split(";")):
        name, _, address = item.partition("=")
        host, _, port = address.rpartition(":")
        if not host.startswith("127."):
            continue  # loopback only, whatever the environment says
        key = name.upper()
        servers.append((name, host, int(port), os.environ.get("KESTREL_FTP_ANON_ROOT_" + key, ""),
                        os.environ.get("KESTREL_FTP_USER_HOME_" + key, "")))
    return servers


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--wine", action="store_true")
    options = parser.parse_args()
    options.work = os.path.abspath(options.work)

    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    r = Runner(options.cli, options.work, options.wine)
    if r.wine:
        # The prefix's registry is the settings store: start from the defaults.
        subprocess.run(["wine", "reg", "delete", r"HKCU\Software\VizivazuVOD\KESTREL", "/f"], env=r.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    offline_checks(r)
    servers = servers_from_environment()
    for server in servers:
        server_checks(r, server)
        # pure-ftpd serves neither kind of name: it refuses names with ".." and leaves
        # names with control bytes out of its listings.
        if server[0] != "pureftpd":
            name_checks(r, server)

    print("%d checks, %d failed, %d servers" % (r.count, len(r.failures), len(servers)))
    if r.failures:
        return 1
    if not servers:
        if os.environ.get("KESTREL_REQUIRE_SERVERS"):
            print("KESTREL_REQUIRE_SERVERS is set but no server runs")
            return 1
        print("no real FTP servers (run under tests/servers/with-servers): server checks skipped")
        return SKIPPED
    shutil.rmtree(options.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
