// The message reader on a mailbox: where each message of an mbox, an rmail
// batch or an SMTP batch begins and ends, read line by line into windows of a
// size the input chooses (small windows make lines arrive in pieces and the
// separator check read ahead).
//
// Input: one byte of settings, then the file.
//   bits 0-2: the room of the window (an index into a list of sizes)
//   bit 3:    mailbox mode off (it is on otherwise)
//   bit 4:    the file is named twice with -B instead of opened with -I
//   bit 5:    a registration run (reader_init turns mailbox mode on)
//   bits 6-7: the bytes already in the window before each line (0, 1, 7, 64)
//
// Oracle: in mailbox mode every byte of a file comes out exactly once and in
// order, whatever the separators; without it each file gives one message, the
// start of the file. Each read appends at most the room it was given behind
// what was there, and touches nothing of the window before it.
#include <cstdint>
#include <string>
#include <vector>

#include "buff.h"
#include "fuzz_support.h"

namespace {

using namespace fuzzsupport;

constexpr uint32_t ROOMS[] = {1, 2, 3, 11, 12, 13, 80, 8192};
constexpr uint32_t USED[] = {0, 1, 7, 64};

// Every byte delivered, message after message, checking each read.
std::string read_all(uint32_t used, uint32_t room, long *messages) {
    std::string out;
    // Exactly the window's size, so that a byte written past it is an error.
    std::vector<unsigned char> array(used + room);
    for (uint32_t i = 0; i < used; ++i) array[i] = static_cast<unsigned char>('a' + i % 26);
    while (next_message()) {
        ++*messages;
        for (;;) {
            buff_t b;
            buff_init(&b, array.data(), used, used + room);
            int n = line_reader(&b);
            for (uint32_t i = 0; i < used; ++i) FUZZ_CHECK(array[i] == 'a' + i % 26);
            if (n < 0) {
                FUZZ_CHECK(n == -1);
                FUZZ_CHECK(b.t.leng == used);
                break;
            }
            FUZZ_CHECK(n > 0);
            FUZZ_CHECK(static_cast<uint32_t>(n) <= room);
            FUZZ_CHECK(b.read == used);
            FUZZ_CHECK(b.t.leng == used + static_cast<uint32_t>(n));
            out.append(reinterpret_cast<const char *>(array.data() + used), static_cast<size_t>(n));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    input_bytes in(data, size);
    uint8_t flags = in.byte();
    const uint32_t room = ROOMS[flags & 7];
    const uint32_t used = USED[flags >> 6];
    const bool bulk = (flags & 0x10) != 0;
    const std::string file(reinterpret_cast<const char *>(in.data()), in.size());
    std::string path = write_scratch_file("mailbox", file.data(), file.size());

    reset_settings();
    mbox_mode = (flags & 0x08) == 0;
    if (flags & 0x20) run_mode = RM_REG_SPAM;
    std::string delivered;
    long messages = 0;
    int status = guarded([&] {
        std::vector<char *> names;
        if (bulk) {
            bulk_mode = 1;
            names = {path.data(), path.data(), nullptr};
        } else {
            open_input_option(path.c_str());
        }
        reader_init(static_cast<int>(bulk ? 2 : 0), names.data());
        delivered = read_all(used, room, &messages);
        reader_done();
    });
    FUZZ_CHECK(status == -1);
    if (mbox_mode) {
        FUZZ_CHECK(delivered == (bulk ? file + file : file));
    } else {
        // One message per file: the start of the file, up to a separator.
        const size_t each = bulk ? delivered.size() / 2 : delivered.size();
        FUZZ_CHECK(!bulk || delivered.compare(0, each, delivered, each, std::string::npos) == 0);
        FUZZ_CHECK(file.compare(0, each, delivered, 0, each) == 0);
        FUZZ_CHECK(messages == (bulk ? 2 : 1));
    }
    release_run_state();
    reset_settings();
    return 0;
}
