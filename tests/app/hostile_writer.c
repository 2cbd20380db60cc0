/* A program whose output attacks the terminal screen that reads it.

   hostile_writer random SEED
       Writes random and hostile escape sequences until its terminal goes,
       the same bytes for the same seed. What it is typed (replies to the
       queries it sends) is read and dropped, so its input never fills.
   hostile_writer steps HEX...
       Writes the bytes of each HEX argument in turn, each followed by
       "ESC ] 0 ; hostile-step-N BEL" (N from 1), and waits for a line typed
       into its terminal before the next; after the last it waits until its
       terminal goes. */
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static uint64_t state;

static uint32_t next_random(void) {
    /* xorshift64*: the same stream for a seed on every machine */
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return (uint32_t)((state * 2685821657736338717ULL) >> 32);
}

static uint32_t below(uint32_t n) {
    return n ? next_random() % n : 0;
}

static char out[1 << 16];
static size_t used;

static void put(const char* bytes, size_t n) {
    if (used + n > sizeof out)
        n = sizeof out - used;
    memcpy(out + used, bytes, n);
    used += n;
}

static void puts_(const char* text) {
    put(text, strlen(text));
}

static void putf(const char* format, long a, long b) {
    char text[64];
    int n = snprintf(text, sizeof text, format, a, b);
    if (n > 0)
        put(text, (size_t)n < sizeof text ? (size_t)n : sizeof text - 1);
}

static int write_all(const char* bytes, size_t n) {
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, bytes, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return 0;
        bytes += w;
        n -= (size_t)w;
    }
    return 1;
}

/* A count as programs get them wrong: small, at an edge, or huge. */
static long count(void) {
    static const long edges[] = {0,     1,     2,          24,         79,         80,
                                 81,    255,   256,        32767,      32768,      65535,
                                 65536, 99999, 2147483647, 4294967295, 9999999999L};
    switch (below(4)) {
    case 0: return (long)below(10);
    case 1: return (long)below(600);
    default: return edges[below(sizeof edges / sizeof edges[0])];
    }
}

static const char* const issue_inputs[] = {
    "\x1b[50;60r\x1b[S\n",         /* a scroll region past the rows after a shrink */
    "\xc2\x9d\x1bH",               /* a C1 control as UTF-8, then a tab stop */
    "\x1b#6\x1b[m\x1bH",           /* a double-width line on a one-row screen */
    "\x1b#6\x1b[m\xcc\x81\x1b[5b", /* a repeat after a lone combining mark */
    "\x1bP$qzz\x1b\\",             /* a status request the reply formats wrongly */
};

static const char* const strings_[] = {
    "\x1bP$qzz\x1b\\",  "\x1bP$qm\x1b\\",         "\x1bP$q\"p\x1b\\", "\x1bP1;2|17/ab\x1b\\",
    "\x1b]0;title\x07", "\x1b]8;;http://x\x1b\\", "\x1b]52;c;?\x07",  "\x1b_apc\x1b\\",
    "\x1b^pm\x1b\\",    "\x1bX sos \x1b\\",       "\x1b]4;1;?\x07",   "\x1bP+q544e\x1b\\",
};

static const char* const texts[] = {
    "abc",
    "\xe4\xb8\xad\xe6\x96\x87", /* wide characters */
    "\xf0\x9f\x98\x80",
    "e\xcc\x81", /* emoji, e + combining acute */
    "\xcc\x81",
    "\xe2\x80\x8b", /* lone combining, zero width space */
    "\xef\xbf\xbd",
    "\xed\xa0\x80", /* replacement, a surrogate */
    "\xf4\x90\x80\x80",
    "\xc0\xaf", /* past U+10FFFF, overlong */
    "\xe2\x94\x80\xe2\x94\x82",
    "\t\t\t",
};

static void random_item(void) {
    switch (below(22)) {
    case 0: { /* raw bytes */
        uint32_t n = 1 + below(64);
        for (uint32_t i = 0; i < n; ++i) {
            char c = (char)below(256);
            put(&c, 1);
        }
        break;
    }
    case 1: { /* C1 controls as UTF-8, then something that uses the column */
        uint32_t n = 1 + below(6);
        for (uint32_t i = 0; i < n; ++i) {
            char c1[2] = {(char)0xc2, (char)(0x80 + below(32))};
            put(c1, 2);
        }
        static const char* const then[] = {"\x1bH", "x", "\x1b[5@", "\x1b[3P", "\t", "\x1b[2b"};
        puts_(then[below(6)]);
        break;
    }
    case 2: { /* a long argument list */
        puts_(below(2) ? "\x1b[" : "\x1b[?");
        uint32_t n = below(3) ? 17 + below(40) : 200 + below(2000);
        for (uint32_t i = 0; i < n; ++i)
            putf(i ? ";%ld" : "%ld", count(), 0);
        static const char finals[] = "mHrsJKLMPSTX@bhltfdGg";
        char f = finals[below(sizeof finals - 1)];
        put(&f, 1);
        break;
    }
    case 3: putf("\x1b[%ld;%ldr", count(), count()); break;
    case 4:
        puts_("\x1b[?69h");
        putf("\x1b[%ld;%lds", count(), count());
        break;
    case 5: { /* double height and width lines */
        static const char* const lines[] = {"\x1b#3", "\x1b#4", "\x1b#5", "\x1b#6", "\x1b#8"};
        puts_(lines[below(5)]);
        break;
    }
    case 6: { /* a repeat after zero-width and combining characters */
        static const char* const before[] = {"\xcc\x81",  "\xe2\x80\x8b", "\xe2\x80\x8d",
                                             "e\xcc\x81", "\xe4\xb8\xad", "\x1b#6\x1b[m\xcc\x81"};
        puts_(before[below(6)]);
        putf("\x1b[%ldb", count(), 0);
        break;
    }
    case 7: puts_(strings_[below(sizeof strings_ / sizeof strings_[0])]); break;
    case 8: { /* an unterminated or long string */
        static const char* const open[] = {"\x1bP", "\x1b]", "\x1b_", "\x1b^", "\x1bX"};
        puts_(open[below(5)]);
        uint32_t n = below(3000);
        for (uint32_t i = 0; i < n; ++i) {
            char c = (char)(0x20 + below(0x60));
            put(&c, 1);
        }
        if (below(2))
            puts_(below(2) ? "\x1b\\" : "\x07");
        break;
    }
    case 9: { /* a huge count to an editing or moving sequence */
        static const char finals[] = "@ABCDEFGHIJKLMPSTXZ^`abcdeg";
        putf("\x1b[%ld", count(), 0);
        if (below(2))
            putf(";%ld", count(), 0);
        char f = finals[below(sizeof finals - 1)];
        put(&f, 1);
        break;
    }
    case 10: puts_(issue_inputs[below(sizeof issue_inputs / sizeof issue_inputs[0])]); break;
    case 11: { /* modes */
        static const char* const modes[] = {"\x1b[?6h",
                                            "\x1b[?6l",
                                            "\x1b[?7l",
                                            "\x1b[?7h",
                                            "\x1b[4h",
                                            "\x1b[4l",
                                            "\x1b[?1049h",
                                            "\x1b[?1049l",
                                            "\x1b[?47h",
                                            "\x1b[?1047l",
                                            "\x1b[?3h",
                                            "\x1b[?3l",
                                            "\x1b[?5h",
                                            "\x1b[20h",
                                            "\x1b[?69l",
                                            "\x1b[!p",
                                            "\x1b"
                                            "c",
                                            "\x1b[?2004h",
                                            "\x1b[?1h",
                                            "\x1b[?25l",
                                            "\x1b[?1000h",
                                            "\x1b[?2026h",
                                            "\x1b[?2026l",
                                            "\x1b[3g",
                                            "\x1b[0g",
                                            "\x1bH",
                                            "\x1b"
                                            "7",
                                            "\x1b"
                                            "8",
                                            "\x1b[s",
                                            "\x1b[u"};
        puts_(modes[below(sizeof modes / sizeof modes[0])]);
        break;
    }
    case 12: { /* character sets */
        static const char* const sets[] = {"\x1b(0", "\x1b(B", "\x1b)0", "\x0e",  "\x0f",
                                           "\x1b*A", "\x1b+0", "\x1bn",  "\x1bo", "\x1bN",
                                           "\x1bO",  "\x1b%G", "\x1b%@"};
        puts_(sets[below(sizeof sets / sizeof sets[0])]);
        break;
    }
    case 13: putf("\x1b[%ld;%ldH", count(), count()); break;
    case 14: { /* queries the screen may answer */
        static const char* const asks[] = {"\x1b[c",  "\x1b[>c",  "\x1b[6n",  "\x1b[?6n",
                                           "\x1b[5n", "\x1b[18t", "\x1b[14t", "\x1b[?u"};
        puts_(asks[below(sizeof asks / sizeof asks[0])]);
        break;
    }
    case 15: putf("\x1b[8;%ld;%ldt", count(), count()); break;
    case 16: { /* CAN and SUB inside sequences, escapes inside strings */
        static const char* const cut[] = {"\x1b[12\x18m",
                                          "\x1b[3\x1a"
                                          "A",
                                          "\x1b]0;a\x1b[1mb\x07",
                                          "\x1bP\x1b[31m\x1b\\",
                                          "\x1b[?\x1b[2J",
                                          "\x1b\x1b\x1b["};
        puts_(cut[below(sizeof cut / sizeof cut[0])]);
        break;
    }
    case 17: { /* lines that scroll */
        uint32_t n = 1 + below(40);
        for (uint32_t i = 0; i < n; ++i)
            putf("line %ld of %ld\r\n", (long)i, (long)n);
        break;
    }
    case 18: { /* SGR with colon arguments and odd colours */
        static const char* const sgr[] = {"\x1b[38:2:1:2:3m",       "\x1b[38;5;999999m",
                                          "\x1b[48;2;300;300;300m", "\x1b[4:3m",
                                          "\x1b[58:5:1m",           "\x1b[1;2;3;4;5;7;8;9;21;53m"};
        puts_(sgr[below(sizeof sgr / sizeof sgr[0])]);
        break;
    }
    case 19: puts_(texts[below(sizeof texts / sizeof texts[0])]); break;
    case 20: { /* a long line of wide characters and marks that wraps */
        uint32_t n = below(500);
        for (uint32_t i = 0; i < n; ++i)
            puts_(below(3) ? "\xe4\xb8\xad" : (below(2) ? "a\xcc\x81" : "\xf0\x9f\x91\x8d"));
        break;
    }
    default: { /* the cursor driven off every edge */
        static const char* const moves[] = {"\r\n",
                                            "\x1bM",
                                            "\x1b"
                                            "D",
                                            "\x1b"
                                            "E",
                                            "\b\b\b",
                                            "\x1b[9999C",
                                            "\x1b[9999B",
                                            "\x0b\x0c"};
        puts_(moves[below(sizeof moves / sizeof moves[0])]);
        break;
    }
    }
}

/* Without O_NONBLOCK: on a terminal it would reach standard output too. */
static void drop_input(void) {
    char sink[4096];
    struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
    while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN))
        if (read(STDIN_FILENO, sink, sizeof sink) <= 0)
            return;
}

static int run_random(uint64_t seed) {
    state = seed ? seed : 88172645463325252ULL;
    for (;;) {
        used = 0;
        uint32_t items = 1 + below(64);
        for (uint32_t i = 0; i < items && used < sizeof out - 8192; ++i)
            random_item();
        if (!write_all(out, used))
            return 0;
        drop_input();
    }
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static int run_steps(int count_, char** hex) {
    char marker[64];
    for (int step = 0; step < count_; ++step) {
        if (step > 0) { /* a line typed into the terminal starts the next step */
            char c = 0;
            ssize_t r;
            while ((r = read(STDIN_FILENO, &c, 1)) > 0 && c != '\n') {
            }
            if (r <= 0)
                return 0;
        }
        used = 0;
        for (const char* h = hex[step]; h[0] && h[1]; h += 2) {
            int hi = hex_value(h[0]), lo = hex_value(h[1]);
            if (hi < 0 || lo < 0)
                return 2;
            char c = (char)(hi * 16 + lo);
            put(&c, 1);
        }
        int n = snprintf(marker, sizeof marker, "\x1b]0;hostile-step-%d\x07", step + 1);
        put(marker, (size_t)n);
        if (!write_all(out, used))
            return 0;
    }
    for (;;) {
        char sink[256];
        ssize_t r = read(STDIN_FILENO, sink, sizeof sink);
        if (r == 0 || (r < 0 && errno != EINTR))
            return 0;
    }
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "random") == 0)
        return run_random(strtoull(argv[2], NULL, 10));
    if (argc >= 3 && strcmp(argv[1], "steps") == 0)
        return run_steps(argc - 2, argv + 2);
    fprintf(stderr, "usage: hostile_writer random SEED | steps HEX...\n");
    return 2;
}
