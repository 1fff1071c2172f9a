// kestrel-cli: runs one command of the Kestrel library from a shell.
//
//     kestrel-cli -l ftp://127.0.0.1:2121/pub/
//
// The words after the program name are joined with blanks behind a leading "-x " (so a
// command without an option extracts, and a later option such as -l replaces it) and
// handed to the library's command entry. The report goes to standard output; the exit
// status is the command's result. The program has no logic of its own: every message
// about the command comes from the library.
#include <cstdio>
#include <cstring>

#include "launcher/loader.h"

enum {
    COMMAND_SIZE = 2000,  // 1999 characters and NUL
    REPORT_SIZE = 10000,
};

static char g_command[COMMAND_SIZE];
static char g_report[REPORT_SIZE + 1];

// Appends text to the command; -1 when it does not fit whole.
static int append(size_t *length, const char *text)
{
    size_t n = strlen(text);
    if (n >= COMMAND_SIZE - *length)
        return -1;
    memcpy(g_command + *length, text, n + 1);
    *length += n;
    return 0;
}

static const char HELP[] =
    "Usage: kestrel-cli [command] URL [names...]\n"
    "Runs one command of the Kestrel library and prints its report.\n"
    "\n"
    "  kestrel-cli -l ftp://host:port/folder/            list a folder\n"
    "  kestrel-cli ftp://host:port/folder/file           extract (the default command)\n"
    "  kestrel-cli -x ftp://host/folder/ names... [dir/] extract names, into dir/\n"
    "  kestrel-cli -p ftp://host/folder/file             print a file's bytes\n"
    "  kestrel-cli -a ftp://user:pass@host/folder/ files add (upload) files\n"
    "  kestrel-cli -t URL                                check a URL\n"
    "  kestrel-cli --mkdir|--rmdir|--delete|--move URL names...\n"
    "  kestrel-cli --config                              the settings dialog\n"
    "  kestrel-cli --help | --version\n"
    "\n"
    "Add -i to leave out the status panel. A name with a blank goes in double quotes;\n"
    "@file reads more words from a file. The whole command must fit 1999 characters.\n"
    "The exit status is the command's result: 0 when it succeeded.\n";

static int fail(const char *message)
{
    printf("%s\n", message);
    fflush(stdout);
    return 1;
}

// Names and printed files come from the server: on a terminal their control bytes
// (ESC starting a sequence that clears the screen or retitles the window, a CR that
// hides what came before) are shown as '?', as ls does. Line ends and tabs stay; a file
// or a pipe gets the bytes unchanged.
static void show_controls(char *text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
            text[i] = '?';
    }
}

int main(int argc, char **argv)
{
    loader_binary_output();

    // The program's own options, alone on the line; everything else goes to the library.
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(HELP, stdout);
        return 0;
    }
    int version_only = argc == 2 && strcmp(argv[1], "--version") == 0;

    // A cut command would run something else than the user typed: refuse it whole.
    size_t length = 0;
    int fits = append(&length, "-x ") == 0;
    for (int i = 1; fits && i < argc; i++)
        fits = append(&length, argv[i]) == 0 && append(&length, " ") == 0;
    if (!fits)
        return fail("Command line too long: more than 1999 characters.");

    switch (loader_bind(argv[0])) {
    case LOADER_NO_LIBRARY:
        return fail("Can't Load Library");
    case LOADER_NO_VERSION:
        return fail("Can't Find KestrelGetVersion() API.");
    case LOADER_NO_ENTRY:
        return fail("Can't Find Kestrel() API.");
    case LOADER_OK:
        break;
    }
    if (version_only) {
        int library = loader_version();
        printf("kestrel-cli %s (library %d.%02d)\n", KESTREL_CLI_VERSION, library / 100, library % 100);
        return 0;
    }
    int result = loader_run(g_command, g_report, REPORT_SIZE);
    g_report[REPORT_SIZE] = '\0';

    // The report area starts zero-filled and is written from the front, so everything
    // up to its last non-zero byte is the report: the bytes of a printed file keep
    // their NULs (only trailing ones cannot be told from the unused area).
    size_t used = REPORT_SIZE;
    while (used > 0 && g_report[used - 1] == '\0')
        used--;
    if (loader_output_is_terminal())
        show_controls(g_report, used);
    fwrite(g_report, 1, used, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    // A full area may have held more: say so where it cannot mix with the report's bytes.
    if (used == REPORT_SIZE)
        fprintf(stderr, "kestrel-cli: the report was cut at %d bytes\n", REPORT_SIZE);
    return loader_exit_status(result);
}
