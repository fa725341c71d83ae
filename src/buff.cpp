// Line buffer and bounded line reading (minimal version).
#include "buff.h"

#include <cstring>

void buff_init(buff_t *buff, unsigned char *bytes, uint32_t used, uint32_t size) {
    buff->t.text = bytes;
    buff->t.leng = used;
    buff->read = 0;
    buff->size = size;
}

int read_line_bounded(unsigned char *buf, int size, FILE *fp, bool no_nul) {
    int limit = no_nul ? size : size - 1;
    int n = 0;
    int c = EOF;
    while (n < limit && (c = getc(fp)) != EOF) {
        buf[n++] = static_cast<unsigned char>(c);
        if (c == '\n') break;
    }
    if (n < size) buf[n] = '\0';
    return (n == 0 && c == EOF) ? -1 : n;
}

int buff_fill_line(buff_t *buff, FILE *fp) {
    buff->read = buff->t.leng;
    int n = read_line_bounded(buff->t.text + buff->t.leng, static_cast<int>(buff->size - buff->t.leng), fp, true);
    if (n >= 0) buff->t.leng += n;
    return n;
}

int buff_fill_line_max(buff_t *buff, FILE *fp, uint32_t limit) {
    (void)limit;
    return buff_fill_line(buff, fp);
}

void buff_add_word(buff_t *buff, const wordtext_t *word) {
    buff->read = buff->t.leng;
    memcpy(buff->t.text + buff->t.leng, word->text, word->leng);
    buff->t.leng += word->leng;
}

void buff_puts(const buff_t *buff, int width, FILE *fp) {
    (void)width;
    fwrite(buff->t.text + buff->read, 1, buff->t.leng - buff->read, fp);
}
