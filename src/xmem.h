// Memory and string helpers that never return failure, and the error printer.
//
// Every allocation failure writes "vexosift: Out of memory" style text naming the
// helper and ends the process with status 3 (an abnormal end). print_error is the
// reporter of storage and tokenizer errors: the program name, a colon, and the
// message cut to 255 bytes with unprintable characters shown as "_".
#pragma once

#include <cstddef>

// The program name printed by print_error and other messages.
inline constexpr const char *PROGNAME = "vexosift";

void *xmalloc(size_t size);
void *xcalloc(size_t count, size_t size);
void *xrealloc(void *block, size_t size);
void xfree(void *block);
char *xstrdup(const char *s);

// Bounded copy and append: at most size-1 bytes, always NUL-terminated; return the
// length of the string they tried to create (a result >= size means truncation).
size_t strlcpy(char *dst, const char *src, size_t size);
size_t strlcat(char *dst, const char *src, size_t size);
// Bounded copy that treats truncation as an internal error ("String too long").
size_t xstrlcpy(char *dst, const char *src, size_t size);

// The error printer. The source name and line number are accepted for the
// caller's convenience but not printed.
void print_error(const char *file, unsigned line, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
