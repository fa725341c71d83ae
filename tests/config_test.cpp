// Configuration files: line syntax, the typed tables, the standard files and
// the bad-parameter reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "graham.h"
#include "options_support.h"
#include "robinson.h"

using namespace vexotest;

namespace {

// Writes small configuration files, has them read, and checks the global settings, the returned
// flag and the exact text printed. Tests go through read(), or call capture() directly when they
// need other arguments; the outcome's status is -1 when the call returned and 3 where a bad value
// ended the process. A returned true means that the file had an error. The settings are globals
// that persist between reads, so a test that needs defaults again calls reset_settings().
class Config : public SettingsTest {
  protected:
    // Reads one file with errors reported; returns what it printed.
    Outcome read(const std::string &contents, bool *result = nullptr) {
        // The same test.cf is rewritten on each call, so a test can read it again by path
        // afterwards.
        std::string path = file("test.cf", contents);
        return capture([&] {
            // If the reader ends the process this line does not complete, and the caller's result
            // keeps the value it had.
            bool r = read_config_file(path.c_str(), false, true, 3);
            if (result) *result = r;
        });
    }
    std::string bad(int line, const std::string &key, const std::string &value) {
        return dir.file("test.cf") + ":" + std::to_string(line) + ":  Error - bad parameter in '" + key + " ... " +
               value + "'\n";
    }
};

TEST_F(Config, ValueSyntax) {
    // The holds functions look at the globals when they are called, after the file was read. The
    // rows show that '#' starts a comment after a number but belongs to a string value, that
    // "0.9,0.1" is accepted as 0.9 while "0.9x" is refused and leaves 0, that 99999999999 is
    // refused as too large for an int, and that keys are case-sensitive. The thresh_index and robs
    // lines are accepted without effect.
    struct Case {
        const char *line;
        std::function<bool()> holds;
        bool bad;
    } cases[] = {
        {"min_dev 0.1   # a comment\n", [] { return min_dev == 0.1; }, false},
        {"min_dev=0.2\n", [] { return min_dev == 0.2; }, false},
        {"min_dev 0.2\n", [] { return min_dev == 0.2; }, false},
        {"min_dev==0.2\n", [] { return min_dev == 0.2; }, false},
        {"min_dev\t = \t0.2\r\n", [] { return min_dev == 0.2; }, false},
        {"spam_cutoff 0.9,0.1\n", [] { return spam_cutoff == 0.9; }, false},
        {"spam_cutoff 0.9x\n", [] { return spam_cutoff == 0; }, true},
        {"spam_cutoff\n", [] { return spam_cutoff == 0; }, true},
        {"db_cachesize  12\t# MB\n", [] { return db_cachesize == 12; }, false},
        {"db_cachesize -3\n", [] { return db_cachesize == -3; }, false},
        {"db_cachesize 12MB\n", [] { return db_cachesize == 0; }, true},
        {"db_cachesize 99999999999\n", [] { return db_cachesize == 0; }, true},
        {"db_cachesize 1.5\n", [] { return db_cachesize == 0; }, true},
        {"spam_subject_tag [SPAM] # kept\n",
         [] { return std::string(spam_subject_tag ? spam_subject_tag : "") == "[SPAM] # kept"; }, false},
        {"header_format %h: %c %p  \n", [] { return std::string(header_format) == "%h: %c %p"; }, false},
        {"ignore_case yes\n", [] { return ignore_case; }, false},
        {"ignore_case T\n", [] { return ignore_case; }, false},
        {"ignore_case 1\n", [] { return ignore_case; }, false},
        {"header_line_markup No\n", [] { return !header_line_markup; }, false},
        {"header_line_markup f\n", [] { return !header_line_markup; }, false},
        {"header_line_markup 0\n", [] { return !header_line_markup; }, false},
        {"# min_dev 0.9\n; min_dev 0.9\n\n   \n\r\n", [] { return min_dev == 0; }, false},
        {"Min_Dev 0.3\n", [] { return min_dev == 0; }, true},
        {"thresh_index 12\nrobs whatever\n", [] { return thresh_index == 0; }, false},
    };
    for (const auto &c : cases) {
        // Several rows in a row expect min_dev to be 0.2; without the reset a line that did
        // nothing would pass on the value left by the row before.
        reset_settings();
        bool result = false;
        Outcome o = read(c.line, &result);
        EXPECT_EQ(o.status, -1) << c.line;
        EXPECT_TRUE(c.holds()) << c.line;
        EXPECT_EQ(result, c.bad) << c.line;
        // Ties the message to the flag: a bad line must print something and a good one must print
        // nothing.
        EXPECT_EQ(!o.err.empty(), c.bad) << c.line << o.err;
    }
}

TEST_F(Config, BadParameterReportsPathLineKeyAndValue) {
    // The first line is good and is applied, and reading goes on after each bad line, so three
    // reports arrive from one file.
    Outcome o = read("min_dev 0.1\nbogus 12\nmin_dev\nspam_cutoff = high\n");
    EXPECT_EQ(o.err, bad(2, "bogus", "12") + bad(3, "min_dev", "") + bad(4, "spam_cutoff", "high"));
    EXPECT_DOUBLE_EQ(min_dev, 0.1);

    // Not reported when errors are not to be reported, but still an error.
    std::string path = dir.file("test.cf");
    bool result = false;
    // The third argument is the switch for reporting; with false the same file prints nothing but
    // still returns true.
    o = capture([&] { result = read_config_file(path.c_str(), false, false, 3); });
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(result);
}

TEST_F(Config, LongLinesAreReadInPiecesOf199) {
    // 250 characters: the second piece starts at character 200.
    std::string first = "spam_subject_tag " + std::string(182, 'a');
    // The key and its space take 17 characters, and 17 + 182 = 199, so the first piece ends
    // exactly where min_dev begins.
    ASSERT_EQ(first.size(), 199u);
    // 12 characters of setting and 39 blanks make 51, which brings the whole line to 250. The
    // blanks after the number must not make it bad.
    std::string second = "min_dev 0.25" + std::string(39, ' ');
    Outcome o = read(first + second + "\nbogus\n");
    EXPECT_EQ(std::string(spam_subject_tag), std::string(182, 'a'));
    EXPECT_DOUBLE_EQ(min_dev, 0.25);
    // The line counter counts the pieces.
    EXPECT_EQ(o.err, bad(3, "bogus", ""));

    // A very long line without a known key is a run of bad pieces, nothing worse.
    reset_settings();
    o = read(std::string(5000, 'k') + "\n");
    EXPECT_EQ(o.status, -1);
    std::string want;
    // 5000 = 25 * 199 + 25, so there are 25 full pieces and a last one of 25 characters, each
    // reported under its own number.
    for (int piece = 1; piece <= 25; ++piece) want += bad(piece, std::string(199, 'k'), "");
    want += bad(26, std::string(25, 'k'), "");
    EXPECT_EQ(o.err, want);
}

TEST_F(Config, BinaryFileIsHandledLineByLine) {
    std::string bytes;
    // 7 is odd, so b * 7 modulo 256 takes each byte value once per round, zero bytes and newlines
    // included, and round shifts the sequence. The exact reports are not compared, just that the
    // reader returns and finds errors.
    for (int round = 0; round < 8; ++round)
        for (int b = 0; b < 256; ++b) bytes += static_cast<char>((b * 7 + round) & 0xff);
    bool result = false;
    Outcome o = read(bytes, &result);
    EXPECT_EQ(o.status, -1);
    EXPECT_TRUE(result);
    EXPECT_NE(o.err.find("Error - bad parameter"), std::string::npos);
}

TEST_F(Config, ValuesThatEndTheProcess) {
    // These values end the process instead of being reported as bad parameters. An empty boolean
    // is among them, and "Combined" shows that the wordlist type is matched with its case.
    struct Case {
        const char *line;
        std::string err;
    } cases[] = {
        {"timestamp maybe\n", "Invalid boolean value - maybe\n"},
        {"timestamp\t=\n", "Invalid boolean value - \n"},
        {"wordlist_mode xor\n", "Unknown wordlist type - 'xor'.\n"},
        {"wordlist_mode Combined\n", "Unknown wordlist type - 'Combined'.\n"},
    };
    for (const auto &c : cases) {
        Outcome o = read(c.line);
        EXPECT_EQ(o.status, 3) << c.line;
        EXPECT_EQ(o.err, c.err) << c.line;
    }
}

TEST_F(Config, AlgorithmKey) {
    Outcome o = read("algorithm Robinson\n");
    EXPECT_EQ(o.err, "");
    EXPECT_STREQ(scorer->algo_name, "robinson");

    o = read("algorithm xyz\n");
    // An unknown algorithm gives two messages: one that names just the first letter, 'x', and then
    // the ordinary report with the whole value. The scorer chosen before stays in place.
    EXPECT_EQ(o.err, "vexosift: Algorithm 'x' not supported._\n" + bad(1, "algorithm", "xyz"));
    EXPECT_STREQ(scorer->algo_name, "robinson");

    // After a command-line choice the key is accepted and does nothing.
    ASSERT_TRUE(choose_scorer('g', true));
    // Even the unknown name xyz passes without a message here, since the value is no longer acted
    // on once the choice came from the command line.
    o = read("algorithm fisher\nalgorithm xyz\n");
    EXPECT_EQ(o.err, "");
    EXPECT_STREQ(scorer->algo_name, "graham");
}

TEST_F(Config, ScorerTableIsSearchedFirst) {
    // Graham's table has no robx: the general table accepts and ignores it.
    ASSERT_TRUE(choose_scorer('g', false));
    Outcome o = read("robx 0.7\n");
    EXPECT_EQ(o.err, "");
    EXPECT_DOUBLE_EQ(robx, 0.0);

    // The same line now has to change robx, because the Fisher table is searched before the
    // general one that would merely accept the key.
    ASSERT_TRUE(choose_scorer('f', false));
    if (fisher_scorer.settings_table == nullptr) GTEST_SKIP() << "the Fisher scorer has no settings table yet";
    o = read("robx 0.7\n");
    EXPECT_EQ(o.err, "");
    EXPECT_DOUBLE_EQ(robx, 0.7);
}

TEST_F(Config, ListKeys) {
    // Tags may be separated by a comma with or without a blank. Just two formats are given, so the
    // third keeps "%0.6f".
    Outcome o = read("spamicity_tags spam, ham,unsure\nspamicity_formats %5.2f %e\n");
    EXPECT_EQ(o.err, "");
    EXPECT_STREQ(spamicity_tag(0), "spam");
    EXPECT_STREQ(spamicity_tag(1), "ham");
    EXPECT_STREQ(spamicity_tag(2), "unsure");
    EXPECT_STREQ(spamicity_format(0), "%5.2f");
    EXPECT_STREQ(spamicity_format(1), "%e");
    EXPECT_STREQ(spamicity_format(2), "%0.6f");

    // A format for anything but one double is refused whole.
    o = read("spamicity_formats %f %s\n");
    // "%f" alone would be fine, but slot 0 still holds "%5.2f" afterwards: the list is checked
    // completely before a format is stored.
    EXPECT_EQ(o.err, bad(1, "spamicity_formats", "%f %s"));
    EXPECT_STREQ(spamicity_format(0), "%5.2f");
    EXPECT_STREQ(spamicity_format(1), "%e");
}

TEST_F(Config, TracesWithDebugLetterC) {
    // A scorer with a table of its own, to show the order of the search.
    static double own = 0;
    // The row with a null name ends the table.
    static const parm_desc own_table[] = {{"own", CP_DOUBLE, &own, nullptr}, {nullptr, CP_BOOLEAN, nullptr, nullptr}};
    // Static, because scorer still points at this copy after the function returns; the copy also
    // leaves the real Fisher scorer's table untouched.
    static scorer_t fake = fisher_scorer;
    fake.settings_table = own_table;
    scorer = &fake;

    // Each debug letter is one bit counted from 'a', so 'c' is 1 << 2, which is 4.
    debug_mask = 1u << ('c' - 'a');
    verbose = 3;
    std::string path = file("test.cf", "update_dir /x\n");
    Outcome o = capture([&] { read_config_file(path.c_str(), false, true, 3); });
    // The trace shows the search order: the scorer's own table comes first, then the general one
    // row by row until update_dir matches. Adding or moving a general row before update_dir
    // changes this text.
    EXPECT_EQ(o.err, "Reading " + path +
                         "\n"
                         "Testing:  update_dir /x\n"
                         "Testing:  own\n"
                         "Testing:  stats_in_header\n"
                         "Testing:  user_config_file\n"
                         "Testing:  algorithm\n"
                         "Testing:  vexosift_dir\n"
                         "Testing:  wordlist\n"
                         "Testing:  update_dir\n"
                         "update_dir -> '/x'\n"
                         "   Found it!\n");

    verbose = 1;
    // A missing file gives a message at this verbosity but returns false, so it does not count as
    // an error in the configuration.
    o = capture([&] { EXPECT_FALSE(read_config_file("missing.cf", false, true, 3)); });
    EXPECT_EQ(o.err, "Cannot open missing.cf: No such file or directory\n");
}

TEST_F(Config, OtherTypesAndRowsWithoutTarget) {
    char letter = 0;
    const parm_desc char_row = {"letter", CP_CHAR, &letter, nullptr};
    // A character setting takes the first character of the value and ignores the rest.
    EXPECT_TRUE(set_config_value(&char_row, "xyz", 3));
    EXPECT_EQ(letter, 'x');
    // A row without a target accepts its key with any value: "not a number" is no error although
    // the type is integer.
    const parm_desc nothing = {"nothing", CP_INTEGER, nullptr, nullptr};
    EXPECT_TRUE(set_config_value(&nothing, "not a number", 3));
}

TEST_F(Config, DirectoryValueIsHomeExpanded) {
    Outcome o = read("vexosift_dir ~/lists\n");
    EXPECT_EQ(o.err, "");
    if (default_wordlist == nullptr) GTEST_SKIP() << "the wordlist module makes no lists yet";
    EXPECT_STREQ(default_wordlist->directory, (dir.path() + "/lists").c_str());
}

TEST_F(Config, ReadErrorIsReported) {
    std::string sub = dir.file("adir");
    // A directory can be opened for reading, but reading from it fails, which reaches the read
    // error path without special set-up. Unlike a missing file this returns true.
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    bool result = false;
    Outcome o = capture([&] { result = read_config_file(sub.c_str(), false, true, 3); });
    EXPECT_TRUE(result);
    EXPECT_EQ(o.err, "Error reading file \"" + sub + "\"\n.");
}

TEST_F(Config, StandardFiles) {
    // "vexosift.cf" names the user file, which is then read with "~" expanded.
    file("vexosift.cf", "user_config_file ~/my.cf\nmin_dev 0.2\n");
    file("my.cf", "spam_cutoff 0.8\n");
    // This file must not be read in the first run, because user_config_file names another one:
    // min_dev stays 0.2 and does not become 0.9.
    file(".vexosift.cf", "robs 0.3\nmin_dev 0.9\n");
    Outcome o = capture([] { read_config_files(true); });
    EXPECT_EQ(o.err, "");
    EXPECT_DOUBLE_EQ(min_dev, 0.2);
    EXPECT_DOUBLE_EQ(spam_cutoff, 0.8);

    // The default user file is "~/.vexosift.cf"; a missing "vexosift.cf" is skipped.
    reset_settings();
    ASSERT_EQ(remove(dir.file("vexosift.cf").c_str()), 0);
    o = capture([] { read_config_files(true); });
    EXPECT_EQ(o.err, "");
    // The 0.9 comes from .vexosift.cf, which was on disk all along and is used now that nothing
    // names a different user file.
    EXPECT_DOUBLE_EQ(min_dev, 0.9);

    reset_settings();
    suppress_config_file = true;
    o = capture([] { read_config_files(true); });
    // .vexosift.cf still sets min_dev to 0.9, so 0.0 shows that the flag kept it from being read.
    EXPECT_DOUBLE_EQ(min_dev, 0.0);
}

}  // namespace
