// The message reader: message sources, mailbox separators and line readers.
#include "vexoreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "buff.h"
#include "debug.h"
#include "exit_status.h"
#include "platform/dirstream.h"
#include "vexoconfig.h"

FILE *fpin = stdin;

namespace {

constexpr const char *SOURCE_NAME = "vexoreader.cpp";

constexpr const char *MSG_CANT_READ = "Can't read '%s'\n";
constexpr const char *MSG_CANT_IDENTIFY = "Can't identify type of mailstore '%s'\n";
constexpr const char *MSG_CANT_OPEN = "Can't open file '%s': %s\n";
constexpr const char *MSG_CANT_OPEN_DIR = "cannot open directory '%s': %s";  // no newline, as it always was
constexpr const char *MSG_CANT_OPEN_ENTRY = "Warning: can't open file '%s': %s\n";
constexpr const char *MSG_BULK_MODE = "Unknown bulk_mode = %d\n";

constexpr size_t NAME_SIZE = 1025;  // names read with -b and paths of files inside directories
constexpr size_t PATH_SIZE = 1024;  // the directory being read
constexpr uint32_t LOOKAHEAD = 12;  // the longest separator

constexpr const char *RMAIL_SEPARATOR = "#! rmail";
constexpr uint32_t RMAIL_SEPARATOR_LEN = 8;
constexpr const char *SMTP_SEPARATOR = "MAIL FROM:";
constexpr uint32_t SMTP_SEPARATOR_LEN = 10;

enum class reader_kind { plain, mbox, rmail, smtp };

struct separator_row {
    const char *text;
    uint32_t leng;
    reader_kind kind;
};

// Matched on the first byte of a file, in this order.
constexpr separator_row separator_table[] = {
    {"From ", 5, reader_kind::mbox},
    {"\".MSG_COUNT\"", 12, reader_kind::mbox},
    {RMAIL_SEPARATOR, RMAIL_SEPARATOR_LEN, reader_kind::rmail},
    {SMTP_SEPARATOR, SMTP_SEPARATOR_LEN, reader_kind::smtp},
};

// The separator of the last file whose first byte matched a row (process-wide).
const separator_row *separator = nullptr;

// How far the readers are in one input stream.
struct stream_state {
    bool first_separator = true;  // the next separator line belongs to the first message
    bool separator_found = false; // the last line read ended a message
    bool prev_empty = false;      // the last line read was exactly "\n"
    bool at_line_start = true;    // the next byte of the stream begins a line
    // Bytes taken from the stream but not yet delivered: a separator line held
    // back for the next message, or the start of a line read ahead into a small
    // buffer. They are delivered, as much as fits, before the stream is read.
    std::string held;
    size_t held_pos = 0;
    uint64_t rmail_remaining = 0;  // bytes of an rmail message still to read unchecked
    bool smtp_expecting = true;    // an SMTP envelope may begin with the next line

    bool has_held() const { return held_pos < held.size(); }
};

stream_state stdin_state;  // standard input is one stream for the whole process
stream_state file_state;   // the named file being read, fresh for each file

struct file_closer {
    void operator()(FILE *fp) const { fclose(fp); }
};
std::unique_ptr<FILE, file_closer> input_file;  // the stream the reader opened, if any

enum class store_kind { maildir, numbered };
constexpr const char *maildir_subdirs[] = {"/new", "/cur"};
constexpr int MAILDIR_SUBDIRS = 2;

// Per-run reader state, set up by reader_init.
bool (*next_input)() = nullptr;
bool (*next_in_input)() = nullptr;
void (*end_of_input)() = nullptr;
bool message_pending = false;
bool first_input = false;
bool input_option_directory = false;  // -I named a directory: it is the whole input
int name_count = 0;
char **names = nullptr;
int name_index = 0;
std::string current_name;
bool has_current_name = false;

// The directory being read.
std::string dir_path;
store_kind dir_kind = store_kind::numbered;
int subdir_cursor = 0;     // next maildir subdirectory to open
const char *subdir = "";   // the one being read
bool numbered_done = false;
dir_stream_ptr open_directory;

stream_state &state() { return fpin == stdin ? stdin_state : file_state; }

void set_current_name(const std::string &name) {
    current_name = name;
    has_current_name = true;
}

void clear_current_name() {
    current_name.clear();
    has_current_name = false;
}

// Closes the input stream unless it is standard input; it becomes standard input.
void close_input() {
    if (fpin == input_file.get()) {
        input_file.reset();
    } else if (fpin != nullptr && fpin != stdin) {
        fclose(fpin);
    }
    fpin = stdin;
}

void adopt_input(FILE *fp) {
    input_file.reset(fp);
    fpin = fp;
    file_state = stream_state{};
}

void no_end_of_input() {}
void close_open_directory() { open_directory.reset(); }

uint32_t free_space(const buff_t *buff) { return buff->size > buff->t.leng ? buff->size - buff->t.leng : 0; }

void terminate_text(buff_t *buff) {
    if (buff->t.leng < buff->size) buff->t.text[buff->t.leng] = '\0';
}

// Delivers held bytes, as many as fit.
int deliver_held(buff_t *buff, stream_state &st) {
    uint32_t room = free_space(buff);
    if (room == 0) return buff_fill_line(buff, fpin);  // ends the run: no room
    size_t left = st.held.size() - st.held_pos;
    uint32_t n = left < room ? static_cast<uint32_t>(left) : room;
    buff->read = buff->t.leng;
    memcpy(buff->t.text + buff->t.leng, st.held.data() + st.held_pos, n);
    buff->t.leng += n;
    st.held_pos += n;
    if (!st.has_held()) {
        st.held.clear();
        st.held_pos = 0;
    }
    terminate_text(buff);
    return static_cast<int>(n);
}

// Keeps the stream's line bookkeeping after a piece of n > 0 bytes was read.
void note_piece(stream_state &st, const unsigned char *piece, int n, bool line_start) {
    st.prev_empty = line_start && n == 1 && piece[0] == '\n';
    st.at_line_start = piece[n - 1] == '\n';
}

// Reads the rest of the current line from the stream (it ends at a newline or
// the end of the stream) onto the end of out.
void read_rest_of_line(std::string &out, stream_state &st) {
    unsigned char chunk[256];
    while (!st.at_line_start) {
        int n = read_line_bounded(chunk, sizeof chunk, fpin, true);
        if (n <= 0) break;
        out.append(reinterpret_cast<const char *>(chunk), static_cast<size_t>(n));
        st.at_line_start = chunk[n - 1] == '\n';
    }
}

uint64_t parse_rmail_count(const unsigned char *line, size_t n) {
    size_t i = RMAIL_SEPARATOR_LEN;
    while (i < n && isspace(line[i])) ++i;
    uint64_t count = 0;
    for (; i < n && isdigit(line[i]); ++i) {
        count = count * 10 + static_cast<uint64_t>(line[i] - '0');
        if (count > UINT32_MAX) count = UINT32_MAX;  // nothing longer can be read anyway
    }
    return count;
}

bool begins_with(const unsigned char *line, int n, const char *text, uint32_t leng) {
    return static_cast<uint32_t>(n) >= leng && memcmp(line, text, leng) == 0;
}

// The line readers with separator checks (mbox, rmail batch, SMTP batch).
//
// Lines arrive in pieces when they do not fit the buffer; only a piece that
// begins a line is checked. When a line begins with less room left than the
// longest separator, its start is read into a small look-ahead first, so the
// check sees as much of it as it needs; the look-ahead is then delivered like a
// held line.
int checking_reader(buff_t *buff, reader_kind kind) {
    stream_state &st = state();
    if (st.has_held()) return deliver_held(buff, st);

    if (kind == reader_kind::rmail && st.rmail_remaining > 0) {
        // The bytes that an rmail count covers are read without checks.
        uint32_t limit = static_cast<uint32_t>(st.rmail_remaining);
        bool line_start = st.at_line_start;
        int n = buff_fill_line_max(buff, fpin, limit);
        if (n < 0) {
            st.rmail_remaining = 0;
            st.separator_found = false;
            st.prev_empty = false;
            return -1;
        }
        st.rmail_remaining -= static_cast<uint64_t>(n);
        note_piece(st, buff->t.text + buff->read, n, line_start);
        terminate_text(buff);
        return n;
    }

    const bool line_start = st.at_line_start;
    unsigned char ahead[LOOKAHEAD];
    const uint32_t room = free_space(buff);
    const bool use_ahead = line_start && room > 0 && room < LOOKAHEAD;
    int n;
    const unsigned char *line;
    if (use_ahead) {
        n = read_line_bounded(ahead, static_cast<int>(LOOKAHEAD), fpin, true);
        line = ahead;
    } else {
        n = buff_fill_line(buff, fpin);
        line = buff->t.text + buff->read;
    }
    st.separator_found = false;
    if (n < 0) {
        st.prev_empty = false;
        return -1;
    }
    const bool after_empty = st.prev_empty;
    note_piece(st, line, n, line_start);

    bool separator_line = false;
    if (line_start) {
        switch (kind) {
            case reader_kind::mbox:
                separator_line = (st.first_separator || after_empty) && separator != nullptr &&
                                 begins_with(line, n, separator->text, separator->leng);
                break;
            case reader_kind::rmail:
                separator_line = begins_with(line, n, RMAIL_SEPARATOR, RMAIL_SEPARATOR_LEN);
                break;
            case reader_kind::smtp:
                if (st.smtp_expecting && begins_with(line, n, SMTP_SEPARATOR, SMTP_SEPARATOR_LEN)) {
                    st.smtp_expecting = false;
                    separator_line = true;
                } else if ((n == 2 || n == 3) && line[0] == '.' && (line[1] == '\r' || line[1] == '\n')) {
                    st.smtp_expecting = true;  // the end of a data block
                }
                break;
            case reader_kind::plain:
                break;
        }
    }

    std::string rest;  // of an rmail separator line that arrived in a piece
    if (separator_line && kind == reader_kind::rmail) {
        read_rest_of_line(rest, st);
        std::string whole(reinterpret_cast<const char *>(line), static_cast<size_t>(n));
        whole += rest;
        st.rmail_remaining =
            parse_rmail_count(reinterpret_cast<const unsigned char *>(whole.data()), whole.size());
    }

    if (separator_line && !st.first_separator) {
        // The line begins the next message: hold it back and end this one.
        st.held.assign(reinterpret_cast<const char *>(line), static_cast<size_t>(n));
        st.held += rest;
        st.held_pos = 0;
        if (!use_ahead) buff->t.leng = buff->read;
        terminate_text(buff);
        st.separator_found = true;
        return -1;
    }
    if (separator_line) st.first_separator = false;

    if (use_ahead || !rest.empty()) {
        // Whatever is not in the buffer yet goes out before the next read.
        std::string pending;
        if (use_ahead) pending.assign(reinterpret_cast<const char *>(ahead), static_cast<size_t>(n));
        pending += rest;
        st.held = std::move(pending);
        st.held_pos = 0;
        if (use_ahead) return deliver_held(buff, st);
    }
    terminate_text(buff);
    return n;
}

int plain_reader(buff_t *buff) {
    stream_state &st = state();
    if (st.has_held()) return deliver_held(buff, st);
    bool line_start = st.at_line_start;
    int n = buff_fill_line(buff, fpin);
    if (n < 0) {
        st.prev_empty = false;
        return -1;
    }
    note_piece(st, buff->t.text + buff->read, n, line_start);
    terminate_text(buff);
    return n;
}

int mbox_reader(buff_t *buff) { return checking_reader(buff, reader_kind::mbox); }
int rmail_reader(buff_t *buff) { return checking_reader(buff, reader_kind::rmail); }
int smtp_reader(buff_t *buff) { return checking_reader(buff, reader_kind::smtp); }

// Chooses the line reader for the input stream from its next byte (a held line
// counts as the stream's next bytes), which stays unread.
void choose_line_reader() {
    stream_state &st = state();
    int c;
    if (st.has_held()) {
        c = static_cast<unsigned char>(st.held[st.held_pos]);
    } else {
        c = getc(fpin);
        if (c != EOF) ungetc(c, fpin);
    }
    reader_kind kind = reader_kind::mbox;
    for (const separator_row &row : separator_table) {
        if (c == static_cast<unsigned char>(row.text[0])) {
            separator = &row;
            kind = row.kind;
            break;
        }
    }
    if (kind == reader_kind::mbox && !mbox_mode) kind = reader_kind::plain;
    switch (kind) {
        case reader_kind::plain: line_reader = plain_reader; break;
        case reader_kind::mbox: line_reader = mbox_reader; break;
        case reader_kind::rmail: line_reader = rmail_reader; break;
        case reader_kind::smtp: line_reader = smtp_reader; break;
    }
}

// --- next_in_input rules -------------------------------------------------------

bool single_message_rule() {
    bool more = message_pending;
    message_pending = false;
    return more;
}

bool mbox_rule() {
    bool more = message_pending || state().separator_found;
    message_pending = false;
    return more;
}

// Opens a file of a directory as the input stream. False (with the warning)
// when it cannot be opened, and false without one when it is not a regular file.
// It is opened without waiting, so that a named pipe in the directory cannot
// stop the run.
bool open_directory_entry(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, MSG_CANT_OPEN_ENTRY, path.c_str(), strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *fp = fdopen(fd, "r");
    if (fp == nullptr) {
        fprintf(stderr, MSG_CANT_OPEN_ENTRY, path.c_str(), strerror(errno));
        close(fd);
        return false;
    }
    adopt_input(fp);
    return true;
}

bool directory_rule() {
    for (;;) {
        if (!open_directory) {
            std::string path = dir_path;
            if (dir_kind == store_kind::maildir) {
                if (subdir_cursor >= MAILDIR_SUBDIRS) return false;
                subdir = maildir_subdirs[subdir_cursor++];
                path += subdir;
            } else {
                if (numbered_done) return false;
                numbered_done = true;
                subdir = "";
            }
            open_directory.reset(open_dir(path.c_str()));
            if (!open_directory) {
                fprintf(stderr, MSG_CANT_OPEN_DIR, path.c_str(), strerror(errno));
                continue;  // taken as empty
            }
        }

        while (dir_entry *entry = read_dir(open_directory.get())) {
            const char *name = entry->d_name;
            bool acceptable = dir_kind == store_kind::maildir ? name[0] != '.'
                                                              : isdigit(static_cast<unsigned char>(name[0])) != 0;
            if (!acceptable) continue;
            std::string path = dir_path + subdir + "/" + name;
            if (path.size() > NAME_SIZE - 1) path.resize(NAME_SIZE - 1);
            set_current_name(path);
            close_input();
            if (!open_directory_entry(path)) continue;
            if (trace_at_least('b', 1))
                fprintf(dbgout, "%s:%d - reading %s (%p)\n", SOURCE_NAME, 404, path.c_str(),
                        static_cast<void *>(fpin));
            return true;
        }
        open_directory.reset();
    }
}

// --- next_input steps ----------------------------------------------------------

bool single_next_input() {
    if (!first_input) return false;
    first_input = false;
    choose_line_reader();
    next_in_input = mbox_mode ? mbox_rule : single_message_rule;
    return true;
}

bool no_next_input() { return false; }

bool argument_next_input() {
    if (name_index >= name_count) return false;
    return open_mailstore(names[name_index++]);
}

bool stdin_names_next_input() {
    unsigned char buf[NAME_SIZE];
    int n = read_line(buf, static_cast<int>(NAME_SIZE), stdin);
    if (n <= 0) return false;
    if (buf[n - 1] == '\n') {
        buf[--n] = '\0';
    } else if (!feof(stdin)) {
        // A name longer than the buffer: what did not fit is no name of its own.
        int c;
        while ((c = getc(stdin)) != EOF && c != '\n') {
        }
    }
    std::string name(reinterpret_cast<const char *>(buf));  // up to a NUL byte, as a C name
    return open_mailstore(name.c_str());
}

}  // namespace

bool (*next_message)() = reader_next_message;
int (*line_reader)(buff_t *) = plain_reader;

void reader_init(int argc, char **argv) {
    next_message = reader_next_message;
    if (!input_option_directory) {
        end_of_input = no_end_of_input;
        next_in_input = nullptr;
        clear_current_name();
    }
    message_pending = true;
    first_input = true;
    switch (bulk_mode) {
        case 0:
            if (run_mode & RM_REGISTER_MASK) mbox_mode = true;
            next_input = input_option_directory ? no_next_input : single_next_input;
            break;
        case 1:
            names = argv;
            name_count = argc;
            name_index = 0;
            next_input = argument_next_input;
            break;
        case 2:
            next_input = stdin_names_next_input;
            break;
        default:
            fprintf(stderr, MSG_BULK_MODE, bulk_mode);
            end_process(EX_ERROR);
    }
}

bool reader_next_message() {
    for (;;) {
        if (next_in_input != nullptr) {
            if (next_in_input()) return true;
            next_in_input = nullptr;
        }
        if (next_input == nullptr || !next_input()) return false;
    }
}

void reader_done() {
    close_input();
    if (end_of_input != nullptr) end_of_input();
    end_of_input = no_end_of_input;
    open_directory.reset();
    next_in_input = nullptr;
    input_option_directory = false;
    clear_current_name();
}

const char *reader_current_name() { return has_current_name ? current_name.c_str() : nullptr; }

void open_input_option(const char *path) {
    close_input();
    input_option_directory = false;
    path_kind kind = examine_path(path);
    if (kind == path_kind::directory) {
        open_mailstore(path);
        input_option_directory = true;
        return;
    }
    FILE *fp = kind == path_kind::file ? fopen(path, "r") : nullptr;
    if (fp == nullptr) {
        fprintf(stderr, MSG_CANT_READ, path);
        end_process(EX_ERROR);
    }
    adopt_input(fp);
}

bool open_mailstore(const char *name) {
    set_current_name(name);
    close_input();
    file_state = stream_state{};

    switch (examine_path(name)) {
        case path_kind::unknown:
            fprintf(stderr, MSG_CANT_IDENTIFY, name);
            return false;

        case path_kind::file: {
            if (trace_at_least('b', 1))
                fprintf(dbgout, "%s:%d - assuming %s is a %s\n", SOURCE_NAME, 238, name, mbox_mode ? "mbox" : "mail");
            FILE *fp = fopen(name, "r");
            if (fp == nullptr) {
                fprintf(stderr, MSG_CANT_OPEN, name, strerror(errno));
                return false;
            }
            adopt_input(fp);
            message_pending = true;
            choose_line_reader();
            next_in_input = mbox_mode ? mbox_rule : single_message_rule;
            return true;
        }

        case path_kind::directory: {
            std::string base(name);
            bool maildir = is_directory((base + maildir_subdirs[0]).c_str()) &&
                           is_directory((base + maildir_subdirs[1]).c_str());
            if (base.size() > PATH_SIZE - 1) base.resize(PATH_SIZE - 1);
            if (base.size() > 1 && base.back() == '/') base.pop_back();
            dir_path = base;
            dir_kind = maildir ? store_kind::maildir : store_kind::numbered;
            subdir_cursor = 0;
            subdir = "";
            numbered_done = false;
            open_directory.reset();
            end_of_input = close_open_directory;
            line_reader = plain_reader;
            next_in_input = directory_rule;
            return true;
        }
    }
    return false;
}
