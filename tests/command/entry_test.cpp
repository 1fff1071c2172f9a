// The command entry, from the command string to the report and the result, against the
// scripted server: the options, the URL and file checks, the order of the report lines,
// the commands the server received, and the result code of every kind of failure.
#include <gtest/gtest.h>

#include <cctype>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "command/entry.h"
#include "platform/file.h"
#include "tests/support/ftp_script_server.h"
#include "tests/support/store_env.h"
#include "tests/support/transfer_support.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

const std::string USAGE =
    "Usage: kestrel -[a|x|t|p|l] ftp://[user[:pass]@]host[:port]/path [files...]\n"
    "       kestrel --mkdir|--rmdir|--delete|--move|--config ftp://[user:pass@]host[:port]/path [files...]\n"
    "                     ftp://[user[:pass]@]host[:port]/path [files...]\n"
    "       kestrel --config\n";

const Lines LOGIN = {"USER anonymous", "PASS ", "SYST", "FEAT", "TYPE I", "PWD"};

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string read_file(const fs::path &path)
{
    return xfer::read_file(path.string());
}

void write_file(const fs::path &path, const std::string &bytes)
{
    xfer::write_file(path.string(), bytes);
}

struct Outcome {
    int result;
    std::string report;
    Lines commands;
    std::vector<long long> handles;  // every handle printed in an error line
};

// Runs in a folder of its own (downloads land there) with empty settings, so no
// download folder or control port of the machine's own settings applies.
// Error lines name the handle right after a call's name, as in "KestrelMove(0x5581ab40,"
// (or "KestrelMove(1234," on the 32-bit build): the numbers become H, and are collected for the width check.
static std::string mask_handles(const std::string &text, std::vector<long long> *handles)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find('(', at);
        if (open == std::string::npos)
            break;
        // A 64-bit build shows the handle as a pointer ("0x7f..."), the 32-bit one as
        // the signed number Windows callers know.
        bool hex = sizeof(void *) > 4;
        size_t digits = open + 1;
        bool prefixed = hex && text.compare(digits, 2, "0x") == 0;
        if (prefixed)
            digits += 2;
        else if (!hex && digits < text.size() && text[digits] == '-')
            digits++;
        size_t end = digits;
        while (end < text.size() && (hex ? isxdigit((unsigned char)text[end]) : isdigit((unsigned char)text[end])))
            end++;
        bool after_name = open > 0 && isalpha((unsigned char)text[open - 1]);
        if (after_name && (prefixed || !hex) && end > digits && end < text.size() &&
            (text[end] == ',' || text[end] == ')')) {
            if (handles)
                handles->push_back(hex ? (long long)std::stoull(text.substr(digits, end - digits), nullptr, 16)
                                       : std::stoll(text.substr(open + 1, end - open - 1)));
            out += text.substr(at, open - at) + "(H" + text[end];
            at = end + 1;
        } else {
            out += text.substr(at, open + 1 - at);
            at = open + 1;
        }
    }
    return out + text.substr(at);
}

struct EntryTest : ::testing::Test {
    FtpScriptServer server;
    fs::path folder;
    fs::path previous;

    void SetUp() override
    {
        store_env_reset();
        server.set_auto_answer(true);
        const char *tmp = getenv("KESTREL_TEST_TMP");
        fs::path base = tmp && *tmp ? fs::path(tmp) : fs::temp_directory_path();
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = base / (std::string("entry-") + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        previous = fs::current_path();
        fs::current_path(folder);
    }
    void TearDown() override
    {
        fs::current_path(previous);
        fs::remove_all(folder);
        store_env_cleanup();
    }

    std::string url() const { return "ftp://127.0.0.1:" + std::to_string(server.port()); }
    std::string display() const { return "ftp://anonymous@127.0.0.1:" + std::to_string(server.port()); }
    // {url}: the server's URL; {shown}: the same as the report shows it.
    std::string fill(const std::string &text) const
    {
        return replace_all(replace_all(text, "{url}", url()), "{shown}", display());
    }

    // Runs the command line; error lines have their handle replaced by H.
    Outcome run(const std::string &line, int size = 10000)
    {
        std::vector<char> area((size_t)(size > 0 ? size : 0) + 1, '\0');
        Outcome outcome;
        outcome.result = Kestrel(nullptr, fill(line).c_str(), area.data(), size);
        outcome.report = std::string(area.data(), strnlen(area.data(), (size_t)size));
        outcome.report = mask_handles(outcome.report, &outcome.handles);
        outcome.commands = server.commands();
        return outcome;
    }

    // Every printed handle is the whole pointer: on 64-bit Linux a heap address lies
    // above 4 GiB, so a value cut to 32 bits would show here. (The x64 Windows heap often
    // starts below 4 GiB; there the hex form that mask_handles reads is the check.)
    static void expect_full_handles(const Outcome &outcome)
    {
        for (long long h : outcome.handles) {
            EXPECT_NE(0, h);
#ifdef _WIN32
            const bool heap_above_4g = false;
#else
            const bool heap_above_4g = sizeof(void *) == 8;
#endif
            if (heap_above_4g) {
                EXPECT_GT(h, 0xFFFFFFFFLL) << "handle printed cut to 32 bits";
            }
        }
    }
};

Lines with_login(const Lines &after)
{
    Lines all = LOGIN;
    all.insert(all.end(), after.begin(), after.end());
    return all;
}

}  // namespace

// Command-line errors: the exact report, 32796, and no connection made.
TEST_F(EntryTest, CommandLineErrorsReportAndOpenNothing)
{
    ASSERT_TRUE(server.start());
    std::string thousand(1000, 'n');
    std::string long_url = "ftp://127.0.0.1/" + std::string(1000 - 16, 'u');
    struct Case {
        std::string line;
        std::string report;
    } cases[] = {
        {"", "Error: Can't find command.\n" + USAGE},
        {" \t\r\n ", "Error: Can't find command.\n" + USAGE},
        {"-z {url}/", USAGE + "Error: Illegal command [z]\n"},
        {"-xiq+k {url}/f", USAGE + "Error: Illegal command [k]\n"},
        {"-x", "Error: Can't find URL.\n" + USAGE},
        {"-x h/x", "Error: Illegal URL syntax [h/x].\n" + USAGE},
        {"-x {url}/", "Error: Can't find remote filename.\n" + USAGE},
        {"-p {url}", "Error: Can't find remote filename.\n" + USAGE},
        {"--dataconnectionmode", "Error: Can't find URL.\n" + USAGE},
        {"--dataconnectionmode -x {url}/f", "Error: Can't find command.\n" + USAGE},
        {"-x -- {url}/f", "Error: Illegal URL syntax [--].\n" + USAGE},
        {"--long-option-test", "longoptiontest...ok!\nError: Can't find command.\n" + USAGE},
        {"-x @missing-response-file.txt", USAGE + "Error: Commandline Parse failed [-x @missing-response-file.txt]\n"},
        // Lines that show what was typed leave its passwords out.
        {"-x ftp://u:SECRET@h/ @missing-response-file.txt",
         USAGE + "Error: Commandline Parse failed [-x ftp://u@h/ @missing-response-file.txt]\n"},
        {"-x sftp://u:SECRET@h/x", "Error: Illegal URL syntax [sftp://u@h/x].\n" + USAGE},
        // Overlong texts are refused whole, never cut into another name.
        {"--" + thousand + " {url}/", "Error: Command longer than 999 characters.\n" + USAGE},
        {"-l " + long_url, "Error: URL longer than 999 characters.\n" + USAGE},
        {"--mkdir {url}/ ok " + thousand, "Error: File name longer than 999 characters.\n" + USAGE},
        {"-x {url}/" + std::string(985, 'f'), "Error: URL longer than 999 characters.\n" + USAGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        Outcome outcome = run(c.line);
        EXPECT_EQ(COMMAND_LINE_ERROR, outcome.result);
        EXPECT_EQ(fill(c.report), outcome.report);
    }
    EXPECT_EQ(0, server.connections_accepted());
    EXPECT_TRUE(server.commands().empty());
}

TEST_F(EntryTest, CheckNeverConnects)
{
    ASSERT_TRUE(server.start());
    std::string longest = "ftp://127.0.0.1/" + std::string(999 - 16, 'p');
    struct Case {
        std::string line;
        int result;
        std::string report;
    } cases[] = {
        // The check line shows the display form: never the password.
        {"-t ftp://u:SECRET@127.0.0.1/", 0, "check [ftp://u@127.0.0.1:21/] ... OK\n"},
        {"-t FTP://127.0.0.1/a", 0, "check [ftp://anonymous@127.0.0.1:21/a] ... OK\n"},
        {"-t http://127.0.0.1/", COMMAND_NOT_FTP, "check [http://@127.0.0.1:80/] ... NG\n"},
        // FTP with TLS is FTP: the display keeps the scheme and its default port.
        {"-t ftpes://u:SECRET@127.0.0.1/", 0, "check [ftpes://u@127.0.0.1:21/] ... OK\n"},
        {"-t ftps://127.0.0.1/a", 0, "check [ftps://anonymous@127.0.0.1:990/a] ... OK\n"},
        // An IPv6 address keeps its brackets; brackets around anything else are no URL.
        {"-t ftp://u:SECRET@[::1]:2121/", 0, "check [ftp://u@[::1]:2121/] ... OK\n"},
        {"-t ftp://[::1/", COMMAND_LINE_ERROR, "Error: Illegal URL syntax [ftp://[::1/].\n" + USAGE},
        {"-t ftp://[localhost]:21/", COMMAND_LINE_ERROR, "Error: Illegal URL syntax [ftp://[localhost]:21/].\n" + USAGE},
        {"-l -t " + longest, 0,
         "check [" + ("ftp://anonymous@127.0.0.1:21/" + std::string(999 - 16, 'p')).substr(0, 999) + "] ... OK\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        Outcome outcome = run(c.line);
        EXPECT_EQ(c.result, outcome.result);
        EXPECT_EQ(c.report, outcome.report);
    }
    EXPECT_EQ(0, server.connections_accepted());
}

TEST_F(EntryTest, ResponseFileAndQuotesGiveTheSameCommand)
{
    server.add_file("a b.txt", "spaced");
    server.set_connections(2);
    ASSERT_TRUE(server.start());
    write_file(folder / "args.txt", fill("-xq\r\n{url}/dir/\n\"a b.txt\"\n"));
    Outcome from_file = run("@args.txt");
    EXPECT_EQ(0, from_file.result);
    EXPECT_EQ("Read begin [a b.txt]\nRead end [a b.txt]\n", from_file.report);
    EXPECT_EQ("spaced", read_file(folder / "a b.txt"));

    Outcome quoted = run("-xq \"{url}/dir/a b.txt\"");
    EXPECT_EQ(0, quoted.result);
    EXPECT_EQ("Read begin [a b.txt]\nRead end [a b.txt]\n", quoted.report);
}

// The URL's path names the file when there are none: the directory is opened with the
// user and password of the URL, and the report shows the URL without the password.
TEST_F(EntryTest, FileNameComesFromTheUrl)
{
    server.add_file("a.txt", "alpha");
    ASSERT_TRUE(server.start());
    std::string port = std::to_string(server.port());
    Outcome outcome = run("-x ftp://u:secret@127.0.0.1:" + port + "/pub/a.txt");
    EXPECT_EQ(0, outcome.result);
    std::string shown = "ftp://u@127.0.0.1:" + port + "/pub/";
    EXPECT_EQ("Opening URL[" + shown + "]\nRead begin [a.txt]\nRead end [a.txt]\nClosing URL[" + shown + "]\n",
              outcome.report);
    EXPECT_EQ((Lines{"USER u", "PASS secret", "SYST", "FEAT", "TYPE I", "PWD", "CWD /pub/", "PWD", "TYPE I", "PASV",
                     "RETR a.txt"}),
              outcome.commands);
    EXPECT_EQ("alpha", read_file(folder / "a.txt"));
}

TEST_F(EntryTest, ExtractMakesFolderArgumentsAndFillsThem)
{
    server.add_file("a.txt", "first");
    server.add_file("b.txt", "second");
    ASSERT_TRUE(server.start());
    Outcome outcome = run("-x {url}/pub/ a.txt sub/ b.txt");
    EXPECT_EQ(0, outcome.result);
    EXPECT_EQ(fill("Opening URL[{shown}/pub/]\nRead begin [a.txt]\nRead end [a.txt]\n"
                   "Read begin [b.txt]\nRead end [b.txt]\nClosing URL[{shown}/pub/]\n"),
              outcome.report);
    EXPECT_EQ("first", read_file(folder / "a.txt"));
    EXPECT_EQ("second", read_file(folder / "sub" / "b.txt"));
    EXPECT_FALSE(fs::exists(folder / "b.txt"));
}

// Local folders: a remote name's folders are made under the current folder, a folder
// argument with all its levels (a folder takes the name's last component); what cannot be made fails the command before RETR is sent, and a
// name that would leave the destination keeps only its last component.
TEST_F(EntryTest, ExtractMakesTheLocalFoldersItNeeds)
{
    server.add_file("b.txt", "second");
    server.add_file("sub1/inner.txt", "inner");
    server.add_file("../up.txt", "up");
    write_file(folder / "plain", "a file, not a folder");
    struct Case {
        const char *line;
        int result;
        const char *report;  // how the report ends
        std::vector<std::pair<std::string, std::string>> files;
        const char *never_sent;  // "": anything may be sent
    } cases[] = {
        {"-xq {url}/ sub1/inner.txt", 0, "Read end [sub1/inner.txt]\n", {{"sub1/inner.txt", "inner"}}, ""},
        {"-xq {url}/ deep/er/ sub1/inner.txt", 0, "Read end [sub1/inner.txt]\n", {{"deep/er/inner.txt", "inner"}}, ""},
        {"-xq {url}/ a/b/c/ b.txt", 0, "Read end [b.txt]\n", {{"a/b/c/b.txt", "second"}}, ""},
        {"-xq {url}/ dl/ ../up.txt", 0, "Read end [../up.txt]\n", {{"dl/up.txt", "up"}}, ""},
        {"-xq {url}/ plain/x/ b.txt", COMMAND_READ_FAILED,
         "Error: Can't make the folder [plain/x/]\nError: local file: plain/x/: Not a directory\n", {}, "RETR b.txt"},
        {"-xq {url}/ plain/b.txt", COMMAND_READ_FAILED,
         "Error: Can't KestrelExtract(H,plain/b.txt,(null),0)\nError: local file: plain: Not a directory\n", {},
         "RETR plain/b.txt"},
    };
    server.set_connections((int)(sizeof cases / sizeof cases[0]));
    ASSERT_TRUE(server.start());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        size_t before = server.commands().size();
        Outcome outcome = run(c.line);
        EXPECT_EQ(c.result, outcome.result);
        EXPECT_GE(outcome.report.size(), strlen(c.report));
        EXPECT_EQ(c.report, outcome.report.substr(outcome.report.size() - std::min(outcome.report.size(), strlen(c.report))));
        for (const auto &file : c.files)
            EXPECT_EQ(file.second, read_file(folder / file.first));
        Lines sent(outcome.commands.begin() + (long)before, outcome.commands.end());
        if (*c.never_sent) {
            EXPECT_EQ(sent.end(), std::find(sent.begin(), sent.end(), c.never_sent));
        }
    }
    EXPECT_FALSE(fs::exists(folder.parent_path() / "up.txt"));
    EXPECT_EQ("a file, not a folder", read_file(folder / "plain"));
}

// A folder argument ending in '\' takes its files inside it on Linux too, where '\' is
// part of the folder's name.
TEST_F(EntryTest, FolderArgumentEndingInABackslash)
{
    server.add_file("a.txt", "first");
    ASSERT_TRUE(server.start());
    EXPECT_EQ(0, run("-xq {url}/pub/ dl2\\ a.txt").result);
    EXPECT_EQ("first", read_file(folder / "dl2\\" / "a.txt"));
    if (!platform_is_path_separator('\\')) {
        EXPECT_FALSE(fs::exists(folder / "dl2\\a.txt"));
    }
}

// The first failing file ends the command: the files before it stay, the ones after it
// are never asked for.
TEST_F(EntryTest, TransfersStopAtTheFirstFailure)
{
    server.add_file("a.txt", "A");
    server.add_file("c.txt", "C");
    server.set_connections(2);
    ASSERT_TRUE(server.start());

    Outcome get = run("-xq {url}/ a.txt missing.txt c.txt");
    EXPECT_EQ(COMMAND_READ_FAILED, get.result);
    EXPECT_EQ("Read begin [a.txt]\nRead end [a.txt]\nRead begin [missing.txt]\n"
              "Error: Can't KestrelExtract(H,missing.txt,(null),0)\nError: 550 Failed to open file\n",
              get.report);
    expect_full_handles(get);
    EXPECT_EQ("A", read_file(folder / "a.txt"));
    for (const std::string &command : get.commands)
        EXPECT_NE("RETR c.txt", command);

    write_file(folder / "one.txt", "1");
    write_file(folder / "three.txt", "3");
    Outcome put = run("-aq {url}/ one.txt absent.txt three.txt");
    EXPECT_EQ(COMMAND_WRITE_FAILED, put.result);
    EXPECT_EQ("Write begin [one.txt]\nWrite end [one.txt]\nWrite begin [absent.txt]\n"
              "Error: Can't KestrelAdd(H,absent.txt,(null),0)\nError: local file: absent.txt: No such file or directory\n",
              put.report);
    expect_full_handles(put);
    std::vector<FtpScriptUpload> uploads = server.uploads();
    ASSERT_EQ(1u, uploads.size());
    EXPECT_EQ("one.txt", uploads[0].name);
    EXPECT_EQ("1", uploads[0].bytes);
}

// A folder argument of add names the remote place of the files after it.
TEST_F(EntryTest, AddUploadsUnderTheLastComponentOrTheFolderArgument)
{
    fs::create_directories(folder / "local");
    write_file(folder / "local" / "x.txt", "ex");
    write_file(folder / "y.txt", "why");
    ASSERT_TRUE(server.start());
    Outcome outcome = run("-a {url}/ local/x.txt remote/ y.txt");
    EXPECT_EQ(0, outcome.result);
    EXPECT_EQ(fill("Opening URL[{shown}/]\nWrite begin [local/x.txt]\nWrite end [local/x.txt]\n"
                   "Write begin [y.txt]\nWrite end [y.txt]\nClosing URL[{shown}/]\n"),
              outcome.report);
    std::vector<FtpScriptUpload> uploads = server.uploads();
    ASSERT_EQ(2u, uploads.size());
    EXPECT_EQ("x.txt", uploads[0].name);
    EXPECT_EQ("ex", uploads[0].bytes);
    EXPECT_EQ("why", uploads[1].bytes);
    EXPECT_NE(std::string::npos, uploads[1].name.find("remote/")) << uploads[1].name;
}

TEST_F(EntryTest, PrintWritesOnlyTheBytes)
{
    std::string binary("b\0in\r\n\xff", 7);
    server.add_file("a.txt", "alpha\n");
    server.add_file("bin", binary);
    ASSERT_TRUE(server.start());
    std::vector<char> area(100, 'z');
    int result = Kestrel(nullptr, fill("-p {url}/pub/ a.txt sub/b.txt bin").c_str(), area.data(), 99);
    EXPECT_EQ(0, result);
    EXPECT_EQ("alpha\n" + binary, std::string(area.data(), 6 + binary.size()));
    EXPECT_EQ(std::string(99 - 6 - binary.size(), '\0'), std::string(area.data() + 6 + binary.size(), 99 - 6 - binary.size()));
    EXPECT_EQ('z', area[99]);
    for (const std::string &command : server.commands())
        EXPECT_EQ(std::string::npos, command.find("b.txt"));
}

// A full report ends the file being printed; the next file is still tried.
TEST_F(EntryTest, PrintIntoASmallReportKeepsTheFirstBytes)
{
    std::string big(10000, 'x');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)('a' + i % 26);
    server.add_file("big.txt", big);
    server.add_file("next.txt", "n");
    ASSERT_TRUE(server.start());
    std::vector<char> area(11, '#');
    int result = Kestrel(nullptr, fill("-p {url}/ big.txt next.txt").c_str(), area.data(), 10);
    EXPECT_EQ(0, result);
    EXPECT_EQ(big.substr(0, 10), std::string(area.data(), 10));
    EXPECT_EQ('#', area[10]);
    Lines commands = server.commands();
    EXPECT_NE(commands.end(), std::find(commands.begin(), commands.end(), "RETR next.txt"));
}

// A transfer that did not end with 226 or 250 fails the print; its first bytes stay in
// the report and the next file is not tried.
TEST_F(EntryTest, PrintFailsOnATransferThatDidNotEnd)
{
    struct Case {
        const char *label;
        long stop_after;  // -1: all the bytes
        const char *final_reply;
        int result;
        std::string report;
    } cases[] = {
        {"226", -1, "226 Transfer complete", 0, "abcdefghijZ"},
        {"250", -1, "250 Transfer complete", 0, "abcdefghijZ"},
        {"426 after 4 bytes", 4, "426 Connection closed; transfer aborted", COMMAND_READ_FAILED,
         "abcdError: Can't KestrelCloseFile(H) [a.txt]\nError: 426 Connection closed; transfer aborted\n"},
        {"451 after all bytes", -1, "451 Local error", COMMAND_READ_FAILED,
         "abcdefghijError: Can't KestrelCloseFile(H) [a.txt]\nError: 451 Local error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FtpScriptServer s;
        s.set_auto_answer(true);
        s.add_file("z.txt", "Z");
        FtpScriptStep &retr = s.expect("RETR a.txt", {"150 Opening (10 bytes)"}).send_data("abcdefghij");
        if (c.stop_after >= 0)
            retr.stop_data_after(c.stop_after, true);
        retr.final_reply({c.final_reply});
        ASSERT_TRUE(s.start());
        std::string line = "-p ftp://127.0.0.1:" + std::to_string(s.port()) + "/ a.txt z.txt";
        char area[200] = "";
        EXPECT_EQ(c.result, Kestrel(nullptr, line.c_str(), area, (int)sizeof area - 1));
        EXPECT_EQ(c.report, mask_handles(area, nullptr));
        Lines commands = s.commands();
        EXPECT_EQ(c.result == 0, std::find(commands.begin(), commands.end(), "RETR z.txt") != commands.end());
    }
}

// The totals line sums the sizes in 64 bits: a folder of 2 GiB and more never wraps.
// Entry lines and totals show the sizes the server listed, 2 GiB and more included.
TEST_F(EntryTest, ListingShowsTrueSizesAndTotalsNeverWrap)
{
    auto line = [](const std::string &name, const char *size) {
        return "-rw-r--r--   1 ftp  ftp  " + std::string(size) + " Jan 02  2024 " + name + "\r\n";
    };
    struct Case {
        std::string listing;
        std::string entry;
        std::string totals;
    } cases[] = {
        {line("big", "3000000000") + line("a", "10") + line("b", "80"),
         "           big  3000000000  3000000000  100.0 ",
         "     3 files    3000000090  3000000090  100.0 1980-01-01 00:00:00\n"},
        {line("big", "3000000000") + line("huge", "5000000000"),
         "          huge  5000000000  5000000000  100.0 ",
         "     2 files    8000000000  8000000000  100.0 1980-01-01 00:00:00\n"},
    };
    for (const Case &c : cases) {
        FtpScriptServer s;
        s.set_auto_answer(true);
        s.set_listing(c.listing);
        ASSERT_TRUE(s.start());
        std::string command = "-lq ftp://127.0.0.1:" + std::to_string(s.port()) + "/";
        char area[2000] = "";
        EXPECT_EQ(0, Kestrel(nullptr, command.c_str(), area, (int)sizeof area - 1));
        std::string report = area;
        size_t at = report.rfind("--------\n");
        ASSERT_NE(std::string::npos, at);
        EXPECT_EQ(c.totals, report.substr(at + 9));
        EXPECT_NE(std::string::npos, report.find("\n" + c.entry)) << report;
    }
}

TEST_F(EntryTest, PrintStopsAtAFileThatCannotBeOpened)
{
    server.add_file("a.txt", "A");
    server.add_file("c.txt", "C");
    ASSERT_TRUE(server.start());
    Outcome outcome = run("-p {url}/ a.txt nothere c.txt");
    EXPECT_EQ(COMMAND_READ_FAILED, outcome.result);
    EXPECT_EQ("AError: Can't KestrelOpenFile(H,nothere,rb,0)\nError: 550 Failed to open file\n", outcome.report);
    expect_full_handles(outcome);
}

// Options: the last command letter wins, -q drops the URL lines, the data-connection
// mode reaches the handle, and a long option names the command whole.
TEST_F(EntryTest, OptionsShapeTheRun)
{
    struct Case {
        std::string line;
        std::string report;
        Lines commands;  // after the login and the CWD
    } cases[] = {
        {"-x -l {url}/d/", "Opening URL[{shown}/d/]\n" +
                               std::string("  Name          Original    Packed  Ratio     Date     Time   Attr Method   CRC-32\n"
                                           "--------------  --------  -------- ------ ---------- -------- ---- -------- --------\n"
                                           "--------------  --------  -------- ------ ---------- -------- ---- -------- --------\n"
                                           "     0 files           0         0  100.0 1980-01-01 00:00:00\n") +
                               "Closing URL[{shown}/d/]\n",
         {}},
        {"-xq {url}/d/f", "Read begin [f]\nRead end [f]\n", {"TYPE I", "PASV", "RETR f"}},
        {"--x -q {url}/d/f", "Read begin [f]\nRead end [f]\n", {"TYPE I", "PASV", "RETR f"}},
        {"--dataconnectionmode 1 -xq {url}/d/f", "Read begin [f]\nRead end [f]\n", {"TYPE I", "PASV", "RETR f"}},
        {"--dataconnectionmode 0 -xq {url}/d/f", "Read begin [f]\nRead end [f]\n", {"TYPE I", "PORT", "RETR f"}},
        {"--mkdir {url}/d/", "Opening URL[{shown}/d/]\nClosing URL[{shown}/d/]\n", {}},
        {"-l+ {url}/d/ ignored files", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        FtpScriptServer s;
        s.set_auto_answer(true);
        s.add_file("f", "F");
        ASSERT_TRUE(s.start());
        std::string line = replace_all(c.line, "{url}", "ftp://127.0.0.1:" + std::to_string(s.port()));
        char area[2000] = "";
        int result = Kestrel(nullptr, line.c_str(), area, (int)sizeof area - 1);
        EXPECT_EQ(0, result);
        if (!c.report.empty()) {
            EXPECT_EQ(replace_all(c.report, "{shown}", "ftp://anonymous@127.0.0.1:" + std::to_string(s.port())),
                      area);
        }
        Lines commands = s.commands();
        ASSERT_GE(commands.size(), 7u);
        EXPECT_EQ(with_login({"CWD /d/", "PWD"}), Lines(commands.begin(), commands.begin() + 8));
        Lines after(commands.begin() + 8, commands.end());
        // An active connection announces an address: compare the verb only.
        for (std::string &command : after)
            if (command.compare(0, 5, "PORT ") == 0)
                command = "PORT";
        if (c.line.find("-l") == std::string::npos) {
            EXPECT_EQ(c.commands, after);
        }
        EXPECT_TRUE(s.errors().empty());
    }
}

// An unknown long option is told only after the connection was opened, and the
// closing line still follows.
TEST_F(EntryTest, UnknownLongOptionOpensAndClosesTheConnection)
{
    ASSERT_TRUE(server.start());
    Outcome outcome = run("--frobnicate {url}/");
    EXPECT_EQ(COMMAND_LINE_ERROR, outcome.result);
    EXPECT_EQ(fill("Opening URL[{shown}/]\nError: Illegal long option [frobnicate]\n" + USAGE + "Closing URL[{shown}/]\n"),
              outcome.report);
    EXPECT_EQ(with_login({"CWD /", "PWD"}), outcome.commands);
}

// A handle that cannot be opened is a failure of the command's own kind, never 0.
TEST_F(EntryTest, FailedOpenIsNeverSuccess)
{
    struct Case {
        const char *line;
        int result;
        const char *url;  // as the opening and the error line show it: never the password
        bool tls = false;
    } cases[] = {
        {"-a {url}/nope/ f", COMMAND_WRITE_FAILED, "{shown}/nope/"},
        {"--mkdir {url}/nope/ d", COMMAND_WRITE_FAILED, "{shown}/nope/"},
        {"--rmdir {url}/nope/ d", COMMAND_WRITE_FAILED, "{shown}/nope/"},
        {"--move {url}/nope/ a b", COMMAND_WRITE_FAILED, "{shown}/nope/"},
        {"--delete {url}/nope/ a", COMMAND_WRITE_FAILED, "{shown}/nope/"},
        {"-x {url}/nope/f", COMMAND_READ_FAILED, "{shown}/nope/"},
        {"-p {url}/nope/ f", COMMAND_READ_FAILED, "{shown}/nope/"},
        {"-l {url}/nope/", COMMAND_READ_FAILED, "{shown}/nope/"},
        {"-l ftp://u:SECRET@127.0.0.1:{port}/nope/", COMMAND_READ_FAILED, "ftp://u@127.0.0.1:{port}/nope/"},
        {"-x ftp://u:SECRET@127.0.0.1:{port}/nope/f", COMMAND_READ_FAILED, "ftp://u@127.0.0.1:{port}/nope/"},
        {"--frobnicate {url}/nope/", COMMAND_LINE_ERROR, "{shown}/nope/"},
        // A TLS open adds why it failed: this server knows no AUTH TLS.
        {"-l ftpes://u:SECRET@127.0.0.1:{port}/nope/", COMMAND_READ_FAILED, "ftpes://u@127.0.0.1:{port}/nope/", true},
        {"-x ftpes://127.0.0.1:{port}/nope/f", COMMAND_READ_FAILED, "ftpes://anonymous@127.0.0.1:{port}/nope/", true},
    };
    const std::string tls_reason = "Error: TLS: the server refused AUTH TLS (reply 502)\n";
    const std::string cwd_reason = "Error: 550 No such directory\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        FtpScriptServer s;
        s.set_auto_answer(true);
        s.expect("CWD", {"550 No such directory"});
        s.expect("CWD", {"550 No such directory"});  // the path read relative to the login folder
        ASSERT_TRUE(s.start());
        std::string port = std::to_string(s.port());
        std::string base = "ftp://127.0.0.1:" + port;
        char area[2000] = "";
        std::string line = replace_all(replace_all(c.line, "{url}", base), "{port}", port);
        int result = Kestrel(nullptr, line.c_str(), area, (int)sizeof area - 1);
        EXPECT_EQ(c.result, result);
        std::string url = replace_all(replace_all(c.url, "{shown}", "ftp://anonymous@127.0.0.1:" + port), "{port}", port);
        std::string opening = std::string(c.line).compare(0, 2, "-p") == 0 ? "" : "Opening URL[" + url + "]\n";
        EXPECT_EQ(opening + "Error: Can't KestrelOpenArchive(0," + url + ",0)\n" + (c.tls ? tls_reason : cwd_reason),
                  std::string(area));
        if (c.tls) {
            EXPECT_EQ(Lines{"AUTH TLS"}, s.commands());
        }
    }
}

TEST_F(EntryTest, DirectoryCommandsReportEachNameAndStopAtTheFirstRefusal)
{
    struct Case {
        const char *line;
        const char *refused;  // the command the server refuses, "" for none
        const char *refusal;
        int result;
        const char *report;
        Lines commands;
    } cases[] = {
        {"--mkdir {url}/ d1 d2 d3", "MKD d2", "550 Exists", COMMAND_WRITE_FAILED,
         "Making Directory [d1]\nMaking Directory [d2]\nError: Can't MkDir(H,d2,(null),0)\nError: 550 Exists\n",
         {"MKD d1", "MKD d2"}},
        {"--rmdir {url}/ r1 r2", "", "", 0, "Removing Directory [r1]\nRemoving Directory [r2]\n", {"RMD r1", "RMD r2"}},
        {"--rmdir {url}/ r1 r2 r3", "RMD r2", "550 Not empty", COMMAND_WRITE_FAILED,
         "Removing Directory [r1]\nRemoving Directory [r2]\nError: Can't RmDir(H,r2,(null),0)\nError: 550 Not empty\n",
         {"RMD r1", "RMD r2"}},
        {"--delete {url}/ f1 f2", "", "", 0, "Deleting [f1]\nDeleting [f2]\n", {"DELE f1", "DELE f2"}},
        {"--delete {url}/ f1 f2 f3", "DELE f2", "550 No such file", COMMAND_WRITE_FAILED,
         "Deleting [f1]\nDeleting [f2]\nError: Can't KestrelDelete(H,f2,(null),0)\nError: 550 No such file\n",
         {"DELE f1", "DELE f2"}},
        {"--move {url}/ a b c d", "", "", 0, "Moving [a] to [b]\nMoving [c] to [d]\n",
         {"RNFR a", "RNTO b", "RNFR c", "RNTO d"}},
        {"--move {url}/ a b c d e f", "RNFR c", "550 No such file", COMMAND_WRITE_FAILED,
         "Moving [a] to [b]\nMoving [c] to [d]\nError: Can't KestrelMove(H,c,d,0)\nError: 550 No such file\n",
         {"RNFR a", "RNTO b", "RNFR c"}},
        // An odd count renames nothing at all.
        {"--move {url}/ a b c", "", "", COMMAND_LINE_ERROR, "Error: Can't find the new name for [c].\n", {}},
        {"--move {url}/", "", "", 0, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        FtpScriptServer s;
        s.set_auto_answer(true);
        if (*c.refused)
            s.expect(c.refused, {c.refusal});
        ASSERT_TRUE(s.start());
        std::string base = "ftp://127.0.0.1:" + std::to_string(s.port());
        std::vector<char> area(4000, '\0');
        int result = Kestrel(nullptr, replace_all(std::string("-q") + " " + c.line, "{url}", base).c_str(),
                             area.data(), 3999);
        // -q comes first here, and the long option after it names the command.
        EXPECT_EQ(c.result, result);
        std::string report = mask_handles(std::string(area.data()), nullptr);
        EXPECT_EQ(c.report, report);
        Lines commands = s.commands();
        ASSERT_GE(commands.size(), 7u);
        EXPECT_EQ(c.commands, Lines(commands.begin() + 8, commands.end()));
    }
}

// A listing that fails is not an empty directory: it says so and fails the command.
TEST_F(EntryTest, FailedListingIsAnError)
{
    server.expect("LIST", {"550 Permission denied"});
    ASSERT_TRUE(server.start());
    Outcome outcome = run("-lq {url}/");
    EXPECT_EQ(COMMAND_READ_FAILED, outcome.result);
    EXPECT_EQ("  Name          Original    Packed  Ratio     Date     Time   Attr Method   CRC-32\n"
              "--------------  --------  -------- ------ ---------- -------- ---- -------- --------\n"
              "--------------  --------  -------- ------ ---------- -------- ---- -------- --------\n"
              "Error: Can't KestrelFindFirst(H,,(null),0)\nError: 550 Permission denied\n",
              outcome.report);
    expect_full_handles(outcome);
}

TEST_F(EntryTest, ConfigReportsADialogThatCannotBeShown)
{
    // With a terminal at hand the dialog would wait for its user.
    if (FILE *tty = fopen("/dev/tty", "r+")) {
        fclose(tty);
        GTEST_SKIP() << "a terminal is reachable: the dialog would open";
    }
    ASSERT_TRUE(server.start());
    for (const char *line : {"--config", "--config {url}/ whatever"}) {
        SCOPED_TRACE(line);
        Outcome outcome = run(line);
        EXPECT_EQ(COMMAND_WRITE_FAILED, outcome.result);
        EXPECT_EQ("Error: Can't open the configuration dialog.\n", outcome.report);
    }
    EXPECT_EQ(0, server.connections_accepted());
}

// The report never goes past the size the caller gave, also for a size of zero or
// less and for no area at all; the command still runs.
TEST_F(EntryTest, ReportStaysInsideTheCallersArea)
{
    server.add_file("f", "F");
    server.set_connections(3);
    ASSERT_TRUE(server.start());
    char area[40];
    for (int size : {0, -5, 12}) {
        SCOPED_TRACE(size);
        memset(area, '#', sizeof area);
        int result = Kestrel(nullptr, fill("-x {url}/f").c_str(), area, size);
        EXPECT_EQ(0, result);
        int kept = size > 0 ? size : 0;
        EXPECT_EQ(std::string(area, (size_t)kept), fill("Opening URL[{shown}/]\n").substr(0, (size_t)kept));
        EXPECT_EQ(std::string(sizeof area - (size_t)kept, '#'), std::string(area + kept, sizeof area - (size_t)kept));
    }
    EXPECT_EQ(COMMAND_LINE_ERROR, Kestrel(nullptr, "-z", nullptr, 100));
}
