/*
 * Kestrel: an FTP directory behind the interface of an archiver library.
 *
 * A caller opens "ftp://[user[:pass]@]host[:port]/path" like an archive and gets a
 * handle; the remote files are its members. The exports use the Windows API calling
 * convention on 32-bit Windows (x64 has only one) and are exported by undecorated name.
 * Their numbers are 32-bit on every target; values that carry a pointer (the handle, the
 * callback's user value, windows) are pointer-sized: 32-bit in the x86 DLL, 64-bit in
 * the x64 DLL and on Linux. The records below have the same layout everywhere.
 */
#ifndef KESTREL_H
#define KESTREL_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#define KESTREL_API __stdcall
#else
#define KESTREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open remote directory; null when opening failed. */
typedef void *HARC;

/*
 * Threads. A handle belongs to the thread that works with it. While that thread is busy
 * in a call on the handle (or in Kestrel, which makes its own), another thread may call
 * KestrelCancel on it, and nothing else. The caller keeps the handle open until that call
 * has returned: a cancel and a KestrelCloseArchive of the same handle must never overlap.
 * A cancel sets a flag of the handle and wakes the wait under way; every wait of the busy
 * call (the connect, each reply, the data, the server's connection in active mode) also
 * looks at the flag at least once a second, so the call fails at once, and within about a
 * second at the latest. The handle's later calls fail too. Every wait is also bounded by the Timeout setting (seconds, default 300, 0 for
 * none), or by the handle's own "Timeout" option (KestrelSetOptionEx): once that long
 * passes without a byte or a connection, the call fails as it would on a broken
 * connection, keeping what arrived.
 *
 * Which calls block. Everything that talks to the server waits for it: the opens
 * (KestrelOpenArchive, KestrelOpenArchiveEx, KestrelGetFileCount), KestrelFindFirst,
 * the transfers (KestrelExtract, KestrelAdd, KestrelOpenFile, KestrelRead, KestrelWrite,
 * KestrelCloseFile), the remote file commands (KestrelMkDir, KestrelRmDir, KestrelMove,
 * KestrelDelete) and Kestrel. The entry queries, KestrelFindNext, the setters and
 * KestrelGetErrorEx never wait. KestrelOpenArchive has no handle to cancel before it
 * returns, so only the time limit bounds it; to cancel an open, make the handle first
 * with KestrelNewArchiveEx and open it with KestrelOpenArchiveEx. Kestrel makes its
 * handle the same way, so the Cancel of its status window reaches the open too.
 *
 * Times. A listing's times are the server's wall-clock times as LIST shows them, read as
 * times of the client's own time zone (FTP's listing carries no zone).
 */

/* The 64-bit queries' integer: long long, which C89 and C++98 compilers know as an
   extension (callers in those languages can hold one as KESTREL_LONGLONG). */
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wlong-long"
typedef long long KESTREL_LONGLONG;
#pragma GCC diagnostic pop
#else
typedef long long KESTREL_LONGLONG;
#endif

/* A time as 100-ns intervals since 1601-01-01 00:00 UTC in two 32-bit halves, low half
   first: FILETIME of <windows.h> on Windows (include it to hold one), a record of the
   same name and layout elsewhere. */
#ifdef _WIN32
struct _FILETIME;
#elif !defined(_FILETIME_)
#define _FILETIME_
typedef struct _FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
} FILETIME;
#endif
#define KESTREL_FILETIME struct _FILETIME

/* A window handle of the caller (HWND on Windows); the library never draws into it. */
typedef void *KESTREL_WINDOW;

/*
 * Progress messages ("READ: %d/%d\n", "WRITE: %d/%d\n") go to this callback on the
 * caller's own thread, at most once a second; its result is ignored.
 */
typedef int(KESTREL_API *KESTREL_MESSAGE_CALLBACK)(const char *message, intptr_t user);

/* The record that KestrelFindFirst and KestrelFindNext fill: 558 bytes, packed. */
#pragma pack(push, 1)
typedef struct EntryInfo {
    uint32_t original_size;
    uint32_t compressed_size;
    uint32_t crc;
    uint32_t flag;
    uint32_t os_type;
    uint16_t ratio;
    uint16_t date;
    uint16_t time;
    char file_name[513];
    char pad[3];
    char attribute[8];
    char method[8];
} EntryInfo;
#pragma pack(pop)

/* The record's layout is the interface: check it where the language can (C11, C++11 and
   later, MSVC 2010 and later). Older languages compile the header without the checks. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#define KESTREL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KESTREL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#ifdef KESTREL_STATIC_ASSERT
KESTREL_STATIC_ASSERT(sizeof(EntryInfo) == 558, "EntryInfo is 558 bytes");
KESTREL_STATIC_ASSERT(offsetof(EntryInfo, compressed_size) == 4, "compressed_size at 4");
KESTREL_STATIC_ASSERT(offsetof(EntryInfo, crc) == 8, "crc at 8");
KESTREL_STATIC_ASSERT(offsetof(EntryInfo, flag) == 12, "flag at 12");
KESTREL_STATIC_ASSERT(offsetof(EntryInfo, os_type) == 16, "os_type at 16");
KESTREL_STATIC_ASSERT(offsetof(EntryInfo, ratio) == 20, "ratio at 20");
KESTREL_STATIC_ASSERT(offsetof(EntryInfo, date) == 22, "date at 22");
KESTREL_STATIC_ASSERT(offsetof(EntryInfo, time) == 24, "time at 24");
KESTREL_STATIC_ASSERT(offsetof(EntryInfo, file_name) == 26, "file_name at 26");
KESTREL_STATIC_ASSERT(offsetof(EntryInfo, attribute) == 542, "attribute at 542");
KESTREL_STATIC_ASSERT(offsetof(EntryInfo, method) == 550, "method at 550");
#undef KESTREL_STATIC_ASSERT
#endif

/* ---- The command entry. ---- */

/* Runs one archiver-style command line ("-x ftp://host/dir/ file", "-l URL", "--mkdir URL
   name", ...) and writes its report into output (size bytes at most; nothing is written
   when output is null). The window is the owner of the configuration dialog (--config)
   only. 0, or 32787 (an upload, a directory or file command failed), 32809 (a download,
   a print or a listing failed), 32795 (-t found no FTP URL), 32796 (a wrong command).
   Each line that names a failed call is followed by one "Error: " line with its reason
   (the text of KestrelGetErrorEx). Unless the command line has -i, Kestrel shows its
   status while it runs: a window with a Cancel button on Windows, and on Linux a panel
   on the controlling terminal when there is one, which takes Esc (and Ctrl-C) as Cancel
   while it is up. A program that owns the terminal or the screen passes -i. */
int KESTREL_API Kestrel(KESTREL_WINDOW window, const char *command_line, char *output, int size);

/* ---- The frame: opening and closing, version and state, modes, cancel. ---- */

/* Opens the directory that the ftp URL names (2 set in the mode, mode & 2: keep the
   settings in memory instead of reloading them); the handle, or null when the URL, the
   login or the directory change fails (KestrelGetErrorEx with a null handle says why). */
HARC KESTREL_API KestrelOpenArchive(KESTREL_WINDOW window, const char *url, uint32_t mode);
/* Closes the connections and frees the handle; always 1 (a null handle does nothing). */
int KESTREL_API KestrelCloseArchive(HARC archive);
/* 1 when the URL parses and its scheme is ftp, else 0; never connects. */
int KESTREL_API KestrelCheckArchive(const char *url, int mode);
/* The library's version times 100 from its version resource: 15; 0 if it cannot be read. */
uint16_t KESTREL_API KestrelGetVersion(void);
/* Whether the library is busy: always 0. */
int KESTREL_API KestrelGetRunning(void);
/* The cursor interval: 80. */
uint16_t KESTREL_API KestrelGetCursorInterval(void);
/* Background and cursor modes are not supported: 0. */
int KESTREL_API KestrelGetBackGroundMode(void);
int KESTREL_API KestrelGetCursorMode(void);
/* Not supported: each takes one value, ignores it and answers 0. */
int KESTREL_API KestrelGetCRC(intptr_t ignored);
int KESTREL_API KestrelIsSFXFile(intptr_t ignored);
int KESTREL_API KestrelSetBackGroundMode(intptr_t ignored);
int KESTREL_API KestrelSetCursorInterval(intptr_t ignored);
int KESTREL_API KestrelSetCursorMode(intptr_t ignored);
/* Owner windows are recorded and never used; each answers 0. */
int KESTREL_API KestrelSetOwnerWindow(KESTREL_WINDOW window);
int KESTREL_API KestrelClearOwnerWindow(void);
int KESTREL_API KestrelSetOwnerWindowEx(KESTREL_WINDOW window, intptr_t value);
int KESTREL_API KestrelKillOwnerWindowEx(intptr_t ignored);
/* Data connections: 0 active, 1 passive, 2 automatic; 0, or -1 for another mode or a
   null handle. */
int KESTREL_API KestrelSetDataConnectionMode(HARC archive, int mode);
/* Registers the progress callback (null switches it off); 1, or 0 for a null handle. */
int KESTREL_API KestrelSetCallbackMsgFunc(HARC archive, KESTREL_MESSAGE_CALLBACK callback, intptr_t user);
/* Cancels what the handle is busy with, from any thread (see Threads above): it and every
   later call on the handle fail within about a second; 1, or 0 for a null handle. */
int KESTREL_API KestrelCancel(HARC archive, int ignored);
/* 1 when the archiver function number is supported, else 0 (for every number above 69
   too: the exports ending in Ex have no number and are found by name). */
int KESTREL_API KestrelQueryFunctionList(int function);

/* Loads the settings, lets the user edit them in the configuration dialog (a terminal form
   on Linux) and saves them whatever the outcome: 1 after OK, 0 after Cancel, -1 when the
   dialog cannot be shown. The option text and the mode are ignored. */
int KESTREL_API KestrelConfigDialog(KESTREL_WINDOW window, const char *option, int mode);

/* ---- File operations: transfers, remote file commands, resume. ---- */

/* Starts a streamed transfer of one remote file ('w' in the mode uploads, 'b' is binary:
   a mode without 'b' is an ASCII transfer, in which the server may change line ends);
   0, or -1 when the data connection, the transfer command or its first reply fails. */
int KESTREL_API KestrelOpenFile(HARC archive, const char *remote_name, const char *mode, int ignored);
/* The next bytes of a streamed download: the count, 0 at the end, -1 on failure or cancel. */
int KESTREL_API KestrelRead(HARC archive, void *buffer, int length);
/* Sends bytes of a streamed upload: the length, or 0 or less on failure or cancel. Small
   writes are gathered and sent in larger pieces, so a send that fails is reported by the
   write that set it off, by every later write and by KestrelCloseFile. */
int KESTREL_API KestrelWrite(HARC archive, const void *buffer, int length);
/* Ends a streamed transfer and clears the restart offset; 0, or -1 when an upload's
   gathered bytes cannot be sent or the server's final reply is not a success. */
int KESTREL_API KestrelCloseFile(HARC archive);
/* Downloads a remote file; 1, or 0 when the download fails, ends early or is refused (a
   partial file is kept). The destination is a folder when it ends in '/' or '\' or
   names an existing folder: the file lands there under the remote name's last component
   ("pub/f.txt" into "dl/" is "dl/f.txt"). Any other destination is the local file's
   path. Without one the file goes to the DefaultDir setting, else to the remote name
   with its folders under the current folder ("sub/f.txt" is "./sub/f.txt"), which then
   may not be absolute or step out with "..". Missing folders on the way are made; an existing file is overwritten (or
   continued, with the resume mode on). The local file is opened before RETR is sent, so
   a local failure costs no transfer. */
int KESTREL_API KestrelExtract(HARC archive, const char *remote_name, const char *destination, int ignored);
/* Uploads a local file; 1, or 0 when the local file cannot be read or the upload fails. */
int KESTREL_API KestrelAdd(HARC archive, const char *remote_name, const char *local_file, int ignored);
/* Renames a remote file or directory; 1, or 0 when the server refuses RNFR or RNTO. */
int KESTREL_API KestrelMove(HARC archive, const char *old_name, const char *new_name, int ignored);
/* Deletes a remote file; 1, or 0 when the server does not answer DELE with 250. */
int KESTREL_API KestrelDelete(HARC archive, const char *remote_name, int ignored);
/* Makes a remote directory; 1, or 0 when the server does not answer MKD with 257. */
int KESTREL_API KestrelMkDir(HARC archive, const char *directory, int ignored);
/* Removes a remote directory; 1, or 0 when the server does not answer RMD with 250. */
int KESTREL_API KestrelRmDir(HARC archive, const char *directory, int ignored);
/* Sets the restart offset (REST) of the next transfer; 1, or 0 for a negative offset. */
int KESTREL_API KestrelRestart(HARC archive, int offset);
/* Non-zero: downloads into an existing local file resume at its end; clears the restart
   offset; 1, or 0 for a null handle. */
int KESTREL_API KestrelSetResumeGetMode(HARC archive, int mode);

/* ---- Enumeration and entry information: the listing seen as archive members. ---- */

/* Lists the directory (the wildcard's name part "*" or "*.*" lists all, any other
   pattern goes to the server's LIST) and moves to its first entry, filling the record
   when one is given; 0, or -1 when the listing fails or is empty. */
int KESTREL_API KestrelFindFirst(HARC archive, const char *wildcard, EntryInfo *info);
/* Moves to the next entry and fills the record when one is given; 0, or -1 at the end. */
int KESTREL_API KestrelFindNext(HARC archive, EntryInfo *info);
/* Opens the URL, counts its directory's entries and closes it again; 0 for an empty
   directory or a failed listing, -1 when the URL cannot be opened. */
int KESTREL_API KestrelGetFileCount(const char *url);
/* The current entry's name, cut to size - 2 characters, directories with a trailing '/';
   0, or -1 without a current entry or for a buffer of fewer than 2 bytes. */
int KESTREL_API KestrelGetFileName(HARC archive, char *buffer, int size);
/* The current entry's size in bytes, 2147483647 for 2 GiB and more (the true size comes
   from KestrelGetOriginalSizeEx); -1 without a current entry. */
int KESTREL_API KestrelGetOriginalSize(HARC archive);
/* The same size as KestrelGetOriginalSize (nothing is compressed). */
int KESTREL_API KestrelGetCompressedSize(HARC archive);
/* Always 1000 per mille; KestrelGetArcRatio is the same function. */
uint16_t KESTREL_API KestrelGetRatio(HARC archive);
uint16_t KESTREL_API KestrelGetArcRatio(HARC archive);
/* The current entry's modification time as an MS-DOS date in local time; 0xFFFF
   without a current entry. */
uint16_t KESTREL_API KestrelGetDate(HARC archive);
/* The current entry's modification time as an MS-DOS time in local time; 0xFFFF
   without a current entry. */
uint16_t KESTREL_API KestrelGetTime(HARC archive);
/* The current entry's modification time in seconds since 1970 UTC; -1 without one. */
int KESTREL_API KestrelGetWriteTime(HARC archive);
/* The same value as KestrelGetWriteTime (FTP knows no other times). */
int KESTREL_API KestrelGetCreateTime(HARC archive);
int KESTREL_API KestrelGetAccessTime(HARC archive);
/* The current entry's attributes: 0x10 directory, 0x01 read-only (no owner write),
   0x02 hidden (no owner read); -1 without a current entry. */
int KESTREL_API KestrelGetAttribute(HARC archive);
/* The current entry's 16-bit file type and permission bits; -1 without one. */
int KESTREL_API KestrelGetFileMode(HARC archive);
/* The server's system: 0 MS-DOS, 5 OS/2, 2 UNIX, 10 any other; -1 for a null handle. */
int KESTREL_API KestrelGetOSType(HARC archive);
int KESTREL_API KestrelGetArcOSType(HARC archive);
/* "-ftp-", cut to size - 1 characters; 0, or -1 without a current entry. */
int KESTREL_API KestrelGetMethod(HARC archive, char *buffer, int size);
/* The current entry's owner, group or link target, copied as strncpy does (NUL-filled,
   unterminated when the text fills the buffer); 0, or -1 without a current entry. */
int KESTREL_API KestrelGetUserName(HARC archive, char *buffer, int size);
int KESTREL_API KestrelGetGroupName(HARC archive, char *buffer, int size);
int KESTREL_API KestrelGetLinkName(HARC archive, char *buffer, int size);
/* The open directory as ftp://user:password@host:port/dir (the server's name from a
   reverse lookup, else its address), cut to size - 1 characters; 0, or -1 for a null
   handle or a URL longer than 999 characters. */
int KESTREL_API KestrelGetArcFileName(HARC archive, char *buffer, int size);
/* The sum of all entries' sizes, wrapping in 32 bits; 0 without a listing. The two
   others are the same value. */
int KESTREL_API KestrelGetArcOriginalSize(HARC archive);
int KESTREL_API KestrelGetArcFileSize(HARC archive);
int KESTREL_API KestrelGetArcCompressedSize(HARC archive);
/* The MS-DOS date and time of the directory's "." entry (0x0021 and 0 without one);
   0xFFFF for a null handle. */
uint16_t KESTREL_API KestrelGetArcDate(HARC archive);
uint16_t KESTREL_API KestrelGetArcTime(HARC archive);

/* ---- 64-bit queries (ordinals 63 and up): 1 with the value written, else 0. ---- */

/* The current entry's size as the server gave it, 2 GiB and more included; 0 without a
   current entry. The compressed size is the same value. */
int KESTREL_API KestrelGetOriginalSizeEx(HARC archive, KESTREL_LONGLONG *size);
int KESTREL_API KestrelGetCompressedSizeEx(HARC archive, KESTREL_LONGLONG *size);
/* The sum of all entries' sizes without wrapping (0 without a listing); 0 for a null
   handle. The compressed total is the same value. */
int KESTREL_API KestrelGetArcOriginalSizeEx(HARC archive, KESTREL_LONGLONG *size);
int KESTREL_API KestrelGetArcCompressedSizeEx(HARC archive, KESTREL_LONGLONG *size);
/* The current entry's modification time (KestrelGetWriteTime) as a FILETIME; 0 without
   a current entry. */
int KESTREL_API KestrelGetWriteTimeEx(HARC archive, KESTREL_FILETIME *write_time);

/* ---- Why a call failed, and a handle that exists before its connection (ordinals 68
   and up; look them up by name). ---- */

/* The categories of a failure (KestrelGetErrorEx). */
#define KESTREL_FAILURE_NONE 0        /* the last call did not fail */
#define KESTREL_FAILURE_NAME 1        /* the host name gave no address */
#define KESTREL_FAILURE_REFUSED 2     /* nothing listens at the address and port */
#define KESTREL_FAILURE_UNREACHABLE 3 /* the network gave up on the connection, or lost it */
#define KESTREL_FAILURE_TIME_LIMIT 4  /* a wait went the whole time limit without progress */
#define KESTREL_FAILURE_CANCELLED 5   /* KestrelCancel ended it */
#define KESTREL_FAILURE_TLS 6         /* the handshake, the certificate, or AUTH TLS refused */
#define KESTREL_FAILURE_LOGIN 7       /* USER or PASS refused; the text holds the reply line */
#define KESTREL_FAILURE_SERVER 8      /* another command refused; the text is the reply line */
#define KESTREL_FAILURE_LOCAL_FILE 9  /* a local file or folder could not be made or written */
#define KESTREL_FAILURE_PROTOCOL 10   /* the server closed the connection or answered oddly */
#define KESTREL_FAILURE_USAGE 11      /* a URL that does not parse, another scheme, an unknown
                                         option or value, a handle opened twice */

/* Why the last call on the handle failed: its category, with a short text written to
   text (cut to size - 1 bytes; nothing is written for a null text or a size below 1),
   such as "connection refused", "time limit: nothing happened for 30 s", "cancelled",
   "login refused: 530 Login incorrect.", "550 No such file.", "local file: /tmp/x: No
   such file or directory" or "TLS: certificate has expired". The reason stays until the
   next call on the handle; reading it changes nothing. With a null handle: why the last
   KestrelOpenArchive or KestrelGetFileCount of the calling thread returned no handle
   (KESTREL_FAILURE_NONE after one that succeeded). */
int KESTREL_API KestrelGetErrorEx(HARC archive, char *text, int size);
/* A handle that is not connected yet, for the options below and KestrelOpenArchiveEx;
   null when there is no memory. Close it with KestrelCloseArchive whatever happens. */
HARC KESTREL_API KestrelNewArchiveEx(void);
/* Connects, logs in and changes to the URL's directory on a handle from
   KestrelNewArchiveEx, as KestrelOpenArchive does (mode bit 2: keep the settings in
   memory), with the handle's options over the stored settings. 1, or 0 with the reason
   in KestrelGetErrorEx. Another thread may call KestrelCancel on the handle all along:
   during the connect, the TLS handshake and the login. A handle opens once: a second
   open answers 0 (KESTREL_FAILURE_USAGE) even after a failed first one. */
int KESTREL_API KestrelOpenArchiveEx(HARC archive, const char *url, uint32_t mode);
/* Sets one option of this handle only, by the name of the setting it overrides:
     "Timeout"      seconds a wait may go without progress, 0 for none
     "PassiveMode"  "active", "passive" or "auto" (or 0, 1, 2)
     "TlsVerify"    "1" checks the server's certificate and name, "0" does not
     "TlsCaFile"    a PEM file of trusted certificates besides the system's ("" none)
     "AskSize"      "1": a download whose size neither its 150 reply nor the handle's
                    listing gives asks SIZE first, so the progress messages carry a
                    total; "0" (the default) does not
     "UseMLSD"      "1": listings through MLSD where the server offers it (exact sizes,
                    UTC times with seconds); "0": always LIST
     "ServerCharset" the character set of the server's names: "" picks it (UTF-8 when
                    the server announces UTF8, else the caller's own), or a name such as
                    "Shift_JIS"; names then reach the caller in its own set
   Names are matched without regard to case. Timeout, PassiveMode, AskSize and UseMLSD work
   at any time; ServerCharset and
   the TLS options only before KestrelOpenArchiveEx. 1, or 0 for a null handle, an
   unknown name or a wrong value (KESTREL_FAILURE_USAGE says which). */
int KESTREL_API KestrelSetOptionEx(HARC archive, const char *name, const char *value);

#ifdef __cplusplus
}
#endif

#endif
