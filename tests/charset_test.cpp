// Character-set tables: the list of names, the pair tables, case folding,
// non-ASCII replacement and charset parameter names; then the same through the
// whole tokenizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset.h"
#include "mime.h"
#include "mime_helpers.h"

using mimetest::DebugCapture;
using mimetest::has_token;
using mimetest::message_tokens;

namespace {

// The 66 Russian letters, capitals then small ones, "yo" after "ye".
const std::string russian_koi8r =
    "\xE1\xE2\xF7\xE7\xE4\xE5\xB3\xF6\xFA\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF0\xF2\xF3\xF4\xF5\xE6\xE8\xE3\xFE\xFB\xFD"
    "\xFF\xF9\xF8\xFC\xE0\xF1\xC1\xC2\xD7\xC7\xC4\xC5\xA3\xD6\xDA\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xD2\xD3\xD4\xD5"
    "\xC6\xC8\xC3\xDE\xDB\xDD\xDF\xD9\xD8\xDC\xC0\xD1";
// The letters stand in the same order as in russian_koi8r, which lets the mapping tests compare
// whole strings position by position.
const std::string russian_cp1251 =
    "\xC0\xC1\xC2\xC3\xC4\xC5\xA8\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9"
    "\xDA\xDB\xDC\xDD\xDE\xDF\xE0\xE1\xE2\xE3\xE4\xE5\xB8\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF0\xF1\xF2\xF3"
    "\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF";
// Also the expected output: the koi8-r and windows-1251 tables map their letters onto these bytes,
// and the cp866 table leaves them as they are.
const std::string russian_cp866 =
    "\x80\x81\x82\x83\x84\x85\xF0\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99"
    "\x9A\x9B\x9C\x9D\x9E\x9F\xA0\xA1\xA2\xA3\xA4\xA5\xF1\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF\xE0\xE1\xE2\xE3"
    "\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF";

// Passes each byte through the global charset_table, so the result depends on the last
// init_charset_table call. The loop variable is unsigned because a signed char from 0x80 up would
// be a negative index.
std::string mapped(const std::string &s) {
    std::string out;
    for (unsigned char c : s) out.push_back(static_cast<char>(charset_table[c]));
    return out;
}

// The two settings and the tables are process-wide, so each test starts from us-ascii with both
// settings off and puts that state back afterwards.
class Charset : public ::testing::Test {
  protected:
    void SetUp() override {
        // The settings must be cleared before the tables are built, since init_charset_table reads
        // them while filling casefold_table.
        ignore_case = false;
        replace_nonascii_characters = false;
        init_charset_table("us-ascii");
    }
    // SetUp is virtual: in CharsetTokens this call reaches the override, which begins with
    // Charset::SetUp, so the reset happens there too.
    void TearDown() override { SetUp(); }
};

}  // namespace

TEST_F(Charset, DefaultTables) {
    set_default_tables();
    for (int b = 0; b < 256; ++b) {
        // Tab and newline are the only bytes below 32 that stay: 9 maps to 9, while 13 and 127
        // become a space.
        const bool control = (b < 32 && b != '\t' && b != '\n') || b == 127;
        EXPECT_EQ(charset_table[b], control ? ' ' : b) << b;
        EXPECT_EQ(casefold_table[b], b) << b;
    }
}

TEST_F(Charset, UsAsciiPairs) {
    init_charset_table("us-ascii");
    EXPECT_EQ(mapped("\xA0\x93\x94\x92\xA9\xAE\r\f"), std::string(" \"\"'    "));
    // The explicit length 6 keeps the NUL in the input; it must come out as a space like the other
    // control bytes.
    EXPECT_EQ(mapped(std::string("a\0b\tc\n", 6)), "a b\tc\n");
    EXPECT_EQ(charset_table[0xE9], 0xE9);
    EXPECT_EQ(charset_table[0x91], 0x91) << "only the listed quotes move";
}

TEST_F(Charset, EveryListedNameIsFoundCaseBlind) {
    const char *names[] = {"default",      "us-ascii",     "iso8859-1",      "iso8859-2",  "iso8859-3",
                           "iso8859-4",    "iso8859-5",    "iso8859-6",      "iso8859-7",  "iso8859-8",
                           "iso8859-9",    "iso8859-10",   "iso8859-13",     "iso8859-14", "iso8859-15",
                           "cp866",        "KOI8-R",       "Windows-1251",   "windows-1252", "windows-1256",
                           "UTF-8",        "iso2022-jp",   "euc-kr",         "iso2022-kr", "ks-c-5601-1987",
                           "big5",         "csbig5",       "gb2312",         "csgb2312"};
    for (const char *name : names) {
        // A fresh capture for each name keeps the trace of one lookup out of the next comparison.
        DebugCapture dbg("c", 2);
        init_charset_table(name);
        EXPECT_EQ(dbg.text(), " ... found.\n") << name;
    }
}

TEST_F(Charset, UnknownNamesGiveTheDefaultTables) {
    // Near misses: init_charset_table takes a name as given apart from case, so "iso-8859-1" with
    // its extra hyphen and "utf-8 " with its blank are unknown here. Dropping the hyphen is the
    // work of got_charset.
    const char *names[] = {"unknown-8bit", "iso-8859-1", "iso8859-11", "koi8", "utf-8 ", ""};
    for (const char *name : names) {
        // Loading koi8-r first makes a leftover table visible: it maps 0xC1 to 0xA0, so the
        // identity checked below proves that the unknown name rebuilt the tables.
        init_charset_table("koi8-r");
        replace_nonascii_characters = true;
        DebugCapture dbg("c", 1);
        init_charset_table(name);
        EXPECT_EQ(dbg.text(), std::string("Unknown charset '") + name + "';  using default.\n");
        EXPECT_EQ(charset_table[0xC1], 0xC1) << name;
        EXPECT_EQ(charset_table[0xA0], 0xA0) << name << ": not even the ASCII pairs";
        EXPECT_EQ(charset_table['\r'], ' ') << name;
        EXPECT_EQ(casefold_table[0xE9], 0xE9) << name << ": no non-ASCII replacement";
        replace_nonascii_characters = false;
    }
    init_charset_table(nullptr);
    EXPECT_EQ(charset_table[0xC1], 0xC1);
}

TEST_F(Charset, RussianLettersLandOnCodePage866) {
    init_charset_table("koi8-r");
    // All three charsets meet on one set of bytes, so a word gives the same token whichever of
    // them the mail used.
    EXPECT_EQ(mapped(russian_koi8r), russian_cp866);
    init_charset_table("windows-1251");
    EXPECT_EQ(mapped(russian_cp1251), russian_cp866);
    init_charset_table("cp866");
    EXPECT_EQ(mapped(russian_cp866), russian_cp866);
}

TEST_F(Charset, KoiAndWindowsNonLetters) {
    init_charset_table("koi8-r");
    EXPECT_EQ(mapped("\x80\x92\x9A\xBF"), "\xC4\x20\xFC\xFF");  // box pieces, space, blocks
    init_charset_table("windows-1251");
    // The targets 0xC4 and 0xFF also appear in the koi8-r check above: non-letters of both
    // charsets share a few bytes.
    EXPECT_EQ(mapped("\x97\xA9"), "\xC4\xFF");
    EXPECT_EQ(charset_table[0x96], 0x96) << "unlisted bytes stay";
}

TEST_F(Charset, Latin9) {
    init_charset_table("iso8859-15");
    // Four different currency bytes fall together on one ASCII character.
    EXPECT_EQ(mapped("\xA4\xA3\xA2\xA5"), "$$$$") << "the euro sign ends a word as '$'";
    // In order: 0xA1 gives '!', 0xAB and 0xBB a double quote, 0xBF '?', 0xD7 '*', 0xF7 '/', and
    // 0xA0 and 0xB5 a space.
    EXPECT_EQ(mapped("\xA1\xAB\xBB\xBF\xD7\xF7\xA0\xB5"), "!\"\"?*/  ");
    EXPECT_EQ(mapped("\xA6\xA8\xB4\xB8\xBE\xE9"), "\xA6\xA8\xB4\xB8\xBE\xE9") << "the Latin-9 letters stay";
    EXPECT_EQ(charset_table[0x93], 0x93) << "no ASCII pairs here";
}

TEST_F(Charset, IgnoreCaseFoldsAsciiCapitalsOnly) {
    ignore_case = true;
    init_charset_table("koi8-r");
    EXPECT_EQ(casefold_table['A'], 'a');
    EXPECT_EQ(casefold_table['Z'], 'z');
    EXPECT_EQ(casefold_table['a'], 'a');
    // '@' and '[' are the neighbours of 'A' and 'Z' in ASCII, so they catch a range that is one
    // too wide at either end.
    EXPECT_EQ(casefold_table['@'], '@');
    EXPECT_EQ(casefold_table['['], '[');
    // 0x80 is the first capital of russian_cp866, the bytes that koi8-r letters are mapped to.
    EXPECT_EQ(casefold_table[0x80], 0x80) << "a Cyrillic capital is not folded";
    ignore_case = false;
    init_charset_table("koi8-r");
    EXPECT_EQ(casefold_table['A'], 'A') << "the setting is read at every rebuild";
}

TEST_F(Charset, ReplaceNonascii) {
    replace_nonascii_characters = true;
    // True marks charsets whose bytes from 128 up all fold to '?'; false marks those that keep
    // them even with the setting on.
    const std::pair<const char *, bool> rows[] = {
        {"us-ascii", true}, {"default", true},     {"iso8859-1", true}, {"utf-8", true}, {"big5", true},
        {"koi8-r", false},  {"windows-1251", false}, {"cp866", false},  {"iso8859-15", false}, {"iso8859-2", false},
    };
    for (const auto &[name, replaced] : rows) {
        init_charset_table(name);
        for (int b = 128; b < 256; ++b) EXPECT_EQ(casefold_table[b], replaced ? '?' : b) << name << " " << b;
        EXPECT_EQ(casefold_table['e'], 'e');
    }
    init_charset_table("us-ascii");
    EXPECT_EQ(charset_table[0xA0], ' ') << "charset_table is not touched";

    replace_nonascii_characters = false;
    set_default_tables();
    // Changed by hand so that one high byte no longer maps to itself. replace_nonascii must leave
    // that entry alone, while its untouched neighbour 0xE1 becomes '?'.
    casefold_table[0xE0] = 'x';
    replace_nonascii();
    EXPECT_EQ(casefold_table[0xE0], 'x') << "only bytes that still map to themselves";
    EXPECT_EQ(casefold_table[0xE1], '?');
}

TEST_F(Charset, GotCharsetNormalisesTheName) {
    struct NameCase {
        const char *match;
        // The name after normalising: lower case, quotes removed with anything behind the closing
        // one, '_' turned into '-', and one hyphen dropped after a leading "iso". So ISO_8859-1
        // becomes iso8859-1, but iso--8859-1 keeps a hyphen and stays unknown, and the "iso-"
        // inside ascii-iso-x is not touched.
        const char *name;
        bool known;
    };
    const NameCase cases[] = {
        {"charset=\"KOI8-R\"", "koi8-r", true},
        {"charset=iso-8859-5", "iso8859-5", true},
        {"charset=ISO_8859-1", "iso8859-1", true},
        {"charset=\"ISO-8859-15\"", "iso8859-15", true},
        {"charset=\"windows_1251\"", "windows-1251", true},
        {"CHARSET=US-ASCII", "us-ascii", true},
        {"charset=\"utf-8\"trailing", "utf-8", true},
        {"charset=iso--8859-1", "iso-8859-1", false},
        {"charset=ascii-iso-x", "ascii-iso-x", false},
        {"charset=unknown-8bit", "unknown-8bit", false},
        {"charset=\"\"", "", false},
        {"charset=", "", false},
    };
    for (const NameCase &c : cases) {
        DebugCapture dbg("c", 2);
        got_charset(c.match);
        // At this level the trace shows the normalised name first and the result of the lookup
        // second, so one comparison covers both steps.
        std::string want = std::string("got_charset( '") + c.name + "' )\n";
        want += c.known ? std::string(" ... found.\n") : std::string("Unknown charset '") + c.name + "';  using default.\n";
        EXPECT_EQ(dbg.text(), want) << c.match;
    }
}

TEST_F(Charset, GotCharsetSelectsTheTables) {
    got_charset("charset=\"ISO-8859-15\"");
    EXPECT_EQ(charset_table[0xA4], '$');
    got_charset("charset=koi8-r");
    EXPECT_EQ(charset_table[0xC1], 0xA0);
    EXPECT_EQ(charset_table[0xA4], 0xD6);
    // Follows koi8-r on purpose: 0xC1 has to return from 0xA0 to itself, so an unknown name does
    // not keep the charset set before it.
    got_charset("charset=unknown-8bit");
    EXPECT_EQ(charset_table[0xC1], 0xC1);
    EXPECT_EQ(charset_table[0xA0], 0xA0);
}

// --- through the tokenizer ------------------------------------------------------

namespace {

class CharsetTokens : public Charset {
  protected:
    void SetUp() override {
        // The base reset comes first, so the tables are in their starting state even when the test
        // is then skipped.
        Charset::SetUp();
        if (!mimetest::tokenizer_available()) GTEST_SKIP() << "the tokenizer is not on this branch yet";
    }
};

// The charset text goes into the header unchanged, so a caller that wants it quoted includes the
// quotes. The third word is the rest from offset 44, again 22 letters.
std::string russian_message(const std::string &charset, const std::string &letters) {
    // Three words of 22 letters cut from the alphabet (tokens are at most 30 bytes).
    return "From: a@example.com\nSubject: test\nContent-Type: text/plain; charset=" + charset + "\n\n" +
           letters.substr(0, 22) + " " + letters.substr(22, 22) + " " + letters.substr(44) + "\n";
}

// Keeps the tokens with at least one byte from 128 up, in their order. This drops the ASCII header
// tokens, so the tests can compare complete lists; the break stops a token from being added once
// per high byte.
std::vector<std::string> high_byte_tokens(const std::vector<std::string> &tokens) {
    std::vector<std::string> out;
    for (const std::string &t : tokens)
        for (unsigned char c : t)
            if (c >= 128) {
                out.push_back(t);
                break;
            }
    return out;
}

}  // namespace

TEST_F(CharsetTokens, RussianInThreeCharsetsGivesTheSameTokens) {
    const auto koi = high_byte_tokens(message_tokens(russian_message("koi8-r", russian_koi8r)));
    // The quotes belong to the parameter, so this also runs the quoted form through the tokenizer.
    const auto win = high_byte_tokens(message_tokens(russian_message("\"windows-1251\"", russian_cp1251)));
    const auto dos = high_byte_tokens(message_tokens(russian_message("cp866", russian_cp866)));
    const std::vector<std::string> want = {russian_cp866.substr(0, 22), russian_cp866.substr(22, 22),
                                           russian_cp866.substr(44)};
    EXPECT_EQ(koi, want);
    EXPECT_EQ(win, want);
    EXPECT_EQ(dos, want);
}

TEST_F(CharsetTokens, EncodedWordCharsetHoldsForTheBody) {
    // Subject "Привет" in koi8-r; the body is koi8-r text without a charset
    // parameter. (The filler line keeps the body out of the scanner's look-ahead
    // while it matches the encoded word.)
    const auto tokens = message_tokens("Subject: =?koi8-r?b?8NLJ18XU?=\nX-Filler: none\n\n" +
                                       russian_koi8r.substr(33, 6) + "\n");
    // The expected bytes are code page 866, because the decoded subject passes through the koi8-r
    // table as body text does.
    EXPECT_TRUE(has_token(tokens, "subj:\x8F\xE0\xA8\xA2\xA5\xE2"));
    // Offset 33 is the first small letter, after 33 capitals. The body names no charset, so
    // finding these letters in code page 866 shows that the subject's charset is still in force.
    EXPECT_TRUE(has_token(tokens, russian_cp866.substr(33, 6)));
}

TEST_F(CharsetTokens, EuroSignEndsAWord) {
    const auto tokens =
        message_tokens("Content-Type: text/plain; charset=\"ISO-8859-15\"\n\nprice\xA4word\n");
    // The byte 0xA4 becomes '$' under this charset, which splits "price" from "word"; a byte left
    // as it was would have joined them.
    EXPECT_TRUE(has_token(tokens, "price"));
    EXPECT_TRUE(has_token(tokens, "word"));
}

TEST_F(CharsetTokens, ReplaceNonasciiCharacters) {
    replace_nonascii_characters = true;
    EXPECT_TRUE(has_token(message_tokens("Subject: x\n\ncaf\xE9 bar\n"), "caf?"));
    const auto koi = message_tokens("Content-Type: text/plain; charset=koi8-r\n\ncaf\xE9 bar\n");
    // 0xE9 is the tenth letter of russian_koi8r and 0x88 the tenth of russian_cp866.
    EXPECT_TRUE(has_token(koi, "caf\x88")) << "koi8-r maps the byte and keeps it";
}

TEST_F(CharsetTokens, IgnoreCase) {
    ignore_case = true;
    const auto tokens = message_tokens("Subject: x\n\nFREE free Free\n");
    EXPECT_TRUE(has_token(tokens, "free"));
    EXPECT_FALSE(has_token(tokens, "FREE"));
}

TEST_F(CharsetTokens, UnknownCharsetKeepsBytes) {
    const auto tokens = message_tokens("Content-Type: text/plain; charset=unknown-8bit\n\nab\xA0\x93xy\n");
    // Under us-ascii 0xA0 would become a space and 0x93 a quote, and the word would break there.
    EXPECT_TRUE(has_token(tokens, "ab\xA0\x93xy")) << "no ASCII pairs: the bytes stay in the word";
}
