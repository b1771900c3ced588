// Text on the screen, without a screen: the locale, what of a cut text is
// drawn, and the typed path's whole characters.
#include "text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

using namespace tq;

namespace {

// The process's locale for one test, put back after it.
class Locale : public ::testing::Test {
protected:
    void SetUp() override { saved_ = std::setlocale(LC_ALL, nullptr); }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }
    void use(const char *name) { ASSERT_NE(std::setlocale(LC_ALL, name), nullptr) << name; }

private:
    std::string saved_;
};

struct text_case {
    std::string text;
    std::size_t max;
    std::string drawn;
};

// Environment variables of one test, put back after it.
struct scoped_env {
    std::string name;
    std::string saved;
    bool had;
    scoped_env(const char *n, const char *value) : name(n), had(std::getenv(n) != nullptr)
    {
        if (had)
            saved = std::getenv(n);
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~scoped_env()
    {
        if (had)
            setenv(name.c_str(), saved.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

}  // namespace

TEST_F(Locale, StationLocaleKeptUnlessItHasNoLettersBeyondAscii)
{
    struct locale_case {
        const char *lang;
        const char *ctype;
    };
    for (locale_case c : {locale_case{nullptr, "C.UTF-8"}, locale_case{"C", "C.UTF-8"},
                          locale_case{"POSIX", "C.UTF-8"}, locale_case{"C.UTF-8", "C.UTF-8"},
                          locale_case{"xx_YY.no-such-set", "C.UTF-8"}}) {
        SCOPED_TRACE(c.lang ? c.lang : "(none)");
        scoped_env all("LC_ALL", nullptr), ctype("LC_CTYPE", nullptr), lang("LANG", c.lang);
        std::setlocale(LC_ALL, "C");
        use_station_locale();
        EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), c.ctype);
    }
}

TEST_F(Locale, DrawableUtf8)
{
    use("C.UTF-8");
    const std::string l = "ł";     // C5 82
    const std::string z = "ż";     // C5 BC
    const std::string euro = "€";  // E2 82 AC
    const text_case cases[] = {
        {"plain line\n", 50, "plain line\n"},
        {std::string(60, 'x'), 50, std::string(50, 'x')},
        {"Zażółć gęślą jaźń\n", 50, "Zażółć gęślą jaźń\n"},
        // A limit in the middle of a letter leaves it out.
        {std::string(49, 'a') + l + "b", 50, std::string(49, 'a')},
        {std::string(48, 'a') + euro, 50, std::string(48, 'a')},
        {std::string(47, 'a') + euro, 50, std::string(47, 'a') + euro},
        // So does the end of the text (a piece cut at 99 bytes).
        {"ab" + l.substr(0, 1), 99, "ab"},
        {"ab" + euro.substr(0, 2), 99, "ab"},
        // The tail of a letter at the very start is the piece before's.
        {l.substr(1) + "koniec\n", 99, "koniec\n"},
        {euro.substr(1) + "x", 99, "x"},
        // Anywhere else a byte that starts no letter shows as '?'.
        {"a" + l.substr(1) + "b", 99, "a?b"},
        {std::string("\xB3wiat"), 99, "wiat"},
        {std::string("x\xB3wiat"), 99, "x?wiat"},
        {std::string("\xFF\xFE") + z, 99, "??" + z},
        {"a" + l.substr(0, 1) + "b", 99, "a?b"},
        // A control character beyond ASCII (U+0085) cannot be shown.
        {"a\xC2\x85"
         "b",
         99, "a?b"},
        // ASCII controls pass as they are.
        {"12:00\tcode:1\x1b\n", 99, "12:00\tcode:1\x1b\n"},
        {"", 50, ""},
        {"abc", 0, ""},
    };
    for (const text_case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(drawable(c.text.c_str(), c.max), c.drawn);
    }
}

TEST_F(Locale, DrawableInTheCLocaleShowsOnlyAscii)
{
    use("C");
    EXPECT_EQ(drawable("za\xC5\xBC"
                       "x\n",
                       50),
              "za??x\n");
    EXPECT_EQ(drawable("\x82x", 50), "?x");
}

TEST_F(Locale, TypedPathTakesWholeCharactersThatFit)
{
    use("C.UTF-8");
    struct step {
        unsigned char byte;
        typed_path::outcome outcome;
    };
    using o = typed_path::outcome;
    char buffer[8];
    typed_path path(buffer, sizeof buffer);  // 7 bytes
    const step steps[] = {
        {'a', o::taken},    {0xC5, o::pending}, {0x82, o::taken},  // ł
        {0x82, o::refused},                                        // a lone tail
        {0xC5, o::pending}, {'b', o::refused},                     // a letter broken off
        {0xC2, o::pending}, {0x85, o::refused},                    // U+0085 cannot be shown
        {0xE2, o::pending}, {0x82, o::pending}, {0xAC, o::taken},  // €: 6 bytes so far
        {0xC5, o::pending}, {0xBC, o::refused},                    // ż does not fit in 1
        {'c', o::taken},                                           // 7 bytes
        {'d', o::refused},
    };
    std::string expected;
    for (const step &s : steps) {
        SCOPED_TRACE(int(s.byte));
        EXPECT_EQ(path.add(s.byte), s.outcome);
    }
    EXPECT_EQ(path.last(), "c");
    EXPECT_STREQ(path.finish(),
                 "a\xC5\x82\xE2\x82\xAC"
                 "c");

    char other[4];
    typed_path begun(other, sizeof other);
    EXPECT_EQ(begun.add('x'), o::taken);
    EXPECT_EQ(begun.add(0xE2), o::pending);
    EXPECT_STREQ(begun.finish(), "x") << "a letter begun and not finished is dropped";
}
