// Memory and string helpers that never return failure, and the error printer.
#include "xmem.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exit_status.h"

namespace {

// Does not return: it names the failing helper on stderr and ends the process, so the callers
// below use their pointer without a second check.
[[noreturn]] void out_of_memory(const char *who) {
    fprintf(stderr, "%s: Out of memory\n", who);
    end_process(EX_ERROR);
}

}  // namespace

void *xmalloc(size_t size) {
    void *p = malloc(size);
    // malloc(0) may return null without memory having run out, so a null for size 0 is retried
    // with one byte and callers still get a pointer to pass to xfree.
    if (p == nullptr && size == 0) p = malloc(1);
    if (p == nullptr) out_of_memory("xmalloc");
    return p;
}

void *xcalloc(size_t count, size_t size) {
    void *p = calloc(count, size);
    // As in xmalloc, a null for a zero-sized request is not yet a failure; a zero count or a zero
    // size both count as empty.
    if (p == nullptr && (count == 0 || size == 0)) p = calloc(1, 1);
    if (p == nullptr) out_of_memory("xcalloc");
    return p;
}

void *xrealloc(void *block, size_t size) {
    void *p = realloc(block, size);
    if (p == nullptr && size == 0) p = realloc(block, 1);
    if (p == nullptr) out_of_memory("xrealloc");
    return p;
}

void xfree(void *block) { free(block); }

char *xstrdup(const char *s) {
    size_t n = strlen(s) + 1;
    char *p = static_cast<char *>(xmalloc(n));
    memcpy(p, s, n);
    return p;
}

size_t strlcpy(char *dst, const char *src, size_t size) {
    size_t len = strlen(src);
    if (size > 0) {
        // One byte is kept for the NUL: with size 4 and src "abcdef", n is 3, dst becomes "abc"
        // and 6 is returned.
        size_t n = len < size - 1 ? len : size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return len;
}

size_t strlcat(char *dst, const char *src, size_t size) {
    size_t dlen = strnlen(dst, size);
    // No NUL within size bytes leaves nowhere to append: dst stays untouched, and the result is at
    // least size, which signals truncation.
    if (dlen == size) return size + strlen(src);
    return dlen + strlcpy(dst + dlen, src, size - dlen);
}

size_t xstrlcpy(char *dst, const char *src, size_t size) {
    size_t len = strlcpy(dst, src, size);
    // Equality already means a cut, because the NUL takes a byte: "abc" fits size 4 but not size
    // 3.
    if (len >= size) {
        fprintf(stderr, "%s: String too long\n", "xstrlcpy");
        end_process(EX_ERROR);
    }
    return len;
}

void print_error(const char * /*file*/, unsigned /*line*/, const char *fmt, ...) {
    char message[256];
    va_list ap;
    va_start(ap, fmt);
    int needed = vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    // vsnprintf returns the uncut length, so 256 or more means text was lost; "..." and its NUL
    // then overwrite indexes 252 to 255.
    if (needed >= static_cast<int>(sizeof message)) strcpy(message + sizeof message - 4, "...");
    for (char *c = message; *c != '\0'; ++c)
        if (!isprint(static_cast<unsigned char>(*c))) *c = '_';
    fprintf(stderr, "%s: %s\n", PROGNAME, message);
}
