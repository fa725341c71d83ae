// Line buffer and bounded line reading.
#include "buff.h"

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "exit_status.h"
#include "wordhash.h"
#include "xmem.h"

namespace {

// Appends lines and words to a byte window and tracks which arrays this module allocated itself.
// The line fillers work out the free room, then hand the bytes to the bounded reader, which ends
// the process on a read error or when there is no room. Adding a word may move the window to a
// heap array recorded in a process-wide set, and release consults that set, so a caller's own
// array is never freed here.
constexpr const char *INVALID_SIZE = "Invalid buffer size, exiting.\n";
// Read errors are reported under this name whatever the stream is.
constexpr const char *READ_ERROR_PREFIX = "stdin";

// Arrays made by buff_add_word: only these may be reallocated or freed here.
std::unordered_set<unsigned char *> &enlarged_arrays() {
    static std::unordered_set<unsigned char *> arrays;
    return arrays;
}

// Gives 0 rather than a wrapped huge value if the used count exceeds the capacity.
uint32_t free_space(const buff_t *buff) { return buff->size > buff->t.leng ? buff->size - buff->t.leng : 0; }

int fill(buff_t *buff, FILE *fp, uint32_t room) {
    // Set before reading, so at end of file `read` equals the used count and the last line is
    // empty.
    buff->read = buff->t.leng;
    int size = room > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(room);
    int n = read_line_bounded(buff->t.text + buff->t.leng, size, fp, true);
    if (n >= 0) buff->t.leng += static_cast<uint32_t>(n);
    return n;
}

}  // namespace

void buff_init(buff_t *buff, unsigned char *bytes, uint32_t used, uint32_t size) {
    buff->t.text = bytes;
    buff->t.leng = used;
    buff->read = 0;
    buff->size = size;
}

int read_line_bounded(unsigned char *buf, int size, FILE *fp, bool no_nul) {
    // Without no_nul one byte is held back for the NUL: size 80 reads at most 79 bytes.
    int limit = no_nul ? size : size - 1;
    if (limit <= 0) {
        fputs(INVALID_SIZE, stderr);
        end_process(EX_ERROR);
    }
    if (feof(fp)) return -1;

    int n = 0;
    int read_errno = 0;
    flockfile(fp);
    while (n < limit) {
        int c = getc_unlocked(fp);
        if (c == EOF) {
            if (!ferror_unlocked(fp)) break;
            read_errno = errno;
            if (read_errno == EINTR) {  // a signal, not a failure of the stream
                // The error flag is sticky; left set, it would make the check after the loop end
                // the process.
                clearerr_unlocked(fp);
                continue;
            }
            break;
        }
        buf[n++] = static_cast<unsigned char>(c);
        if (c == '\n') break;
    }
    bool failed = ferror_unlocked(fp) != 0;
    funlockfile(fp);

    if (failed) {
        // read_errno is still 0 if the flag was set before this call, hence EIO.
        fprintf(stderr, "%s: %s\n", READ_ERROR_PREFIX, strerror(read_errno != 0 ? read_errno : EIO));
        end_process(EX_ERROR);
    }
    if (n < size) buf[n] = '\0';
    if (n == 0 && feof(fp)) return -1;
    return n;
}

int buff_fill_line(buff_t *buff, FILE *fp) { return fill(buff, fp, free_space(buff)); }

int buff_fill_line_max(buff_t *buff, FILE *fp, uint32_t limit) {
    uint32_t room = free_space(buff);
    return fill(buff, fp, limit < room ? limit : room);
}

void buff_add_word(buff_t *buff, const wordtext_t *word) {
    uint32_t used = buff->t.leng;
    // With 10 bytes used and a 5-byte word, size 15 still fits, without a NUL; size 12 grows to
    // 16.
    if (static_cast<uint64_t>(used) + word->leng > buff->size) {
        uint32_t size = used + word->leng + 1;
        auto &arrays = enlarged_arrays();
        unsigned char *bytes;
        // The old pointer leaves the set first, because xrealloc may move the array.
        if (arrays.erase(buff->t.text) != 0) {
            bytes = static_cast<unsigned char *>(xrealloc(buff->t.text, size));
        } else {
            bytes = static_cast<unsigned char *>(xmalloc(size));
            if (used > 0) memcpy(bytes, buff->t.text, used);
        }
        arrays.insert(bytes);
        buff->t.text = bytes;
        buff->size = size;
    }
    buff->read = used;
    if (word->leng > 0) memcpy(buff->t.text + used, word->text, word->leng);
    buff->t.leng = used + word->leng;
    if (buff->t.leng < buff->size) buff->t.text[buff->t.leng] = '\0';
}

void buff_release(buff_t *buff) {
    if (enlarged_arrays().erase(buff->t.text) != 0) xfree(buff->t.text);
    buff_init(buff, nullptr, 0, 0);
}

void buff_puts(const buff_t *buff, int width, FILE *fp) {
    wordtext_t line{buff->t.leng - buff->read, buff->t.text + buff->read};
    wordtext_print(&line, width, fp);
}
