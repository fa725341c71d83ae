// The option scanner and both option passes: scan_command_line on any
// argument vector, with the configuration files read between the passes, and
// the -Q listing of the settings that result.
//
// Input: one byte of settings, then the arguments after the program name,
// separated by NUL bytes.
//   bit 0: POSIXLY_CORRECT is set (scanning stops at the first non-option)
//   bit 1: an earlier command line chose the scorer
//
// The run happens in the scratch directory, which is also HOME and holds a
// message "m", a configuration file "c.cf", a maildir "md" and a numbered
// directory "nd" for -I, -c and -B to find. The values of -c, -d and -I lose
// every "/" and "~" before the run, so that they name nothing outside the
// scratch directory; what a run creates there (-d makes directories) is removed
// after it.
//
// Oracle: when the scan ends normally the vector holds the same arguments as
// before, permuted, the first non-option lies within it, and the run mode is
// one that the option checks allow.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "optscan.h"

namespace {

using namespace fuzzsupport;

// The option letters of vexoconfig.cpp; only used to find the values to make
// safe, so a letter added there and missed here is caught by nothing worse
// than a path outside the scratch directory.
constexpr char OPTSTRING[] = ":23bBc:Cd:DefFghHI:k:lL:m:MnNo:O:pP:qQRrsStTuvWVx:X:y:grf";
constexpr char PATH_OPTIONS[] = "cdI";

const std::set<std::string> &kept_entries() {
    static const std::set<std::string> keep = {"vexosift", "m", "c.cf", "md", "nd"};
    return keep;
}

void prepare_home() {
    static bool done = false;
    if (done) return;
    done = true;
    scratch_dir &dir = scratch_dir::instance();
    setenv("HOME", dir.path().c_str(), 1);
    unsetenv("VEXOSIFT_DIR");
    unsetenv("VEXODIR");
    unsetenv("VEXOTEST");
    for (const char *d : {"vexosift", "md", "md/new", "md/cur", "md/tmp", "nd"})
        mkdir(dir.file(d).c_str(), 0700);
    const char message[] = "From: a@b.example\nSubject: hello\n\nbody text\n";
    for (const char *f : {"m", "md/new/1", "nd/1"}) write_scratch_file(f, message, sizeof message - 1);
    const char config[] =
        "spamicity_tags = S, H, U\n"
        "header_format %h: %c %p\n"
        "robx 0.5\n"
        "wordlist r,extra,extra,1,1,2,y\n"
        "bad_key 1\n";
    write_scratch_file("c.cf", config, sizeof config - 1);
}

// Makes the values of -c, -d and -I plain names (the strings are changed in
// place; the scanner permutes only the vector).
void make_paths_local(std::vector<char *> argv) {
    opt_scanner s;
    s.reset();
    int argc = static_cast<int>(argv.size()) - 1;
    int c;
    while ((c = s.next(argc, argv.data(), OPTSTRING)) != -1) {
        if (c == '?' || c == ':' || strchr(PATH_OPTIONS, c) == nullptr || s.optarg == nullptr) continue;
        for (char *p = const_cast<char *>(s.optarg); *p != '\0'; ++p)
            if (*p == '/' || *p == '~') *p = '_';
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    prepare_home();
    input_bytes in(data, size);
    const uint8_t flags = in.byte();
    std::vector<std::string> args = {"vexosift"};
    while (!in.empty()) args.push_back(in.until_nul());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    if (flags & 1)
        setenv("POSIXLY_CORRECT", "1", 1);
    else
        unsetenv("POSIXLY_CORRECT");
    make_paths_local(argv);
    const std::vector<char *> before(argv.begin(), argv.end() - 1);

    in_scratch_dir cwd;
    reset_settings();
    scorer_chosen_cmdline = (flags & 2) != 0;
    int status = guarded([&] {
        reset_option_scanner();
        scan_command_line(argc, argv.data());
        if (query) query_config();  // as the message loop would, to standard output
    });
    if (status == -1) {
        FUZZ_CHECK(first_nonoption >= 1 && first_nonoption <= argc);
        FUZZ_CHECK(argv[argc] == nullptr);
        std::vector<char *> after(argv.begin(), argv.end() - 1);
        std::vector<char *> sorted_before = before;
        std::sort(sorted_before.begin(), sorted_before.end());
        std::sort(after.begin(), after.end());
        FUZZ_CHECK(after == sorted_before);
        FUZZ_CHECK(argv[0] == before[0]);
        // The checks of the options: a mode, never registering with classifying,
        // never both of a pair that cancel out, no stray arguments for one input.
        FUZZ_CHECK(run_mode != 0);
        if (run_mode & RM_REGISTER_MASK) FUZZ_CHECK((run_mode & (RM_CLASSIFY | RM_UPDATE)) == 0 && !Rtable);
        FUZZ_CHECK((run_mode & (RM_REG_SPAM | RM_REG_GOOD)) != (RM_REG_SPAM | RM_REG_GOOD));
        FUZZ_CHECK((run_mode & (RM_REG_SPAM | RM_UNREG_SPAM)) != (RM_REG_SPAM | RM_UNREG_SPAM));
        FUZZ_CHECK((run_mode & (RM_REG_GOOD | RM_UNREG_GOOD)) != (RM_REG_GOOD | RM_UNREG_GOOD));
        FUZZ_CHECK((run_mode & (RM_UNREG_SPAM | RM_UNREG_GOOD)) != (RM_UNREG_SPAM | RM_UNREG_GOOD));
        if (bulk_mode == 0) FUZZ_CHECK(first_nonoption == argc);
        FUZZ_CHECK(binary_mode != ternary_mode);
    }
    release_run_state();
    if (fpin == nullptr) fpin = stdin;  // -b leaves the names to standard input
    reset_settings();
    scratch_dir::instance().prune(kept_entries());
    unsetenv("POSIXLY_CORRECT");
    return 0;
}
