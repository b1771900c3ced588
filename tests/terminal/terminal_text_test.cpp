// tqrunner_tui end to end: the runner's UTF-8 lines and the typed path are
// drawn as text whatever locale the station left, and a byte limit that
// cuts a character in two draws no garbage.
#include "files.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tqtest::terminal;

namespace {

const std::string polish = "Zażółć gęślą jaźń";

void start(terminal_session &s, const std::string &startup)
{
    s.open_stream();
    s.write("TQrunner vr:2.0-żółty pid:0\n" + startup + "Proclog output:\n");
    ASSERT_TRUE(s.wait_row(5, "1")) << "the table never appeared";
}

struct locale_case {
    const char *name;
    tqtest::env_list env;
};

}  // namespace

TEST(TerminalText, PolishLettersAreDrawnInEveryLocale)
{
    const std::vector<std::string> all = {"LC_ALL", "LC_CTYPE", "LANG"};
    const locale_case cases[] = {
        {"no locale set", {}},
        {"C", {{"LC_ALL", "C"}}},
        {"POSIX", {{"LANG", "POSIX"}}},
        {"C.UTF-8", {{"LANG", "C.UTF-8"}}},
    };
    for (const locale_case &c : cases) {
        SCOPED_TRACE(c.name);
        terminal_session s(session_options{.env = c.env, .unset = all});
        start(s, "Inicjalizacja sprzętu: OK\n");
        EXPECT_EQ(s.row(1), " | TQrunner vr:2.0-żółty pid:0");
        s.write("12:00:00 INFO:\t" + polish + "\n");
        ASSERT_TRUE(s.wait_row(16, polish)) << s.row(16);
        s.keys("e");
        ASSERT_TRUE(s.wait_row(7, "Inicjalizacja sprzętu: OK")) << s.row(7);
        s.keys("e");
        ASSERT_TRUE(wait_for([&] { return s.row(7).find("Inicjalizacja") == std::string::npos; }));
        s.keys("x");
        EXPECT_EQ(s.wait_status(), 0);
    }
}

TEST(TerminalText, ACharacterCutByALimitDrawsNoGarbage)
{
    terminal_session s;
    // A start-up line whose 30th and 31st bytes are one letter.
    start(s, std::string(29, 'a') + "ł and more\n");

    // The log's 50-byte cut: the half letter is left out and the entry
    // still covers the 50 columns a longer entry showed before.
    s.write(std::string(60, 'L') + "\n");
    ASSERT_TRUE(s.wait_row(16, "LLLL"));
    s.write(std::string(49, 'a') + "ł tail\n");
    ASSERT_TRUE(s.wait_row(16, "aaaa"));
    EXPECT_EQ(s.row(16), " | " + std::string(49, 'a'));
    s.write(std::string(60, 'L') + "\n");
    std::string letters;
    for (int i = 0; i < 30; ++i)
        letters += "ż";
    s.write(letters + "\n");
    ASSERT_TRUE(s.wait_row(16, "żż"));
    std::string cut;
    for (int i = 0; i < 25; ++i)
        cut += "ż";
    EXPECT_EQ(s.row(16), " | " + cut);

    // A line of more than 99 bytes comes in pieces; the letter split
    // between them is in neither.
    s.write(std::string(98, 'b') + "ś koniec\n");
    ASSERT_TRUE(s.wait_row(16, "koniec"));
    EXPECT_EQ(s.row(16), " |  koniec");
    EXPECT_EQ(s.row(17), " | " + std::string(50, 'b'));

    // The start-up window's 30-byte cut.
    s.keys("e");
    ASSERT_TRUE(s.wait_row(6, "+--(TQrunner initialization)"));
    EXPECT_EQ(s.row(7).substr(10), "| " + std::string(29, 'a') + std::string(21, ' ') + "|");
    s.keys("e");
    ASSERT_TRUE(wait_for([&] { return s.row(6).find("TQrunner init") == std::string::npos; }));
    s.keys("x");
    EXPECT_EQ(s.wait_status(), 0);
}

TEST(TerminalText, TypedPathKeepsWholeCharacters)
{
    terminal_session s;
    start(s, "");
    const std::string dir = s.dir().path().string() + "/";
    const std::string name = dir + "wynik-żółw.txt";
    s.keys("q");
    ASSERT_TRUE(s.wait_row(10, "Save scores"));
    s.keys(name);
    ASSERT_TRUE(s.wait_row(11, "| Path:    " + name)) << s.row(11);
    s.key("Enter");
    EXPECT_TRUE(wait_for([&] { return tqtest::file_exists(name); }));

    // 98 bytes, then a letter of two: it no longer fits and is refused.
    const std::string kept = dir + std::string(98 - dir.size(), 'p');
    int bells = s.bells();
    s.keys("q");
    ASSERT_TRUE(s.wait_row(10, "Save scores"));
    s.keys(kept + "ł");
    s.key("Enter");
    EXPECT_TRUE(wait_for([&] { return tqtest::file_exists(kept); }));
    EXPECT_TRUE(wait_for([&] { return s.bells() > bells; }));
    s.keys("x");
    EXPECT_EQ(s.wait_status(), 0);
}
