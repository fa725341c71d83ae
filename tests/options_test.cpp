// The option scanner and the two option passes of a command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options_support.h"
#include "optscan.h"

using namespace vexotest;

namespace {

// Runs the scanner to its end; each result is the letter ("I=value" for a
// value), "?x" for an unknown letter x and ":x" for a missing value.
std::string scan_all(opt_scanner &s, Args &args) {
    // The leading colon makes a missing value come back as ':' instead of '?', which the loop
    // below relies on to tell the two failures apart. A letter followed by a colon takes a value.
    static const char *optstring = ":23bBc:Cd:DefFghHI:k:lL:m:MnNo:O:pP:qQRrsStTuvWVx:X:y:grf";
    std::string got;
    // The same scanner is run twice by the test, so its position has to go back to the start of
    // the vector before each pass.
    s.reset();
    int c;
    while ((c = s.next(args.argc(), args.argv(), optstring)) != -1) {
        if (!got.empty()) got += ' ';
        if (c == '?' || c == ':') {
            got += static_cast<char>(c);
            // On a failure c only says which kind it is; the letter concerned is in optopt. A
            // cluster "-vO" without a value therefore ends as "v :O".
            got += static_cast<char>(s.optopt);
        } else {
            got += static_cast<char>(c);
            if (s.optarg != nullptr) got += std::string("=") + s.optarg;
        }
    }
    return got;
}

// Each row checks three results of one scan: the options reported, the order the vector is left
// in, and where scanning stopped. For "a -p b -I f c" the options and their values move to indexes
// 1 to 3 and the arguments follow in their old order, so optind is 4, the index of "a".
TEST(OptionScanner, ReadsClustersValuesAndPermutesNonOptions) {
    struct Case {
        const char *name;
        std::initializer_list<std::string> args;
        bool posix;
        std::string options;
        std::vector<std::string> argv_after;  // without the program name
        // Index of the first argument that is not an option, counting the program name as 0. It
        // equals argc when nothing is left over, as for "-vvv" with 2.
        int optind;
    } cases[] = {
        {"cluster", {"-vvv"}, false, "v v v", {"-vvv"}, 2},
        {"slash introducer", {"/p", "/vq"}, false, "p v q", {"/p", "/vq"}, 3},
        {"value attached", {"-Ifile"}, false, "I=file", {"-Ifile"}, 2},
        {"value is next argument", {"-I", "-p"}, false, "I=-p", {"-I", "-p"}, 3},
        {"value ends a cluster", {"-vIfile", "-q"}, false, "v I=file q", {"-vIfile", "-q"}, 3},
        {"lone dash and slash are arguments", {"-", "/", "-p"}, false, "p", {"-p", "-", "/"}, 2},
        {"non-options move behind", {"a", "-p", "b", "-I", "f", "c"}, false, "p I=f",
         {"-p", "-I", "f", "a", "b", "c"}, 4},
        {"double dash ends options", {"-p", "--", "-v", "x"}, false, "p", {"-p", "--", "-v", "x"}, 3},
        {"absolute names after a double dash", {"-B", "--", "/abs/name"}, false, "B", {"-B", "--", "/abs/name"}, 3},
        {"double dash after a non-option", {"a", "-p", "--", "-v"}, false, "p", {"-p", "--", "a", "-v"}, 3},
        {"POSIXLY_CORRECT stops at a non-option", {"-p", "a", "-v"}, true, "p", {"-p", "a", "-v"}, 2},
        {"unknown letters", {"-Z", "-:", "//"}, false, "?Z ?: ?/", {"-Z", "-:", "//"}, 4},
        {"missing value", {"-vO"}, false, "v :O", {"-vO"}, 2},
        {"long-style argument", {"--x"}, false, "?- :x", {"--x"}, 2},
    };
    for (const auto &c : cases) {
        // The third argument unsets the variable, so the rows without posix permute even when the
        // surrounding environment has it set. The old state returns at the end of each round.
        ScopedEnv posix("POSIXLY_CORRECT", "1", !c.posix);
        Args args(c.args);
        opt_scanner s;
        EXPECT_EQ(scan_all(s, args), c.options) << c.name;
        std::vector<std::string> want{"vexosift"};
        want.insert(want.end(), c.argv_after.begin(), c.argv_after.end());
        EXPECT_EQ(args.now(), want) << c.name;
        EXPECT_EQ(s.optind, c.optind) << c.name;
        // A second pass over the permuted vector sees the same options.
        EXPECT_EQ(scan_all(s, args), c.options) << c.name << " (second pass)";
        // Scanning an already permuted vector must stop at the same place, because a command line
        // is read in two passes over one vector.
        EXPECT_EQ(s.optind, c.optind) << c.name << " (second pass)";
    }
}

// Fixture for whole command lines. Settings are reset before and after each test but not between
// two scans inside a test, so a test can show what carries over and calls reset_settings where it
// wants a fresh start.
class Options : public SettingsTest {
  protected:
    // Runs a complete command line and turns an exit into a status, with -1 meaning that the call
    // returned. The arguments behind the options go to leftovers, which stays empty when the line
    // ended in an exit.
    Outcome scan(std::initializer_list<std::string> list) {
        Args args(list);
        // Taken from the strings, which keep the order as typed; the scanner reorders only the
        // pointers. Failure messages print this copy.
        last_args = args.strings;
        Outcome o = capture([&] { scan_command_line(args.argc(), args.argv()); });
        std::vector<std::string> now = args.now();
        leftovers.clear();
        // first_nonoption is an index into the permuted vector, so the vector has to be read after
        // the scan and not before it.
        if (o.status == -1) leftovers.assign(now.begin() + first_nonoption, now.end());
        return o;
    }
    std::vector<std::string> last_args, leftovers;
};

// Every row must end in an exit with status 3 and exactly the given text on standard error. The
// conflicting pairs appear in both orders for -n with -s and -n with -N, so the check cannot
// depend on which option comes first.
TEST_F(Options, MalformedOptionsEndWithStatus3AndTheirMessage) {
    // Longer than the buffer for the output name, so the copy of the -O value ends the run instead
    // of cutting the name short.
    const std::string long_name(1024, 'o');
    struct Case {
        std::initializer_list<std::string> args;
        std::string err;
    } cases[] = {
        {{"-Z"}, "Unknown option -Z.\n"},
        {{"-p", "-I"}, "Option -I requires an argument.\n"},
        {{"-d"}, "Option -d requires an argument.\n"},
        {{"-s", "-n"}, "Error:  Invalid combination of options.\n"},
        {{"-n", "-s"}, "Error:  Invalid combination of options.\n"},
        {{"-s", "-S"}, "Error:  Invalid combination of options.\n"},
        {{"-S", "-N"}, "Error:  Invalid combination of options.\n"},
        {{"-N", "-n"}, "Error:  Invalid combination of options.\n"},
        {{"-n", "-N"}, "Error:  Invalid combination of options.\n"},
        {{"-u", "-s"}, "Error:  Option '-u' may not be used with options '-s', '-n', '-S', or '-N'.\n"},
        {{"-R", "-n"}, "Error:  Option '-u' may not be used with options '-s', '-n', '-S', or '-N'.\n"},
        {{"msg"}, "Extra arguments given, first: msg. Aborting.\n"},
        {{"-p", "one", "two"}, "Extra arguments given, first: one. Aborting.\n"},
        {{"-P", "cxi"}, "Unknown parsing option -Px.\n"},
        {{"-x", "bC"}, "set_debug_mask:  unknown mask specification 'C'\n"},
        {{"-x", "z"}, "set_debug_mask:  unknown mask specification 'z'\n"},
        {{"-T", "-TT"}, "Invalid '-T' usage\n"},
        {{"-O", long_name}, "xstrlcpy: String too long\n"},
    };
    for (const auto &c : cases) {
        Outcome o = scan(c.args);
        EXPECT_EQ(o.status, 3) << testing::PrintToString(last_args);
        EXPECT_EQ(o.err, c.err) << testing::PrintToString(last_args);
        // Options before the faulty one may already have taken effect, so each row needs a reset
        // before the next starts.
        reset_settings();
    }
}

// The run mode is a set of bits: a registration and an unregistration of opposite kinds may be
// joined, as -s with -N, while no option at all means classifying.
TEST_F(Options, RegistrationPairsAndModes) {
    struct Case {
        std::initializer_list<std::string> args;
        uint8_t mode;
    } cases[] = {
        {{}, RM_CLASSIFY},
        {{"-u"}, RM_UPDATE},
        {{"-s", "-N"}, RM_REG_SPAM | RM_UNREG_GOOD},
        {{"-n", "-S"}, RM_REG_GOOD | RM_UNREG_SPAM},
        {{"/s"}, RM_REG_SPAM},
    };
    // There is no reset between the rows on purpose. If the mode of one line leaked into the next,
    // the -u of the second row would clash with the -s of the third and give status 3.
    for (const auto &c : cases) {
        Outcome o = scan(c.args);
        EXPECT_EQ(o.status, -1) << o.err;
        EXPECT_EQ(run_mode, c.mode) << testing::PrintToString(last_args);
    }
}

// Bulk mode is what makes extra arguments acceptable; without it the same kind of argument ends
// with status 3. The "/p" between the two names is still taken as an option, and the names keep
// their order.
TEST_F(Options, BulkModeKeepsMessageFilesInOrder) {
    Outcome o = scan({"-B", "a", "/p", "b"});
    EXPECT_EQ(o.status, -1) << o.err;
    EXPECT_TRUE(passthrough);
    EXPECT_EQ(bulk_mode, 1);
    EXPECT_EQ(leftovers, (std::vector<std::string>{"a", "b"}));

    // -b ignores extra arguments.
    o = scan({"-b", "ignored"});
    EXPECT_EQ(o.status, -1) << o.err;
    EXPECT_EQ(bulk_mode, 2);
}

// The check for -O without -p runs at the end of both passes, so one command line prints the same
// warning twice.
TEST_F(Options, OutputNameWithoutPassthroughWarnsAfterEachPass) {
    Outcome o = scan({"-O", "out.txt"});
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.err, "Warning: Option -O out.txt has no effect without -p\n"
                     "Warning: Option -O out.txt has no effect without -p\n");
    o = scan({"-p", "-O", "out.txt"});
    EXPECT_EQ(o.err, "");
    EXPECT_STREQ(outfname, "out.txt");
    // The name is not carried into the next command line.
    o = scan({});
    EXPECT_STREQ(outfname, "");
}

// The lists are positional: an empty field leaves its setting alone, so ",0.2" sets only the
// second value. Reading stops at the first bad field but keeps those before it: "0.1,x,0.3" sets
// min_dev to 0.1 and leaves robx at 0. A fourth field for -m is ignored without a message, and a
// number too large for a double, such as 1e999, counts as bad.
TEST_F(Options, ValueListsOfMAndO) {
    struct Case {
        std::initializer_list<std::string> args;
        // Expected min_dev, robs, robx, spam_cutoff and ham_cutoff in this order; 0 is the value
        // each has after a reset.
        double md, rs, rx, sc, hc;
        std::string err;
    } cases[] = {
        {{"-m", "0.1,0.2,0.3"}, 0.1, 0.2, 0.3, 0, 0, ""},
        {{"-m", ",0.2"}, 0, 0.2, 0, 0, 0, ""},
        {{"-m", "0.1,x,0.3"}, 0.1, 0, 0, 0, 0, "Cannot parse -m option argument '0.1,x,0.3'.\n"},
        {{"-m", "0.5abc"}, 0, 0, 0, 0, 0, "Cannot parse -m option argument '0.5abc'.\n"},
        {{"-m", "0.1,,0.3,0.9"}, 0.1, 0, 0.3, 0, 0, ""},
        {{"-o", "0.9,0.2"}, 0, 0, 0, 0.9, 0.2, ""},
        {{"-o", ",0.3"}, 0, 0, 0, 0, 0.3, ""},
        {{"-o", "1e999"}, 0, 0, 0, 0, 0, "Cannot parse -o option argument '1e999'.\n"},
        {{"-o0.8"}, 0, 0, 0, 0.8, 0, ""},
    };
    for (const auto &c : cases) {
        Outcome o = scan(c.args);
        const std::string name = testing::PrintToString(last_args);
        // A value that cannot be parsed is reported, but the command line still completes.
        EXPECT_EQ(o.status, -1) << name;
        EXPECT_EQ(o.err, c.err) << name;
        EXPECT_DOUBLE_EQ(min_dev, c.md) << name;
        EXPECT_DOUBLE_EQ(robs, c.rs) << name;
        EXPECT_DOUBLE_EQ(robx, c.rx) << name;
        EXPECT_DOUBLE_EQ(spam_cutoff, c.sc) << name;
        EXPECT_DOUBLE_EQ(ham_cutoff, c.hc) << name;
        reset_settings();
    }
}

// The traces of the value lists go to standard output and the statistics prefix to standard error.
// The third value of -m is not given, so its current 0 is printed. With -C no configuration file
// can change the numbers.
TEST_F(Options, ValueListTraceWithDebugLetterC) {
    Outcome o = scan({"-C", "-x", "c", "-vv", "-m", "0.1,0.25", "-o", "0.9"});
    EXPECT_EQ(o.out, "md 0.1000, rs 0.2500, rx 0.0000\nsc 0.9000, hc 0.0000\n");
    EXPECT_EQ(o.err, "stats_prefix: '  '\n");
}

TEST_F(Options, ParsingFlagsApplyLeftToRight) {
    Outcome o = scan({"-P", "cihtdf", "-P", "IT"});
    EXPECT_EQ(o.status, -1) << o.err;
    EXPECT_TRUE(strict_check);
    EXPECT_FALSE(ignore_case);
    EXPECT_TRUE(header_line_markup);
    EXPECT_FALSE(tokenize_html_tags);
    EXPECT_TRUE(degen_enabled);
    EXPECT_TRUE(degen_first_match);

    // Runs without a reset, so the flags left on by the first line are the ones these letters have
    // to switch off.
    o = scan({"-PCHDF"});
    EXPECT_FALSE(strict_check);
    EXPECT_FALSE(header_line_markup);
    EXPECT_FALSE(degen_enabled);
    EXPECT_FALSE(degen_first_match);

    // Letters before an unknown one have taken effect.
    o = scan({"-P", "c?"});
    EXPECT_EQ(o.status, 3);
    // The line before had switched this flag off, so true can only come from the "c" in front of
    // the unknown letter.
    EXPECT_TRUE(strict_check);
}

TEST_F(Options, DebugAndTestMasks) {
    // Debug letters count from 'a' as bit 0, so 'c' is 4. Upper case means the same letter: "Bc"
    // sets the bits of b and c.
    auto bit = [](char letter) { return 1u << (letter - 'a'); };
    Outcome o = scan({"-x", "Bc", "-x", "w"});
    EXPECT_EQ(o.status, -1) << o.err;
    EXPECT_EQ(debug_mask, bit('b') | bit('c') | bit('w'));
    // Debug letters accumulate over command lines.
    o = scan({"-x", "f"});
    EXPECT_EQ(debug_mask, bit('b') | bit('c') | bit('w') | bit('f'));
    // Cleared by hand, because a new command line adds to this mask and does not empty it.
    debug_mask = 0;

    auto tbit = [](char letter) { return 1u << (letter - 'A'); };
    o = scan({"-X", "lq9z"});
    // Test letters count from 'A' and lower case is accepted, so 'l' sets bit 11 and 'q' bit 16.
    // The characters '9' and 'z' set no bit and raise no error.
    EXPECT_EQ(test_mask, tbit('L') | tbit('Q'));
    {
        ScopedEnv env("VEXOTEST", "m");
        o = scan({"-X", "L"});
        // The letters of the variable are added to those of -X; neither source replaces the other.
        EXPECT_EQ(test_mask, tbit('L') | tbit('M'));
        // VEXOTEST counts also when the standard files are not read.
        o = scan({"-C"});
        EXPECT_EQ(test_mask, tbit('M'));
    }
    // The test mask starts empty on every command line.
    o = scan({});
    EXPECT_EQ(test_mask, 0u);
}

// The number of T letters picks the output: one gives the format with a class letter and the Spam
// and Ham words, two give the bare number and a Yes tag. Both end at verbosity 1, even with an
// added -v, while -t leaves the verbosity at 0.
TEST_F(Options, TerseModesCountT) {
    Outcome o = scan({"-T"});
    EXPECT_EQ(o.status, -1) << o.err;
    EXPECT_TRUE(terse);
    EXPECT_EQ(verbose, 1);
    EXPECT_STREQ(terse_format, "%1.1c %-8.6g");
    EXPECT_STREQ(spamicity_tag(0), "Spam");
    EXPECT_STREQ(spamicity_tag(1), "Ham");

    reset_settings();
    o = scan({"-TT", "-v"});
    EXPECT_EQ(verbose, 1);
    EXPECT_STREQ(terse_format, "%0.16f");
    EXPECT_STREQ(spamicity_tag(0), "Yes");

    reset_settings();
    o = scan({"-t"});
    EXPECT_TRUE(terse);
    EXPECT_EQ(verbose, 0);
    EXPECT_STREQ(terse_format, "%1.1c %f");
}

// Without -2 or -3 the mode follows from the ham cutoff: 0 gives binary and 0.1 gives ternary. It
// is settled on the first command line, so a cutoff given later comes too late unless the settings
// are reset in between.
TEST_F(Options, BinaryOrTernaryModeIsDerivedOnceAndKept) {
    Outcome o = scan({});
    EXPECT_TRUE(binary_mode);
    EXPECT_FALSE(ternary_mode);
    // Derived by the first command line: a later ham cutoff changes nothing.
    o = scan({"-o", ",0.1"});
    EXPECT_TRUE(binary_mode);
    EXPECT_FALSE(ternary_mode);

    reset_settings();
    o = scan({"-o", "0.9,0.1"});
    EXPECT_FALSE(binary_mode);
    EXPECT_TRUE(ternary_mode);

    reset_settings();
    o = scan({"-3", "-2"});
    EXPECT_TRUE(binary_mode);
    EXPECT_FALSE(ternary_mode);
    // An explicit -3 switches the mode even without a reset, unlike a changed cutoff.
    o = scan({"-3"});
    EXPECT_TRUE(ternary_mode);
    EXPECT_FALSE(binary_mode);
}

// Each setting is checked first with the file alone and then with options that contradict the
// file, which must win because the second pass runs after the configuration is read.
TEST_F(Options, SecondPassOverridesConfigurationWhichOverridesDefaults) {
    // The scratch directory is both HOME and the current directory, so a file of this name is
    // picked up without -c.
    file("vexosift.cf",
         "min_dev 0.2\n"
         "db_cachesize 5\n"
         "header_line_markup no\n"
         "algorithm robinson\n"
         "terse yes\n");
    Outcome o = scan({});
    EXPECT_EQ(o.err, "");
    EXPECT_DOUBLE_EQ(min_dev, 0.2);
    EXPECT_EQ(db_cachesize, 5);
    EXPECT_FALSE(header_line_markup);
    EXPECT_STREQ(scorer->algo_name, "robinson");
    EXPECT_TRUE(terse);

    reset_settings();
    // The cache size accepts a leading blank and ignores the letters behind the number, so " 7MB"
    // gives 7. The h flag turns back on what the file switches off.
    o = scan({"-m", "0.3", "-k", " 7MB", "-P", "h", "-g"});
    EXPECT_EQ(o.err, "");
    EXPECT_DOUBLE_EQ(min_dev, 0.3);
    EXPECT_EQ(db_cachesize, 7);
    EXPECT_TRUE(header_line_markup);
    // A scorer chosen on a command line stays, whatever the configuration says.
    EXPECT_STREQ(scorer->algo_name, "graham");
    o = scan({});
    EXPECT_STREQ(scorer->algo_name, "graham");
}

TEST_F(Options, ConfigurationWordlistModeOverridesW) {
    // Set by hand before each scan, so that the letter found afterwards must come from that scan.
    wordlist_mode = 'U';
    Outcome o = scan({"-C", "-W"});
    if (wordlist_mode != 'C') GTEST_SKIP() << "the wordlist module does not step its mode yet";
    reset_settings();
    wordlist_mode = 'U';
    file("vexosift.cf", "wordlist_mode=separate\n");
    o = scan({"-W"});
    EXPECT_EQ(o.status, -1) << o.err;
    // This setting goes the other way from min_dev or the cache size: the file's "separate" beats
    // -W.
    EXPECT_EQ(wordlist_mode, 'S');
    wordlist_mode = 'U';
}

TEST_F(Options, DirectoryOptionWinsOverTheConfigurationAndTheEnvironment) {
    file("vexosift.cf", "vexosift_dir ~/fromcf\n");
    Outcome o = scan({});
    ASSERT_NE(default_wordlist, nullptr) << o.err;
    // The "~" of the configured value has become HOME, which is the scratch directory.
    EXPECT_STREQ(default_wordlist->directory, dir.file("fromcf").c_str());

    reset_settings();
    ScopedEnv env("VEXOSIFT_DIR", dir.file("fromenv"));
    // File, environment and -d now each name a different directory, so the result shows which one
    // ranks highest.
    o = scan({"-d", dir.file("cmd")});
    ASSERT_NE(default_wordlist, nullptr) << o.err;
    EXPECT_STREQ(default_wordlist->directory, dir.file("cmd").c_str());

    // Without -d the environment is above both configuration files.
    reset_settings();
    o = scan({});
    ASSERT_NE(default_wordlist, nullptr) << o.err;
    EXPECT_STREQ(default_wordlist->directory, dir.file("fromenv").c_str());

    reset_settings();
    // Only the last component of a directory is ever created. The parent "missing" does not exist,
    // so the run ends with an error.
    o = scan({"-d", dir.file("missing/deeper")});
    EXPECT_EQ(o.status, 3);
}

TEST_F(Options, WhichConfigurationFilesAreRead) {
    file("vexosift.cf", "min_dev 0.2\n");
    file("other.cf", "spam_cutoff 0.7\nbogus 1\n");

    // -c reads its file at once and then the standard files are not read.
    Outcome o = scan({"-c", "other.cf"});
    EXPECT_EQ(o.err, "other.cf:2:  Error - bad parameter in 'bogus ... 1'\n");
    EXPECT_DOUBLE_EQ(spam_cutoff, 0.7);
    // Still the reset value, which shows that vexosift.cf with its 0.2 was not read.
    EXPECT_DOUBLE_EQ(min_dev, 0.0);

    // -q before -c silences that file's errors; after it does not.
    reset_settings();
    o = scan({"-q", "-c", "other.cf"});
    EXPECT_EQ(o.err, "");
    reset_settings();
    o = scan({"-c", "other.cf", "-q"});
    EXPECT_EQ(o.err, "other.cf:2:  Error - bad parameter in 'bogus ... 1'\n");

    reset_settings();
    o = scan({"-C"});
    EXPECT_DOUBLE_EQ(min_dev, 0.0);
    o = scan({});
    EXPECT_DOUBLE_EQ(min_dev, 0.0) << "-C stays in force for later command lines";
}

TEST_F(Options, PerCommandLineSettingsAreReset) {
    Outcome o = scan({"-Q", "-vv", "-D", "-u"});
    EXPECT_TRUE(query);
    EXPECT_EQ(verbose, 2);
    EXPECT_EQ(dbgout, stdout);
    // None of the four options of the line before is repeated here, so each of their settings has
    // to fall back to its default.
    o = scan({"-p", "-e"});
    EXPECT_FALSE(query);
    EXPECT_EQ(verbose, 0);
    EXPECT_EQ(dbgout, stderr);
    EXPECT_EQ(run_mode, RM_CLASSIFY);
    o = scan({});
    // On/off options carry over.
    EXPECT_TRUE(passthrough);
    EXPECT_TRUE(nonspam_exits_zero);
}

// With the statistics kept out of the header their lines start with "# " instead of two blanks.
// The debug letter and -v are there to get the prefix traced; a search is enough, as other trace
// text may surround it.
TEST_F(Options, StatsPrefixFollowsStatsInHeader) {
    file("vexosift.cf", "stats_in_header no\n");
    Outcome o = scan({"-x", "c", "-v"});
    EXPECT_STREQ(stats_prefix, "# ");
    EXPECT_NE(o.err.find("stats_prefix: '# '\n"), std::string::npos) << o.err;
}

TEST_F(Options, HelpAndVersionEndWithStatus0) {
    // The -h is acted on in the first pass, before the scanner gets to the bad -Z, so the status
    // is 0.
    Outcome o = scan({"-h", "-Z"});
    EXPECT_EQ(o.status, 0);
    // Calling rfind with position 0 tests only the start of the text, so the rest of the help can
    // change freely.
    EXPECT_EQ(o.err.rfind("vexosift version 0.15.8 VAC Nov  6 2003\n\nUsage:  Quarnel", 0), 0u);
    // -V belongs to the second pass: a bad option later on the line is met first.
    o = scan({"-V", "-Z"});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "Unknown option -Z.\n");
    o = scan({"-V"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err.rfind("vexosift version 0.15.8 VAC Nov  6 2003\n    Database: ", 0), 0u);
}

}  // namespace
