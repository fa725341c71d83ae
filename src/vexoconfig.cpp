// Command-line options (see vexoconfig.h).
#include "vexoconfig.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "charset.h"
#include "configfile.h"
#include "datastore.h"
#include "datastore_qdbm.h"
#include "debug.h"
#include "degen.h"
#include "exit_status.h"
#include "format.h"
#include "lexer.h"
#include "optscan.h"
#include "paths.h"
#include "records.h"
#include "rstats.h"
#include "scorer.h"
#include "token.h"
#include "version.h"
#include "vexoreader.h"
#include "wordlists.h"
#include "xmem.h"

// Turns a command line into process-wide settings. scan_command_line resets the per-run state and
// scans the same arguments twice through run_pass, reading the configuration files in between: the
// first pass handles input, mode and config-file options, the second those that must win over the
// files. check_options follows each pass, and terse mode, binary or ternary mode and stats_prefix
// are derived last, when the values they rest on are settled. The shared scanner carries the
// position from the passes to check_options and first_nonoption.
uint8_t run_mode = 0;
int bulk_mode = 0;
bool mbox_mode = false;
bool passthrough = false;
char outfname[OUTFNAME_SIZE] = "";
bool nonspam_exits_zero = false;
bool quiet = false;
bool query = false;
bool Rtable = false;
bool force = false;
bool combined_header_counts = false;
bool terse = false;
bool logflag = false;
const char *logtag = nullptr;
int first_nonoption = 1;

namespace {

// As in getopt, a colon after a letter means that it takes a value, and the leading colon makes a
// missing value come back as ':' instead of '?'. A new option also needs a case in one of the two
// pass functions.
constexpr const char *OPTSTRING = ":23bBc:Cd:DefFghHI:k:lL:m:MnNo:O:pP:qQRrsStTuvWVx:X:y:grf";
// Options handled after the configuration files, so that they override them;
// every other option is handled before.
constexpr const char *SECOND_PASS_OPTIONS = "dHkmoPtTV";
constexpr const char *DEBUG_LETTERS = "bcdfghlmrstw";

constexpr const char *UNKNOWN_OPTION = "Unknown option -%c.\n";
constexpr const char *MISSING_VALUE = "Option -%c requires an argument.\n";
constexpr const char *INVALID_COMBINATION = "Error:  Invalid combination of options.\n";
constexpr const char *REGISTER_WITH_CLASSIFY =
    "Error:  Option '-u' may not be used with options '-s', '-n', '-S', or '-N'.\n";
constexpr const char *EXTRA_ARGUMENTS = "Extra arguments given, first: %s. Aborting.\n";
constexpr const char *O_WITHOUT_P = "Warning: Option -O %s has no effect without -p\n";
constexpr const char *BAD_LIST_VALUE = "Cannot parse -%c option argument '%s'.\n";
constexpr const char *UNKNOWN_P_LETTER = "Unknown parsing option -P%c.\n";
constexpr const char *UNKNOWN_DEBUG_LETTER = "set_debug_mask:  unknown mask specification '%c'\n";

constexpr const char *HELP_PROGRAM = "Quarnel";
constexpr const char *HELP_UPDATES = "    the project's home page.\n";
constexpr const char *LICENCE_NOTICE =
    "\n"
    "Quarnel comes with NO WARRANTY, to the extent permitted by law.\n"
    "You may redistribute copies of Quarnel under the terms of its licence.\n";

opt_scanner scanner;
int terse_count = 0;  // -T given on this command line

// -P letters: the letter that switches a flag on and the one that switches it off.
struct parse_flag {
    char on, off;
    bool *flag;
};
// The same letter in the other case is the opposite switch, so the match in parse_P_letters must
// stay case-sensitive.
const parse_flag parse_flags[] = {
    {'c', 'C', &strict_check},     {'i', 'I', &ignore_case},     {'h', 'H', &header_line_markup},
    {'t', 'T', &tokenize_html_tags}, {'d', 'D', &degen_enabled}, {'f', 'F', &degen_first_match},
};

[[noreturn]] void fail(const char *message) {
    fputs(message, stderr);
    end_process(EX_ERROR);
}

// A registration option met while a refused partner is already set.
void add_registration(uint8_t bit, uint8_t refused) {
    // With the masks that first_pass_option passes, -s goes with -N and -n with -S, which moves a
    // message from one list to the other; -s with -n, or -s with -S, ends the run. Repeating the
    // same option changes nothing.
    if (run_mode & refused) fail(INVALID_COMBINATION);
    run_mode |= bit;
}

// Leading blanks, an optional sign and digits; the rest is ignored.
int leading_integer(const char *text) {
    errno = 0;
    long n = strtol(text, nullptr, 10);
    // long can be wider than int, so values out of range are clamped instead of wrapped:
    // 3000000000 gives INT_MAX. Text without a leading number gives 0.
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

// The comma-separated values of -m and -o, one field per target. An empty or
// missing field leaves its target alone; a bad field stops the parsing (the
// fields before it keep their values) and the run goes on.
void parse_value_list(char letter, const char *arg, double *const *targets, int count) {
    std::string copy = arg;
    size_t pos = 0;
    // For -m, "0.1,,0.4" sets min_dev to 0.1, leaves robs and sets robx to 0.4. With "0.1,x,0.4"
    // min_dev is already 0.1 when x is refused, and robx stays as it was. Fields beyond count are
    // not looked at.
    for (int i = 0; i < count; ++i) {
        size_t comma = copy.find(',', pos);
        std::string field = copy.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!field.empty()) {
            char *end = nullptr;
            errno = 0;
            double value = strtod(field.c_str(), &end);
            // Refuses a field without a number, one with trailing characters such as 0.5x, and a
            // value strtod reports as out of range. errno is cleared beforehand because strtod
            // does not reset it on success.
            if (end == field.c_str() || *end != '\0' || errno != 0) {
                fprintf(stderr, BAD_LIST_VALUE, letter, arg);
                return;
            }
            *targets[i] = value;
        }
        if (comma == std::string::npos) return;
        pos = comma + 1;
    }
}

void parse_P_letters(const char *letters) {
    // Letters apply from left to right, so cH turns strict_check on and header_line_markup off,
    // and hH ends with markup off.
    for (const char *p = letters; *p != '\0'; ++p) {
        bool known = false;
        for (const auto &f : parse_flags) {
            if (*p == f.on || *p == f.off) {
                *f.flag = *p == f.on;
                known = true;
                break;
            }
        }
        if (!known) {
            fprintf(stderr, UNKNOWN_P_LETTER, *p);
            end_process(EX_ERROR);
        }
    }
}

void first_pass_option(int c, const char *arg) {
    switch (c) {
        case '2':
            // -2 and -3 clear each other, so the later one counts, and scan_command_line then
            // skips its own choice of mode.
            binary_mode = true;
            ternary_mode = false;
            break;
        case '3':
            ternary_mode = true;
            binary_mode = false;
            break;
        case 'b':
            bulk_mode = 2;
            fpin = nullptr;  // the names come from standard input
            break;
        case 'B':
            bulk_mode = 1;
            break;
        case 'c':
            // The file is read right here, in the middle of the scan: a -q further along the line
            // does not change the !quiet passed now, while second-pass options still override what
            // the file sets.
            read_config_file(arg, false, !quiet, LEVEL_USERCONFIG);
            suppress_config_file = true;
            break;
        case 'C':
            suppress_config_file = true;
            break;
        case 'D':
            dbgout = stdout;
            break;
        case 'e':
            nonspam_exits_zero = true;
            break;
        case 'f':
        case 'g':
        case 'r':
            choose_scorer(static_cast<char>(c), true);
            break;
        case 'F':
            force = true;
            break;
        case 'h':
            // Ends the process at once: options further along are not even checked, and no
            // configuration file is read unless a -c came first.
            print_help();
            end_process(EX_OK);
        case 'I':
            // Opens the input during the scan, so a file that cannot be opened ends the run before
            // the standard configuration files are reached. A second -I closes the input of the
            // first.
            open_input_option(arg);
            break;
        case 'l':
            logflag = true;
            break;
        case 'L':
            // Giving a tag also turns logging on, so -L needs no -l beside it.
            store_string_setting(&logtag, arg);
            logflag = true;
            break;
        case 'M':
            mbox_mode = true;
            break;
        case 'n':
            add_registration(RM_REG_GOOD, RM_REG_SPAM | RM_UNREG_GOOD);
            break;
        case 'N':
            add_registration(RM_UNREG_GOOD, RM_REG_GOOD | RM_UNREG_SPAM);
            break;
        case 's':
            add_registration(RM_REG_SPAM, RM_REG_GOOD | RM_UNREG_SPAM);
            break;
        case 'S':
            add_registration(RM_UNREG_SPAM, RM_REG_SPAM | RM_UNREG_GOOD);
            break;
        case 'O':
            xstrlcpy(outfname, arg, OUTFNAME_SIZE);
            break;
        case 'p':
            passthrough = true;
            break;
        case 'q':
            quiet = true;
            break;
        case 'Q':
            query = true;
            break;
        case 'R':
            Rtable = true;
            break;
        case 'u':
            // Set without a check here; check_options refuses it later beside a registration
            // option, whichever came first.
            run_mode |= RM_UPDATE;
            break;
        case 'v':
            ++verbose;
            break;
        case 'W':
            // Called once for each W, so -W and -WW differ by the number of calls.
            incr_wordlist_mode();
            break;
        case 'x':
            set_debug_mask(arg);
            break;
        case 'X':
            set_test_mask(arg);
            break;
        case 'y':
            timestamp_date = parse_date_option(arg);
            break;
        default:
            break;
    }
}

void second_pass_option(int c, const char *arg) {
    switch (c) {
        case 'd':
            if (set_wordlist_dir(arg, LEVEL_CMDLINE) != 0) end_process(EX_ERROR);
            break;
        case 'H':
            // Not the H of -P, which turns header_line_markup off.
            combined_header_counts = true;
            break;
        case 'k':
            db_cachesize = leading_integer(arg);
            break;
        case 'm': {
            double *const targets[] = {&min_dev, &robs, &robx};
            parse_value_list('m', arg, targets, 3);
            if (trace_at_least('c', 2)) printf("md %6.4f, rs %6.4f, rx %6.4f\n", min_dev, robs, robx);
            break;
        }
        case 'o': {
            double *const targets[] = {&spam_cutoff, &ham_cutoff};
            parse_value_list('o', arg, targets, 2);
            if (trace_at_least('c', 2)) printf("sc %6.4f, hc %6.4f\n", spam_cutoff, ham_cutoff);
            break;
        }
        case 'P':
            parse_P_letters(arg);
            break;
        case 't':
            terse = true;
            break;
        case 'T':
            // Only counted here; set_terse_mode gets the count after both passes, and -t alone
            // leaves it at 0.
            terse = true;
            ++terse_count;
            break;
        case 'V':
            // Handled in the second pass, so a malformed option anywhere on the line, or a failed
            // first check, ends the run with its error before the version is printed.
            print_version();
            end_process(EX_OK);
        default:
            break;
    }
}

// One scan over the options; each pass handles its own options and skips the
// others (with their values). Malformed options are reported by the first pass.
void run_pass(int pass, int argc, char **argv) {
    scanner.reset();
    int c;
    while ((c = scanner.next(argc, argv, OPTSTRING)) != -1) {
        if (c == '?' || c == ':') {
            if (pass != 1) continue;
            fprintf(stderr, c == '?' ? UNKNOWN_OPTION : MISSING_VALUE, scanner.optopt);
            end_process(EX_ERROR);
        }
        const bool second = strchr(SECOND_PASS_OPTIONS, c) != nullptr;
        // Each option belongs to exactly one pass: m is in SECOND_PASS_OPTIONS, so pass 1 skips it
        // and pass 2 runs it; for s it is the other way round. Without this test -v would count
        // twice and -I would open its input twice.
        if (second != (pass == 2)) continue;
        if (pass == 1)
            first_pass_option(c, scanner.optarg);
        else
            second_pass_option(c, scanner.optarg);
    }
}

// Run after each pass, so a warning can appear twice.
void check_options(int argc, char **argv) {
    // A command line without a mode option classifies. After the first call the mode is no longer
    // 0, so the second leaves it alone.
    if (run_mode == 0) run_mode = RM_CLASSIFY;
    if (outfname[0] != '\0' && !passthrough) fprintf(stderr, O_WITHOUT_P, outfname);
    if ((run_mode & RM_REGISTER_MASK) != 0 && ((run_mode & (RM_CLASSIFY | RM_UPDATE)) != 0 || Rtable))
        fail(REGISTER_WITH_CLASSIFY);
    // With -B the remaining arguments are the names to read, so they are refused only when
    // bulk_mode is 0.
    if (bulk_mode == 0 && scanner.optind < argc) {
        fprintf(stderr, EXTRA_ARGUMENTS, argv[scanner.optind]);
        end_process(EX_ERROR);
    }
}

// Help layout: a tab, two blanks, the option padded to eight characters (at
// least one blank after it), a hyphen, a blank and the text.
struct help_line {
    const char *option;  // none: a group heading in text
    const char *text;
};

const help_line help_lines[] = {
    {nullptr, "help options:"},
    {"-h", "print this help message."},
    {"-V", "print version information and exit."},
    {"-Q", "query (display) vexosift configuration."},
    {nullptr, "classification options:"},
    {"-p", "passthrough."},
    {"-e", "in -p mode, exit with code 0 when the mail is not spam."},
    {"-u", "classify message as spam or non-spam and register accordingly."},
    {"-2", "set binary classification mode (yes/no)."},
    {"-3", "set ternary classification mode (yes/no/unsure)."},
    {"-H", "enables combined counts for tagged header tokens."},
    {"-P {opts}", "set html processing flag(s)."},
    {"", "where {opts} is one or more of:"},
    {"c", "enables  strict comment checking."},
    {"C", "disables strict comment checking (default)."},
    {"i", "enables  ignoring of upper/lower case."},
    {"I", "disables ignoring of upper/lower case (default)."},
    {"h", "enables  header line tagging (default)."},
    {"H", "disables header line tagging."},
    {"t", "enables  parsing of html tags 'a', 'font', and 'img' (default)."},
    {"T", "disables parsing of html tags 'a', 'font', and 'img'."},
    {"d", "enables  token degeneration."},
    {"D", "disables token degeneration (default)."},
    {"f", "enables  first degeneration match (default)."},
    {"F", "enables  extreme score selection."},
    {"-M", "set mailbox mode.  Classify multiple messages in an mbox formatted file."},
    {"-b", "set streaming bulk mode. Process multiple messages whose filenames are read from STDIN."},
    {"-B name1 name2 ...", "set bulk mode. Process multiple messages named as files on the command line."},
    {"-F", "force printing of spamicity numbers."},
    {"-R", "print an R data frame."},
    {nullptr, "registration options:"},
    {"-s", "register message(s) as spam."},
    {"-n", "register message(s) as non-spam."},
    {"-S", "unregister message(s) from spam list."},
    {"-N", "unregister message(s) from non-spam list."},
    {nullptr, "general options:"},
    {"-c file", "read specified config file."},
    {"-C", "don't read standard config files."},
    {"-d path", "specify directory for wordlists."},
    {"-k size", "set BerkeleyDB cache size (MB)."},
    {"-W", "use combined wordlist.db for spam and ham tokens."},
    {"-WW", "use separate wordlists for spam and ham tokens."},
    {"-l", "write messages to syslog."},
    {"-L tag", "specify the tag value for log messages."},
    {"-I file", "read message from 'file' instead of stdin."},
    {"-O file", "save message to 'file' in passthrough mode."},
    {nullptr, "algorithm options:"},
    {"-g", "select Graham spam calculation method."},
    {"-r", "select Robinson spam calculation method."},
    {"-f", "select Fisher spam calculation method (default)."},
    {nullptr, "parameter options:"},
    {"-m v1[,v2[,v3]]", "set user defined min_dev, robs, and robx values."},
    {"-o v1[,v2]", "set user defined spam and non-spam cutoff values."},
    {nullptr, "info options:"},
    {"-q", "quiet - don't print warning messages."},
    {"-t", "set terse output mode."},
    {"-T", "set invariant terse output mode."},
    {"-v", "set debug verbosity level."},
    {"-y", "set date for token timestamps."},
    {"-D", "direct debug output to stdout."},
    {"-x list", "set flags to display debug information."},
};

// Rows of the -Q listing.
struct query_number {
    const char *name;
    // Points at the setting itself, so the listing shows the value at the time of the call, after
    // files and options.
    const double *value;
};
const query_number query_numbers[] = {
    {"robx", &robx}, {"robs", &robs}, {"min_dev", &min_dev}, {"ham_cutoff", &ham_cutoff}, {"spam_cutoff", &spam_cutoff},
};
struct query_flag {
    const char *name;
    const bool *value;
};
const query_flag query_flags[] = {
    {"block_on_subnets", &block_on_subnets},
    {"strict_check", &strict_check},
    {"ignore_case", &ignore_case},
    {"header_line_markup", &header_line_markup},
    {"tokenize_html_tags", &tokenize_html_tags},
    {"replace_nonascii_characters", &replace_nonascii_characters},
};
struct query_string {
    const char *name;
    // Two levels of pointer, because the settings are themselves pointers that can be set to
    // another text.
    const char *const *value;
};
const query_string query_strings[] = {
    {"spam_header_name", &spam_header_name}, {"header_format", &header_format},
    {"terse_format", &terse_format},         {"log_header_format", &log_header_format},
    {"log_update_format", &log_update_format},
};

void query_list(const char *name, const char *(*entry)(int)) {
    printf("%-17s =", name);
    const int entries = ternary_mode ? 3 : 2;
    for (int i = 0; i < entries; ++i) printf("%s '%s'", i == 0 ? "" : ",", entry(i));
    printf("\n");
}

}  // namespace

void reset_option_scanner() {
    scanner.reset();
    first_nonoption = 1;
}

void set_debug_mask(const char *letters) {
    for (const char *p = letters; *p != '\0'; ++p) {
        char letter = *p;
        // Only the first letter is lowered: Bd is accepted and sets bits 1 and 3, that is 10,
        // while bD is refused for its D.
        if (p == letters) letter = static_cast<char>(tolower(static_cast<unsigned char>(letter)));
        if (strchr(DEBUG_LETTERS, letter) == nullptr) {
            fprintf(stderr, UNKNOWN_DEBUG_LETTER, letter);
            end_process(EX_ERROR);
        }
        debug_mask |= 1u << (letter - 'a');
    }
}

void set_test_mask(const char *letters) {
    // Stops quietly at the first character that is not a letter: aC1d sets bits 0 and 2, that is
    // 5. An empty text sets nothing.
    for (const char *p = letters; isalpha(static_cast<unsigned char>(*p)); ++p)
        test_mask |= 1u << (toupper(static_cast<unsigned char>(*p)) - 'A');
}

void scan_command_line(int argc, char **argv) {
    debug_reset_for_run();
    // Must start at 0, or the registration bits of an earlier command line would collide in
    // add_registration.
    run_mode = 0;
    // Set before the first pass, which may replace it through -I or -b.
    fpin = stdin;
    outfname[0] = '\0';
    query = false;
    terse_count = 0;
    timestamp_date = date_days_ago(0);
    choose_scorer(algorithm_letter, false);

    run_pass(1, argc, argv);
    check_options(argc, argv);

    // Stands between the passes so that -c and -C are known by now, and -d, -m, -o, -P and the
    // other second-pass options come later and win.
    read_config_files(true);

    run_pass(2, argc, argv);
    check_options(argc, argv);

    set_terse_mode(terse_count);

    // Derived once and kept: later command lines see the same mode.
    if (!binary_mode && !ternary_mode) {
        // A ham_cutoff below EPSILON, such as 0, leaves no range for unsure, so the answer is yes
        // or no; a higher one gives three classes. This must follow the second pass, since -o may
        // set ham_cutoff.
        if (ham_cutoff < EPSILON)
            binary_mode = true;
        else
            ternary_mode = true;
    }

    if (set_wordlist_dir(nullptr, LEVEL_ENV) != 0) end_process(EX_ERROR);
    if (set_wordlist_dir(nullptr, LEVEL_HOME) != 0) end_process(EX_ERROR);

    stats_prefix = stats_in_header ? "  " : "# ";
    if (trace_at_least('c', 1)) fprintf(dbgout, "stats_prefix: '%s'\n", stats_prefix);

    // Taken after the second pass, which ran over the same arguments to the end; the names for -B
    // start here.
    first_nonoption = scanner.optind;
}

void print_help() {
    fprintf(stderr, "%s version %s\n\nUsage:  %s [options] < message\n", BASE_PROGNAME, VERSION, HELP_PROGRAM);
    for (const auto &line : help_lines) {
        // The order of the tests matters: option[0] is looked at only when there is an option, and
        // option[1] only when its text is not empty.
        if (line.option == nullptr) {
            fprintf(stderr, "\t%s\n", line.text);
        } else if (line.option[0] == '\0') {
            fprintf(stderr, "\t      %s\n", line.text);
        } else if (line.option[1] == '\0') {
            // a letter of -P, its hyphen under those of the options
            fprintf(stderr, "\t      %s   - %s\n", line.option, line.text);
        } else {
            // -p is padded to 8 characters, and -d path with its 7 gets one blank. -P {opts} has
            // 9, so the width grows to 10 to keep a blank before the hyphen.
            int len = static_cast<int>(strlen(line.option));
            fprintf(stderr, "\t  %-*s- %s\n", len < 8 ? 8 : len + 1, line.option, line.text);
        }
    }
    fprintf(stderr, "\n%s is a tool for classifying email as spam or non-spam.\n\n"
                    "For updates and additional information, see\n%s",
            BASE_PROGNAME, HELP_UPDATES);
}

void print_version() {
    fprintf(stderr, "%s version %s\n    Database: %s, %s\n", BASE_PROGNAME, VERSION, db_version_str(),
            default_wordlist_mode == 'S' ? "separate" : "combined");
    fputs(LICENCE_NOTICE, stderr);
}

void query_config() {
    printf("%s version %s\n\n", BASE_PROGNAME, VERSION);
    printf("%-11s = %s\n", "algorithm", scorer->algo_name);
    // Both notations are printed so that small values stay readable: 0.375 appears as 0.375000
    // (3.75e-01).
    for (const auto &row : query_numbers) printf("%-11s = %0.6f (%8.2e)\n", row.name, *row.value, *row.value);
    printf("\n");
    for (const auto &row : query_flags) printf("%-17s = %s\n", row.name, *row.value ? "yes" : "no");
    printf("\n");
    // A setting without a text is shown as '', since %s must not be given a null pointer.
    for (const auto &row : query_strings) printf("%-17s = '%s'\n", row.name, *row.value ? *row.value : "");
    query_list("spamicity_tags", spamicity_tag);
    query_list("spamicity_formats", spamicity_format);
}
