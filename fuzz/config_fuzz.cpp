// A configuration file through read_config_file, then the chosen scorer's
// preparation, which checks the values it reads.
//
// Input: one byte of settings, then the file.
//   bits 0-1: the scorer current while the file is read (Fisher, Robinson,
//             Graham; a later "algorithm" line may change it)
//   bit 2:    errors are reported (warn_on_error)
//   bit 3:    the user's level (LEVEL_USERCONFIG) instead of the system file's
//   bit 4:    a command line has chosen the scorer already
//
// The run happens in the scratch directory, which is also HOME. Lines whose
// key is "vexosift_dir" are made comments before the file is written: that key
// creates the directory it names, anywhere.
//
// Oracle: besides the sanitizers, the spamicity formats stay print formats
// for one double.
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "graham.h"
#include "paths.h"
#include "robinson.h"

namespace {

using namespace fuzzsupport;

constexpr char DIRECTORY_KEY[] = "vexosift_dir";
constexpr size_t DIRECTORY_KEY_LEN = sizeof DIRECTORY_KEY - 1;
// read_config_file reads in pieces of this many bytes, NUL included.
constexpr size_t PIECE = 200;

// Turns every piece that read_config_file would take as a "vexosift_dir" line
// into a comment.
void neutralise_directory_lines(std::string &file) {
    size_t pos = 0;
    while (pos < file.size()) {
        size_t end = pos;
        while (end < file.size() && end - pos < PIECE - 1) {
            if (file[end++] == '\n') break;
        }
        if (end - pos >= DIRECTORY_KEY_LEN && file.compare(pos, DIRECTORY_KEY_LEN, DIRECTORY_KEY) == 0) file[pos] = '#';
        pos = end;
    }
}

const std::set<std::string> &kept_entries() {
    static const std::set<std::string> keep = {"vexosift", "fuzz.cf"};
    return keep;
}

void prepare_home() {
    static bool done = false;
    if (done) return;
    done = true;
    const std::string &dir = scratch_dir::instance().path();
    setenv("HOME", dir.c_str(), 1);
    unsetenv("VEXOSIFT_DIR");
    unsetenv("VEXODIR");
    unsetenv("VEXOTEST");
    mkdir(scratch_dir::instance().file("vexosift").c_str(), 0700);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    prepare_home();
    input_bytes in(data, size);
    uint8_t flags = in.byte();
    std::string file = in.rest();
    neutralise_directory_lines(file);

    in_scratch_dir cwd;
    std::string path = write_scratch_file("fuzz.cf", file.data(), file.size());
    reset_settings();
    static const scorer_t *const scorers[] = {&fisher_scorer, &robinson_scorer, &graham_scorer, &fisher_scorer};
    scorer = scorers[flags & 3];
    scorer_chosen_cmdline = (flags & 0x10) != 0;
    const int level = (flags & 0x08) ? LEVEL_USERCONFIG : LEVEL_SYSCONFIG;

    guarded([&] {
        read_config_file(path.c_str(), false, (flags & 0x04) != 0, level);
        // Whatever the file said, only safe print formats reach the C library.
        for (int i = 0; i < 3; ++i) FUZZ_CHECK(is_double_format(spamicity_format(i)));
        scorer->prepare();
    });
    release_run_state();
    reset_settings();
    scratch_dir::instance().prune(kept_entries());
    return 0;
}
