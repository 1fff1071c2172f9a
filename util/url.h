// URLs of the form scheme://[user[:password]@]host[:port][/path], scheme ftp, ftpes (FTP
// with TLS asked for by AUTH TLS), ftps (FTP with TLS from the connect) or http.
//
// The parser writes into buffers its caller owns; every text output must hold
// URL_TEXT_SIZE bytes. Nothing is percent-decoded: '%' is an ordinary character.
#pragma once
#include <cstddef>

// Size of every text component and of the working buffers: 999 characters and NUL.
const size_t URL_TEXT_SIZE = 1000;

// Splits url into its components and fills in the scheme's defaults: user "anonymous"
// and port 21 for ftp and ftpes, user "anonymous" and port 990 for ftps, port 80 for
// http (a port that reads as 0 counts as none). The password is never defaulted; the path keeps its leading '/' and is "/" when absent;
// scheme and host come out in lower case.
// Returns 0, or -1 when the text has no ':', names a scheme other than those four,
// lacks "//" after the scheme, or has a component or an authority longer than 999
// characters (a cut host or path would name something else). On -1 the outputs hold
// nothing usable.
int parse_url(const char *url, char *scheme, char *user, char *password, char *host,
              int *port, char *path);

// Splits an authority at its rightmost '@' into user information and host-and-port,
// then splits both. Returns 0; -1 only when a piece is longer than 999 characters,
// which cannot happen for an authority that parse_url accepted.
int split_authority(const char *authority, char *user, char *password, char *host,
                    int *port);

// Splits user information at its first ':'; further ':' belong to the password,
// which is empty when there is no ':'. Returns 0, or -1 when a piece does not fit.
int split_user_password(const char *userinfo, char *user, char *password);

// Splits host-and-port at its first ':' and reads the port as atoi would (no port or no
// digits give 0); an IPv6 address in brackets ("[::1]:2121") is the host without them.
// The host comes out in lower case. Returns 0, or -1 when the host does not fit, when
// brackets are unbalanced or hold no IPv6 address text, when text other than a port
// follows them, or when a bracket stands anywhere else.
int split_host_port(const char *hostport, char *host, int *port);

// Turns A to Z into a to z in place, leaving every other byte alone; returns text.
char *lowercase_in_place(char *text);

// Writes "scheme://user:password@host:port/path" into out (size bytes); a host with a
// ':' (an IPv6 address) is written in brackets. Both ':' are always written, so an empty password gives "user:@host". Returns 0, or -1 when the
// text does not fit; out is then empty, because a cut URL would name another place.
int compose_url(char *out, size_t size, const char *scheme, const char *user,
                const char *password, const char *host, int port, const char *path);

// Copies text with the password of every word that looks like a URL left out
// ("sftp://u:pw@h/" becomes "sftp://u@h/", "ftp:u:pw@h" becomes "ftp:u@h"), for
// report lines that show what a user typed. Returns 0, or -1 when the result did not
// fit (out then holds what fit, terminated) or text is null.
int hide_url_passwords(char *out, size_t size, const char *text);

// Writes the form shown to users, "scheme://user@host:port/path": no password, the
// defaults filled in. A text that does not parse goes through hide_url_passwords.
// Returns 0, or -1 when the result does not fit into size bytes; out then holds what
// fit, terminated (it is display text only).
int compose_display_url(char *out, size_t size, const char *url);

// 1 when parse_url accepts url, 0 otherwise. Syntax only: an empty host or a port of
// 0 or below passes.
int is_valid_url(const char *url);
