// Result formats: the directives of expand_format, the tag and spamicity
// format tables, terse modes and the registration line.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "options_support.h"

using namespace vexotest;

namespace {

// These live outside the fixture because the scorer's function members are given lambdas without
// captures, which can only reach static data. The values outlast a test, so one that depends on
// them calls result() first.
int fake_status = RC_SPAM;
double fake_score = 0.9987;

// The scorer under test is a copy of the Fisher scorer with only classify and last_score replaced.
// The text of %a therefore stays "fisher", while status and score are whatever result() last
// stored.
class Format : public SettingsTest {
  protected:
    scorer_t fake = fisher_scorer;
    void SetUp() override {
        SettingsTest::SetUp();
        fake.classify = [] { return fake_status; };
        fake.last_score = [] { return fake_score; };
        scorer = &fake;
    }
    void result(int status, double score) {
        fake_status = status;
        fake_score = score;
    }
    std::string expand(const char *format, size_t size = FORMAT_BUFFER_SIZE) {
        // The buffer starts filled with a byte that is not NUL, so a missing terminator shows up
        // as trailing 0x7f characters in the returned string.
        std::string buf(size, '\x7f');
        expand_format(buf.data(), size, format);
        return buf.c_str();
    }
};

TEST_F(Format, Directives) {
    // For spam %d prints 1 - score, 0.0013 for 0.9987, and for ham the score itself. The # flag
    // does so only very close to 1: 0.9995 becomes 5.00e-04 but 0.99 stays. On text a precision
    // cuts, yet a width does not pad, so %-8.3c gives just "Uns".
    struct Case {
        int status;
        double score;
        const char *format;
        const char *want;
    } cases[] = {
        {RC_SPAM, 0.9987, "%h: %c, tests=vexosift, spamicity=%p, version=%v",
         "X-Vexosity: Yes, tests=vexosift, spamicity=0.998700, version=0.15.8 VAC Nov  6 2003"},
        {RC_SPAM, 0.9987, "%1.1c %f", "Y 0.998700"},
        {RC_SPAM, 0.9987, "%0.16f", "0.9987000000000000"},
        {RC_SPAM, 0.9987, "%d", "0.001300"},
        {RC_HAM, 0.2, "%d", "0.200000"},
        {RC_SPAM, 0.9995, "%#e", "5.00e-04"},
        {RC_SPAM, 0.99, "%#e", "9.90e-01"},
        {RC_HAM, 0.5, "%#e", "5.00e-01"},
        {RC_SPAM, 0.9995, "%#f", "0.000500"},
        {RC_SPAM, 0.9987, "%e|%.3e|%g|%.2g|%f|%.2f|%010.3f", "9.99e-01|9.987e-01|0.9987|1|0.998700|1.00|0.999"},
        {RC_SPAM, 0.9987, "%o", "9.50e-01"},
        {RC_SPAM, 0.9987, "%.1o", "9.5e-01"},
        {RC_HAM, 0.1, "%c %.1c", "No N"},
        {RC_UNSURE, 0.5, "%c %.2c %-8.3c", "Unsure Un Uns"},
        {RC_HAM, 0.1, "%a %.3a", "fisher fis"},
        {RC_HAM, 0.1, "100%% %l.", "100% ."},
        {RC_HAM, 0.1, "", ""},
        {RC_HAM, 0.1, "50%", "50"},
        // A precision beyond what 19 characters can show is harmless.
        {RC_SPAM, 0.9987, "%.99999999999f", "0.99870000000000003"},
    };
    // This is the value that %o prints.
    spam_cutoff = 0.95;
    for (const auto &c : cases) {
        result(c.status, c.score);
        EXPECT_EQ(expand(c.format), c.want) << c.format;
    }
}

TEST_F(Format, TagsFormatsAndLogTag) {
    result(RC_HAM, 0.25);
    // Commas and blanks both separate the tags, given in the order spam, ham, unsure, and a fourth
    // word is ignored without an error. A shorter list is accepted too.
    EXPECT_TRUE(set_spamicity_tags("spam, ham,unsure extra"));
    EXPECT_EQ(expand("%c"), "ham");
    EXPECT_TRUE(set_spamicity_tags("Junk"));
    result(RC_SPAM, 0.99);
    EXPECT_EQ(expand("%c"), "Junk");

    // The formats go by status in the same order. Only two are given, so unsure still prints with
    // six decimals.
    EXPECT_TRUE(set_spamicity_formats("%5.2f,%.1e"));
    EXPECT_EQ(expand("%p|%d"), " 0.99| 0.01");
    result(RC_HAM, 0.25);
    EXPECT_EQ(expand("%p|%d"), "2.5e-01|2.5e-01");
    result(RC_UNSURE, 0.5);
    EXPECT_EQ(expand("%p"), "0.500000");

    logtag = "mytag";
    EXPECT_EQ(expand("[%l]"), "[mytag]");
    spam_header_name = "X-Other";
    EXPECT_EQ(expand("%h"), "X-Other");
}

TEST_F(Format, SpamicityFormatsAcceptOnlyOneDoubleConversion) {
    // The accepted string is used as a printf format with one double, so it must consume exactly
    // that. A "*" would take an extra int and %Lf expects a long double, whereas the l in %lf
    // changes nothing. Width and precision may have three digits at most.
    struct Case {
        const char *format;
        bool ok;
    } cases[] = {
        {"%f", true},      {"%0.6f", true},     {"%-+ #08.3e", true}, {"%G", true},   {"%a", true},
        {"%lf", true},     {"p=%0.3g%%", true}, {"%%%f", true},       {"%.f", true},  {"%999.999E", true},
        {"", false},       {"abc", false},      {"%%", false},        {"%s", false},  {"%d", false},
        {"%n", false},     {"%f%f", false},     {"%*f", false},       {"%.*f", false}, {"%1234f", false},
        {"%.1000f", false}, {"%Lf", false},     {"%hf", false},       {"%", false},   {"%5", false},
        {"%f%", false},    {"%'f", false},      {"%1$f", false},
    };
    for (const auto &c : cases) EXPECT_EQ(is_double_format(c.format), c.ok) << c.format;

    // One bad format rejects the whole list: the valid %e in front of it is not taken over either.
    EXPECT_FALSE(set_spamicity_formats("%e %n"));
    EXPECT_STREQ(spamicity_format(0), "%0.6f");
}

TEST_F(Format, TerseModes) {
    result(RC_SPAM, 0.9987);
    terse = true;
    char buf[FORMAT_BUFFER_SIZE];
    EXPECT_STREQ(format_result_line(buf, sizeof buf), "Y 0.998700");
    set_terse_mode(1);
    EXPECT_STREQ(format_result_line(buf, sizeof buf), "S 0.9987");
    EXPECT_EQ(verbose, 1);
    set_terse_mode(2);
    EXPECT_STREQ(format_result_line(buf, sizeof buf), "0.9987000000000000");
    terse = false;
    // Turning terse off brings the header line back, but the tag is now "Spam" and no longer
    // "Yes", since the terse modes changed it. Searching backwards from position 0 only tests for
    // a prefix.
    EXPECT_EQ(std::string(format_result_line(buf, sizeof buf)).rfind("X-Vexosity: Spam, ", 0), 0u);

    Outcome o = capture([] { set_terse_mode(3); });
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "Invalid '-T' usage\n");
}

TEST_F(Format, RegistrationLine) {
    char buf[FORMAT_BUFFER_SIZE];
    // Before any registration the text is empty and both counts are 0.
    EXPECT_EQ(expand("[%r] %w %m"), "[] 0 0");
    EXPECT_STREQ(format_log_update(buf, sizeof buf, "N", "s", 12, 3), "register-Ns, 12 words, 3 messages");
    // The values stay until the next registration.
    EXPECT_EQ(expand("%r %w %m"), "Ns 12 3");
}

TEST_F(Format, Date) {
    EXPECT_TRUE(std::regex_match(expand("at %D."), std::regex("at \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\.")));
    // No room: nothing is written, and that is no error.
    EXPECT_EQ(expand("ab%D", 12), "ab");
}

TEST_F(Format, NothingIsWrittenPastTheBuffer) {
    // Literal text fills the buffer up to its NUL; one more character is too long.
    EXPECT_EQ(expand(std::string(255, 'a').c_str()), std::string(255, 'a'));
    Outcome o = capture([&] { expand(std::string(256, 'a').c_str()); });
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "header format is too long.\n");

    // A directive's text needs one byte to spare besides the NUL.
    spam_header_name = "12345678";
    // 8 characters, the spare byte and the NUL make exactly 10. Nine characters and a NUL would
    // also fill 10 bytes, but are refused.
    EXPECT_EQ(expand("%h", 10), "12345678");
    spam_header_name = "123456789";
    o = capture([&] { expand("%h", 10); });
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "header format is too long.\n");

    // The default line with a long header name does not fit 256 bytes.
    std::string name(200, 'X');
    // The setting only points into name, so the string has to stay alive until the capture below
    // is done.
    spam_header_name = name.c_str();
    o = capture([] {
        char buf[FORMAT_BUFFER_SIZE];
        format_result_line(buf, sizeof buf);
    });
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "header format is too long.\n");
}

TEST_F(Format, UnknownDirectiveEndsTheProcess) {
    // The letter reported is the one after flags, width and precision. A blank is no flag here, so
    // "% f" fails on the blank, although the spamicity formats do accept it.
    struct Case {
        const char *format;
        char letter;
    } cases[] = {{"%x", 'x'}, {"ok %5.2y", 'y'}, {"% f", ' '}, {"%#-.3!", '!'}};
    for (const auto &c : cases) {
        Outcome o = capture([&] { expand(c.format); });
        EXPECT_EQ(o.status, 3) << c.format;
        EXPECT_EQ(o.err, std::string("unknown header format directive: '") + c.letter + "'\n") << c.format;
    }
}

TEST_F(Format, TraceWithDebugLetterF) {
    debug_mask = 1u << ('f' - 'a');
    verbose = 1;
    Outcome o = capture([&] { expand("%%c"); });
    // The text is expanded once only: the "%c" that results from "%%c" is not read as a directive
    // again.
    EXPECT_EQ(o.err, "%c\n");
}

}  // namespace
