// The message reader (minimal version: standard input as one message).
#include "vexoreader.h"

#include "buff.h"

FILE *fpin = stdin;

namespace {
bool pending = false;
int plain_reader(buff_t *buff) { return buff_fill_line(buff, fpin); }
}  // namespace

bool (*next_message)() = reader_next_message;
int (*line_reader)(buff_t *) = plain_reader;

void reader_init(int, char **) {
    next_message = reader_next_message;
    line_reader = plain_reader;
    pending = true;
}

bool reader_next_message() {
    bool more = pending;
    pending = false;
    return more;
}

void reader_done() {}
const char *reader_current_name() { return nullptr; }
void open_input_option(const char *) {}
bool open_mailstore(const char *) { return false; }
