/*
 * ptw: runs one command inside a pseudo-terminal of its own, passes every byte
 * between the user's terminal and that pseudo-terminal unchanged, and serves
 * the same byte stream on a Unix socket announced by a manifest in
 * ~/.vantle/sessions, so that the agent application can watch and type into
 * the session whatever terminal emulator runs it.
 *
 * One thread, libc only, nothing allocated while running: the application
 * compiles this file with a bare `cc -O2 -o ptw ptw.c` when it has no build.
 *
 *   ptw [--] [command [args...]]     ptw --help     ptw --version
 */

/* posix_openpt and friends are XSI; glibc shows them only when asked. */
#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define MAX_CLIENTS 8
#define BUFSZ 8192
#define OUTBUF_SZ 262144
#define RING_SZ (16 * OUTBUF_SZ)
#define LISTEN_BACKLOG 4
#define COMMAND_MAX 2046
#define PATH_BUF 1024
#define KILL_AFTER_MS 3000
#define PTW_VERSION "0.1.0"
/* After standard input ends: how long the command's terminal must be quiet
 * before an end-of-file is offered, doubled after each one it took. */
#define EOF_QUIET_MS 50
#define EOF_QUIET_MAX_MS 1600

static const char usage_text[] =
    "Usage: ptw [--] COMMAND [ARGS...]\n"
    "       ptw            (runs your shell with -l: $SHELL, else the one of your\n"
    "                      account, else /bin/sh)\n"
    "\n"
    "Runs COMMAND in a pseudo-terminal of its own and passes everything between\n"
    "this terminal and it unchanged, so that Vantle Agent can show the session on\n"
    "a paired phone and type into it. While it runs, the session is announced in\n"
    "~/.vantle/sessions/ID.json and its terminal is served on the Unix socket\n"
    "~/.vantle/sessions/ID.sock (private to this user); both go when it ends.\n"
    "\n"
    "ptw ends with the command's exit status (127: COMMAND not found, 126: not\n"
    "executable, 2: an unknown option). When standard input is no terminal, its\n"
    "end reaches COMMAND as the terminal's end-of-file (^D) each time COMMAND\n"
    "waits for input with nothing left to read.\n"
    "\n"
    "  -h, --help     show this text\n"
    "  -v, --version  show the version\n"
    "  --             end of ptw's options: what follows is the command, even\n"
    "                 when it starts with a dash\n";

static volatile sig_atomic_t master_fd = -1;
static char manifest_path[PATH_BUF];
static char socket_path[PATH_BUF];
static volatile sig_atomic_t stdin_is_tty;
/* Standard input is still read; once it ends it is left out of the poll. */
static int stdin_open = 1;
/* Standard input was a terminal at start (raw mode or not). */
static int stdin_terminal;
/* The command's terminal; opened briefly to see whether its input is read. */
static char slave_path[128];
static struct termios orig_termios;

/* Ring of the most recent output. Byte number k of the whole stream sits at
 * k % RING_SZ, so a client's position in the stream is all it needs. New
 * clients get the last outbuf_len (at most OUTBUF_SZ) bytes; a client about
 * to fall more than RING_SZ behind skips ahead to a line start and is told
 * so by a notice on a line of its own. */
static unsigned char outbuf[RING_SZ];
static size_t outbuf_len;
static unsigned long long outbuf_total;

/* Input not yet taken by the pseudo-terminal. While it waits nothing more is
 * read from the keyboard or the clients: a command that stops reading holds
 * its typists back instead of blocking ptw (which would stop its output too). */
static unsigned char inbuf[BUFSZ];
static size_t in_off;
static size_t in_len;

/* The rest of a line a client has begun goes before its skip notice, when
 * the line ends within this; otherwise the line is cut and counted in bytes. */
#define LEAD_MAX BUFSZ
#define NOTICE_MAX 128

struct client {
    int fd;
    unsigned serial;
    /* stream offset of the next byte to send; the bytes from here to
     * outbuf_total are this client's pending output, kept in the ring */
    unsigned long long sent;
    int line_open; /* what it got last ended inside a line */
    /* After a skip, before the stream goes on at `sent`: the rest of its
     * line and the notice, then a notice of what was skipped since. */
    int skipping;
    unsigned char owed[LEAD_MAX + NOTICE_MAX];
    size_t owed_len, owed_off;
    unsigned long long skip_lines, skip_bytes;
    int skip_in_bytes, skip_break_first;
};

static struct client clients[MAX_CLIENTS];
static int nclients;

static const char reset_sequence[] = "\033[?1000l\033[?1002l\033[?1003l\033[?1005l\033[?1006l"
                                     "\033[?1015l\033[?2004l\033[?1049l\033[?25h\033[0m";

static void restore_terminal_modes(void) {
    ssize_t ignored = write(STDOUT_FILENO, reset_sequence, sizeof reset_sequence - 1);
    (void)ignored;
}

/* Runs from the main flow and from signal handlers: async-signal-safe calls
 * only, and idempotent. */
static void cleanup(void) {
    if (stdin_is_tty) {
        restore_terminal_modes();
        tcsetattr(STDIN_FILENO, TCSANOW, &orig_termios);
        stdin_is_tty = 0;
    }
    if (manifest_path[0]) {
        unlink(manifest_path);
        manifest_path[0] = '\0';
    }
    if (socket_path[0]) {
        unlink(socket_path);
        socket_path[0] = '\0';
    }
}

static void on_winch(int sig) {
    int saved = errno;
    struct winsize ws;
    (void)sig;
    if (master_fd >= 0 && ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0)
        ioctl(master_fd, TIOCSWINSZ, &ws);
    errno = saved;
}

static void on_term(int sig) {
    cleanup();
    _exit(128 + sig);
}

static void block_signals(int block) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGWINCH);
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, NULL);
}

static void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

/* Blocking write of everything; the rest is dropped at the first failure. */
static void write_all(int fd, const void* bytes, size_t n) {
    const unsigned char* p = bytes;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= (size_t)w;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            /* a terminal left non-blocking by some other program: wait, don't drop */
            struct pollfd one = {fd, POLLOUT, 0};
            if (poll(&one, 1, -1) >= 0 || errno == EINTR) continue;
        }
        return;
    }
}

static void outbuf_append(const unsigned char* bytes, size_t n) {
    size_t pos = (size_t)(outbuf_total % RING_SZ);
    size_t first = RING_SZ - pos < n ? RING_SZ - pos : n;
    memcpy(outbuf + pos, bytes, first);
    memcpy(outbuf, bytes + first, n - first);
    outbuf_total += n;
    outbuf_len = outbuf_len + n > OUTBUF_SZ ? OUTBUF_SZ : outbuf_len + n;
}

/* Where the next line feed at or after `from` (and before `to`) lies in the
 * stream, or `to` when there is none. */
static unsigned long long find_newline(unsigned long long from, unsigned long long to) {
    while (from < to) {
        size_t pos = (size_t)(from % RING_SZ);
        size_t n = RING_SZ - pos < to - from ? RING_SZ - pos : (size_t)(to - from);
        const unsigned char* hit = memchr(outbuf + pos, '\n', n);
        if (hit) return from + (unsigned long long)(hit - (outbuf + pos));
        from += n;
    }
    return to;
}

static unsigned long long count_lines(unsigned long long from, unsigned long long to) {
    unsigned long long lines = 0;
    for (; (from = find_newline(from, to)) < to; from++)
        lines++;
    return lines;
}

static unsigned char stream_byte(unsigned long long at) {
    return outbuf[at % RING_SZ];
}

/* The text that stands in for skipped output, owed after whatever is owed
 * already; the counts start afresh. */
static void owe_notice(struct client* c) {
    char* at = (char*)c->owed + c->owed_len;
    size_t room = sizeof c->owed - c->owed_len;
    int n = snprintf(at, room,
                     "%s[%llu %s skipped: output came faster than this reader took it]\r\n",
                     c->skip_break_first ? "\r\n" : "",
                     c->skip_in_bytes ? c->skip_bytes : c->skip_lines,
                     c->skip_in_bytes ? "bytes" : "lines");
    if (n > 0 && (size_t)n < room) c->owed_len += (size_t)n;
    c->skip_lines = c->skip_bytes = 0;
    c->skip_in_bytes = c->skip_break_first = 0;
}

/* Writes what is owed; returns 1 when all of it went. */
static int send_owed(struct client* c) {
    while (c->owed_off < c->owed_len) {
        ssize_t w = write(c->fd, c->owed + c->owed_off, c->owed_len - c->owed_off);
        if (w > 0) {
            c->owed_off += (size_t)w;
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        } else {
            c->owed_off = c->owed_len;
        }
    }
    c->owed_off = c->owed_len = 0;
    return 1;
}

/* Sends a client as much of its pending output as its socket takes now:
 * after a skip, first what it owes, then on from where the skip resumed. */
static void client_send(struct client* c) {
    while (c->skipping) {
        if (!send_owed(c)) return;
        if (c->skip_lines || c->skip_bytes) {
            owe_notice(c);
            continue;
        }
        c->skipping = 0;
        c->line_open = 0;
    }
    while (c->sent < outbuf_total) {
        size_t pos = (size_t)(c->sent % RING_SZ);
        size_t n = RING_SZ - pos < outbuf_total - c->sent ? RING_SZ - pos
                                                          : (size_t)(outbuf_total - c->sent);
        ssize_t w = write(c->fd, outbuf + pos, n);
        if (w > 0) {
            c->sent += (unsigned long long)w;
            c->line_open = stream_byte(c->sent - 1) != '\n';
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            /* gone or broken: its output is dropped; its read end removes it */
            c->sent = outbuf_total;
        }
    }
}

/* Before `incoming` more bytes overwrite output the client has not taken:
 * it skips ahead to a line start past half the ring, keeping the rest of a
 * line it has begun, and owes a notice of what it skipped. Lines are counted
 * while they are still in the ring. */
static void skip_ahead(struct client* c, size_t incoming) {
    unsigned long long need_end = outbuf_total + incoming - RING_SZ / 2;
    unsigned long long from = c->sent, resume;
    if (c->line_open && !c->skipping) {
        unsigned long long lead_end = c->sent + LEAD_MAX < need_end ? c->sent + LEAD_MAX : need_end;
        unsigned long long end = find_newline(c->sent, lead_end);
        if (end < lead_end) {
            from = end + 1;
            for (; c->sent < from; c->sent++)
                c->owed[c->owed_len++] = stream_byte(c->sent);
        } else {
            c->skip_in_bytes = 1;
            c->skip_break_first = 1;
        }
    }
    c->skipping = 1;
    if (need_end <= from) need_end = from + 1;
    resume = find_newline(need_end - 1, outbuf_total);
    if (resume < outbuf_total) {
        resume++;
    } else {
        /* one line longer than half the ring: cut at a character's start */
        c->skip_in_bytes = 1;
        resume = need_end;
        while (resume < outbuf_total && (stream_byte(resume) & 0xC0) == 0x80)
            resume++;
    }
    c->skip_lines += count_lines(from, resume);
    c->skip_bytes += resume - from;
    c->sent = resume;
}

/* The held output, oldest first, then whatever follows. */
static void replay_to(struct client* c) {
    c->sent = outbuf_total - outbuf_len;
    client_send(c);
}

static void remove_client(int i) {
    close(clients[i].fd);
    clients[i] = clients[--nclients];
}

static struct client* find_client(unsigned serial) {
    int i;
    for (i = 0; i < nclients; i++)
        if (clients[i].serial == serial) return &clients[i];
    return NULL;
}

static void flush_input(void) {
    while (in_len > 0) {
        ssize_t w = write(master_fd, inbuf + in_off, in_len);
        if (w > 0) {
            in_off += (size_t)w;
            in_len -= (size_t)w;
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            in_len = 0;
        }
    }
    in_off = 0;
}

/* Reads one chunk of input. Returns 0 at end of file or on error. */
static int take_input(int fd) {
    ssize_t got = read(fd, inbuf, BUFSZ);
    if (got > 0) {
        in_off = 0;
        in_len = (size_t)got;
        flush_input();
        return 1;
    }
    return got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

/* Whether the command's terminal holds input not yet read (an end-of-file
 * included, which the input count leaves out in canonical mode). */
static int input_unread(void) {
    struct pollfd one;
    int fd = open(slave_path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 1;
    one.fd = fd;
    one.events = POLLIN;
    one.revents = 0;
    if (poll(&one, 1, 0) < 0) one.revents = POLLIN;
    close(fd);
    return (one.revents & POLLIN) != 0;
}

/* The end of standard input, as a pipe's end is: each time the command waits
 * for input with nothing left to read, one end-of-file character (VEOF, ^D).
 * Queued any earlier it could be lost: a line editor that starts after it
 * (bash's) switches the terminal out of canonical mode, which turns a pending
 * end-of-file into a NUL byte. Returns whether one was queued. */
static int offer_end_of_file(void) {
    struct termios modes;
    unsigned char eof = 4;
    if (in_len > 0 || input_unread()) return 0;
    if (tcgetattr(master_fd, &modes) == 0 && modes.c_cc[VEOF] != _POSIX_VDISABLE)
        eof = modes.c_cc[VEOF];
    in_off = 0;
    in_len = 0;
    inbuf[in_len++] = eof;
    flush_input();
    return 1;
}

static int make_listen_socket(const char* path) {
    struct sockaddr_un addr;
    size_t len = strlen(path);
    int fd;

    unlink(path);
    /* A longer path would bind somewhere else than the manifest says. */
    if (len >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path, len + 1);
    if (bind(fd, (struct sockaddr*)&addr, sizeof addr) < 0 || listen(fd, LISTEN_BACKLOG) < 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    chmod(path, 0600);
    set_nonblocking(fd);
    return fd;
}

/* Joins the words with single spaces (and one after the last when asked),
 * cut at COMMAND_MAX bytes. With whole_chars the cut never splits a UTF-8
 * character, so the manifest stays valid JSON text. */
static size_t join_words(char* out, int argc, char** argv, int space_after_last, int whole_chars) {
    size_t n = 0;
    int i;
    /* one byte past the limit is kept to see whether the cut splits a character */
    for (i = 0; i < argc && n <= COMMAND_MAX; i++) {
        const char* w = argv[i];
        while (*w && n <= COMMAND_MAX)
            out[n++] = *w++;
        if ((i + 1 < argc || space_after_last) && n <= COMMAND_MAX) out[n++] = ' ';
    }
    if (n > COMMAND_MAX) {
        n = COMMAND_MAX;
        if (whole_chars)
            while (n > COMMAND_MAX - 3 && ((unsigned char)out[n] & 0xC0) == 0x80)
                n--;
    }
    out[n] = '\0';
    return n;
}

static const char* agent_kind(int argc, char** argv) {
    static char text[COMMAND_MAX + 2];
    static const char* const kinds[][2] = {
        {"claude", "claudeCode"}, {"codex", "codex"},      {"opencode", "openCode"},
        {"aider", "aider"},       {"gemini", "geminiCLI"},
    };
    size_t i, n = join_words(text, argc, argv, 1, 0);
    for (i = 0; i < n; i++)
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = (char)(text[i] - 'A' + 'a');
    for (i = 0; i < sizeof kinds / sizeof kinds[0]; i++)
        if (strstr(text, kinds[i][0])) return kinds[i][1];
    return "shell";
}

/* Manifest text: worst case every byte of cwd, command and socket path
 * escaped to six, which stays well inside this buffer. */
static char manifest_text[32768];
static size_t manifest_len;

static void put_bytes(const char* s, size_t n) {
    if (n > sizeof manifest_text - manifest_len) n = sizeof manifest_text - manifest_len;
    memcpy(manifest_text + manifest_len, s, n);
    manifest_len += n;
}

static void put_text(const char* s) {
    put_bytes(s, strlen(s));
}

/* Quotation mark and reverse solidus escaped, control characters as \u00XX. */
static void put_json_string(const char* s) {
    static const char hex[] = "0123456789abcdef";
    put_bytes("\"", 1);
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        if (c == '"' || c == '\\') {
            esc[1] = (char)c;
            put_bytes(esc, 2);
        } else if (c < 0x20) {
            put_bytes(esc, sizeof esc);
        } else {
            put_bytes(s, 1);
        }
    }
    put_bytes("\"", 1);
}

static void put_member(const char* key, const char* value, int first) {
    put_text(first ? "{\"" : ",\"");
    put_text(key);
    put_text("\":");
    put_json_string(value);
}

static void write_manifest(const char* id, const char* pty_tty, pid_t child, int argc,
                           char** argv) {
    static char command[COMMAND_MAX + 2];
    char cwd[PATH_BUF];
    char number[32];
    char tmp[PATH_BUF + 8];
    int fd;

    if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    join_words(command, argc, argv, 0, 1);

    manifest_len = 0;
    put_member("id", id, 1);
    put_member("pty_tty", pty_tty, 0);
    put_member("cwd", cwd, 0);
    put_member("command", command, 0);
    put_member("agent_kind", agent_kind(argc, argv), 0);
    put_member("socket_path", socket_path, 0);
    snprintf(number, sizeof number, ",\"pid\":%ld", (long)child);
    put_text(number);
    snprintf(number, sizeof number, ",\"ts\":%ld}", (long)time(NULL));
    put_text(number);

    /* Written aside and renamed, so a reader never sees half a manifest. */
    if (snprintf(tmp, sizeof tmp, "%s.tmp", manifest_path) >= (int)sizeof tmp) return;
    fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    write_all(fd, manifest_text, manifest_len);
    close(fd);
    if (rename(tmp, manifest_path) < 0) unlink(tmp);
}

/* The folder is the socket's access control: keep it private to the user. */
static void tighten_sessions_folder(const char* dir) {
    struct stat st;
    if (lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 077) != 0)
        chmod(dir, 0700);
}

static long elapsed_ms(const struct timespec* from) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long)(now.tv_sec - from->tv_sec) * 1000 + (now.tv_nsec - from->tv_nsec) / 1000000;
}

/* The child's status as a shell reports it; a child still there
 * KILL_AFTER_MS after the bridge ended is killed, so ptw never hangs on one
 * that ignores SIGHUP. */
static int wait_child(pid_t child, const struct timespec* bridge_end) {
    struct timespec nap = {0, 1000000};
    int status = 0, killed = 0;
    for (;;) {
        pid_t r = waitpid(child, &status, killed ? 0 : WNOHANG);
        if (r == child) break;
        if (r < 0 && errno != EINTR) return 1;
        if (r == 0) {
            if (elapsed_ms(bridge_end) >= KILL_AFTER_MS) {
                kill(child, SIGKILL);
                killed = 1;
            } else {
                nanosleep(&nap, NULL);
                if (nap.tv_nsec < 64000000) nap.tv_nsec *= 2;
            }
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
}

enum source { FROM_STDIN, FROM_MASTER, FROM_LISTENER, FROM_CLIENT };

/* One chunk of the command's output to the terminal, the ring and every
 * client. Returns 0 when the command's side has closed. */
static int serve_master(void) {
    unsigned char buf[BUFSZ];
    ssize_t got = read(master_fd, buf, BUFSZ);
    int i;
    if (got <= 0) return got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
    /* A pseudo-terminal hands out at most about 4 KiB per read: filling the
     * buffer halves the writes to the terminal and the clients. */
    while (got < BUFSZ) {
        ssize_t more = read(master_fd, buf + got, (size_t)(BUFSZ - got));
        if (more <= 0) break;
        got += more;
    }
    write_all(STDOUT_FILENO, buf, (size_t)got);
    for (i = 0; i < nclients; i++)
        if (outbuf_total + (unsigned long long)got - clients[i].sent > RING_SZ)
            skip_ahead(&clients[i], (size_t)got);
    outbuf_append(buf, (size_t)got);
    /* One still behind waits for its socket; the others take this now. */
    for (i = 0; i < nclients; i++)
        if (clients[i].sent + (unsigned long long)got >= outbuf_total && !clients[i].skipping)
            client_send(&clients[i]);
    return 1;
}

static void accept_client(int listen_fd, unsigned* next_serial) {
    struct client* c;
    int fd = accept(listen_fd, NULL, NULL);
    if (fd < 0) return;
    if (nclients == MAX_CLIENTS) {
        close(fd);
        return;
    }
    set_nonblocking(fd);
    c = &clients[nclients++];
    memset(c, 0, sizeof *c);
    c->fd = fd;
    c->serial = (*next_serial)++;
    replay_to(c);
}

/* Moves bytes until the command's side closes, standard input ends or poll
 * fails. */
static void bridge(pid_t child, int listen_fd) {
    struct pollfd fds[3 + MAX_CLIENTS];
    enum source from[3 + MAX_CLIENTS];
    unsigned serial[3 + MAX_CLIENTS];
    unsigned next_serial = 1;
    /* After standard input ended: the quiet wanted before the next
     * end-of-file, and when one was last looked at. */
    int eof_quiet_ms = EOF_QUIET_MS;
    struct timespec eof_checked;
    clock_gettime(CLOCK_MONOTONIC, &eof_checked);

    for (;;) {
        int taking_input = in_len == 0;
        int n = 0, k, i, ready;

        if (taking_input && stdin_open) {
            fds[n].fd = STDIN_FILENO;
            fds[n].events = POLLIN;
            from[n++] = FROM_STDIN;
        }
        fds[n].fd = master_fd;
        fds[n].events = (short)(POLLIN | (taking_input ? 0 : POLLOUT));
        from[n++] = FROM_MASTER;
        if (listen_fd >= 0) {
            fds[n].fd = listen_fd;
            fds[n].events = POLLIN;
            from[n++] = FROM_LISTENER;
        }
        for (i = 0; i < nclients; i++) {
            short events = (short)((taking_input ? POLLIN : 0) |
                                   (clients[i].sent < outbuf_total || clients[i].skipping ? POLLOUT : 0));
            if (!events) continue;
            fds[n].fd = clients[i].fd;
            fds[n].events = events;
            serial[n] = clients[i].serial;
            from[n++] = FROM_CLIENT;
        }

        ready = poll(fds, (nfds_t)n, stdin_open ? -1 : eof_quiet_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        /* A command that writes without pause is looked at now and then too. */
        if (!stdin_open &&
            (ready == 0 || elapsed_ms(&eof_checked) >= EOF_QUIET_MAX_MS)) {
            clock_gettime(CLOCK_MONOTONIC, &eof_checked);
            if (offer_end_of_file() && eof_quiet_ms < EOF_QUIET_MAX_MS) eof_quiet_ms *= 2;
            continue;
        }

        for (k = 0; k < n; k++) {
            short got = fds[k].revents;
            struct client* c;
            if (!got) continue;
            switch (from[k]) {
            case FROM_STDIN:
                if (take_input(STDIN_FILENO)) break;
                /* A closed terminal is a hang-up; the end of a pipe or file
                 * is the end of the command's input, and it runs on. */
                if (stdin_terminal) {
                    kill(child, SIGHUP);
                    return;
                }
                stdin_open = 0;
                clock_gettime(CLOCK_MONOTONIC, &eof_checked);
                break;
            case FROM_MASTER:
                if (in_len > 0 && (got & (POLLOUT | POLLERR | POLLHUP))) flush_input();
                if ((got & (POLLIN | POLLERR | POLLHUP)) && !serve_master()) return;
                break;
            case FROM_LISTENER:
                accept_client(listen_fd, &next_serial);
                break;
            case FROM_CLIENT:
                c = find_client(serial[k]);
                if (!c) break;
                if (fds[k].events & POLLOUT) client_send(c);
                /* input may have filled up earlier in this walk; then the
                 * client is read in a later cycle */
                if ((fds[k].events & POLLIN) && in_len == 0 &&
                    (got & (POLLIN | POLLERR | POLLHUP)) && !take_input(c->fd))
                    remove_client((int)(c - clients));
                break;
            }
        }
    }
}

/* The user's shell: $SHELL, else the account's entry in the password
 * database, else the one every system has. */
static const char* login_shell(void) {
    const char* shell = getenv("SHELL");
    const struct passwd* account;
    if (shell && *shell) return shell;
    account = getpwuid(getuid());
    if (account && account->pw_shell && *account->pw_shell) return account->pw_shell;
    return "/bin/sh";
}

int main(int argc, char** argv) {
    const char* home = getenv("HOME");
    char dir[PATH_BUF];
    char id[64];
    char* default_command[3];
    char** command;
    int command_argc;
    struct winsize ws;
    struct sigaction sa, old_chld;
    struct timespec bridge_end;
    const char* name;
    int slave_fd, listen_fd, i, first;
    int exec_report[2];
    pid_t child;

    /* ptw's own options come before the command; "--" ends them, so that a
     * command may start with a dash. */
    first = 1;
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(usage_text, stdout);
        return 0;
    }
    if (argc > 1 && (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-v") == 0)) {
        fputs("ptw " PTW_VERSION " (Vantle Agent)\n", stdout);
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "--") == 0) {
        first = 2;
    } else if (argc > 1 && argv[1][0] == '-') {
        fprintf(stderr,
                "ptw: unknown option \"%s\" (a command that starts with a dash goes after "
                "--); try \"ptw --help\"\n",
                argv[1]);
        return 2;
    }
    if (!home || !*home) {
        fputs("ptw: no $HOME\n", stderr);
        return 1;
    }

    /* A path cut to fit its buffer would name some other file: then there is none. */
    if (snprintf(dir, sizeof dir, "%s/.vantle", home) < (int)sizeof dir) mkdir(dir, 0700);
    snprintf(id, sizeof id, "%ld-%d", (long)time(NULL), (int)getpid());
    if (snprintf(dir, sizeof dir, "%s/.vantle/sessions", home) < (int)sizeof dir) {
        mkdir(dir, 0700);
        tighten_sessions_folder(dir);
        if (snprintf(manifest_path, sizeof manifest_path, "%s/%s.json", dir, id) >=
                (int)sizeof manifest_path ||
            snprintf(socket_path, sizeof socket_path, "%s/%s.sock", dir, id) >=
                (int)sizeof socket_path)
            manifest_path[0] = socket_path[0] = '\0';
    }

    if (argc > first) {
        command = argv + first;
        command_argc = argc - first;
    } else {
        default_command[0] = (char*)login_shell();
        default_command[1] = (char*)"-l";
        default_command[2] = NULL;
        command = default_command;
        command_argc = 2;
    }

    memset(&ws, 0, sizeof ws);
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) < 0) memset(&ws, 0, sizeof ws);

    master_fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_fd < 0 || grantpt(master_fd) < 0 || unlockpt(master_fd) < 0 ||
        !(name = ptsname(master_fd))) {
        perror("ptw: forkpty");
        return 1;
    }
    snprintf(slave_path, sizeof slave_path, "%s", name);
    slave_fd = open(name, O_RDWR | O_NOCTTY);
    if (slave_fd < 0) {
        perror("ptw: forkpty");
        return 1;
    }
    ioctl(slave_fd, TIOCSWINSZ, &ws);

    /* An inherited SIG_IGN would reap the child unseen and lose its status. */
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, &old_chld);

    /* The child reports a failed exec here; a successful one closes it. */
    if (pipe2(exec_report, O_CLOEXEC) < 0) {
        perror("ptw: pipe");
        return 1;
    }

    child = fork();
    if (child < 0) {
        perror("ptw: forkpty");
        return 1;
    }
    if (child == 0) {
        close(master_fd);
        sigaction(SIGCHLD, &old_chld, NULL);
        setsid();
#ifdef TIOCSCTTY
        ioctl(slave_fd, TIOCSCTTY, 0);
#endif
        dup2(slave_fd, STDIN_FILENO);
        dup2(slave_fd, STDOUT_FILENO);
        dup2(slave_fd, STDERR_FILENO);
        if (slave_fd > STDERR_FILENO) close(slave_fd);
        setenv("VANTLE_PTW", "1", 1);
        close(exec_report[0]);
        execvp(command[0], command);
        {
            int failure = errno;
            ssize_t ignored = write(exec_report[1], &failure, sizeof failure);
            (void)ignored;
        }
        _exit(127);
    }
    close(slave_fd);
    close(exec_report[1]);
    {
        int failure = 0;
        ssize_t got;
        do
            got = read(exec_report[0], &failure, sizeof failure);
        while (got < 0 && errno == EINTR);
        close(exec_report[0]);
        if (got == (ssize_t)sizeof failure) {
            /* As shells do: 127 for a command not found, 126 for one found
             * that cannot be run. */
            fprintf(stderr, "ptw: cannot run \"%s\": %s\n", command[0], strerror(failure));
            while (waitpid(child, NULL, 0) < 0 && errno == EINTR) {
            }
            return failure == ENOENT || failure == ENOTDIR ? 127 : 126;
        }
    }
    set_nonblocking(master_fd);
    umask(077);

    /* Handlers go in before the manifest appears, so that whoever sees it can
     * count on SIGTERM and SIGHUP removing it. */
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_winch;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, NULL);
    sa.sa_handler = SIG_IGN;
    sa.sa_flags = 0;
    sigaction(SIGPIPE, &sa, NULL);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGHUP);
    sigaddset(&sa.sa_mask, SIGWINCH);
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);

    listen_fd = socket_path[0] ? make_listen_socket(socket_path) : -1;
    /* Said before the terminal goes raw: the session is listed all the same. */
    if (socket_path[0] && listen_fd < 0) {
        if (errno == ENAMETOOLONG)
            fprintf(stderr,
                    "ptw: no control socket, its path under $HOME is %zu bytes and a Unix "
                    "socket takes %zu: the phone cannot type into this session\n",
                    strlen(socket_path), sizeof((struct sockaddr_un*)0)->sun_path - 1);
        else
            fprintf(stderr,
                    "ptw: no control socket (%s): the phone cannot type into this session\n",
                    strerror(errno));
    }
    if (manifest_path[0]) {
        block_signals(1);
        write_manifest(id, slave_path, child, command_argc, command);
        block_signals(0);
    }

    stdin_terminal = isatty(STDIN_FILENO);
    if (stdin_terminal && tcgetattr(STDIN_FILENO, &orig_termios) == 0) {
        struct termios raw = orig_termios;
        cfmakeraw(&raw);
        stdin_is_tty = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    atexit(cleanup);

    bridge(child, listen_fd);
    clock_gettime(CLOCK_MONOTONIC, &bridge_end);

    /* Clients read end of file now; the user gets the terminal back before
     * any wait for the child. */
    for (i = 0; i < nclients; i++)
        close(clients[i].fd);
    nclients = 0;
    if (listen_fd >= 0) close(listen_fd);
    block_signals(1);
    cleanup();
    block_signals(0);
    {
        /* hang up the command's terminal as a closed window would */
        int fd = master_fd;
        master_fd = -1;
        close(fd);
    }
    exit(wait_child(child, &bridge_end));
}
