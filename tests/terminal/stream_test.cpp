// The stream module, the log and the score file, without a screen.
#include "scores.h"
#include "stream.h"
#include "view.h"

#include "files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace tq;

namespace {

// When sample is false, get_data must return null, and the remaining fields are not checked.
struct data_case {
    std::string line;
    bool sample;
    unsigned hour = 0, minute = 0, second = 0, code = 0, input = 0;
};

}  // namespace

TEST(GetData, TableOfLines)
{
    // input is expected as binary digits: 101 gives 5, 11 gives 3, and 1 followed by 29 zeros and
    // a 1 gives 2^30 + 1. Hour 300 is expected as 44, that is 300 − 256. Spaces may stand for the
    // tabs.
    const data_case cases[] = {
        {"08:15:02 DATA:\tcode:3\tinput:101\n", true, 8, 15, 2, 3, 5},
        {"08:15:02 DATA\tcode:3\tinput:101\n", false},
        {"08:15:02 INFO:\tcode:3\tinput:101\n", false},
        {"08:15:02 DATA:\tcode:3\n", false},
        {"08:15:02 DATA:\tinput:101\n", false},
        {"08:15:02 DATA: code:3 input:101\n", true, 8, 15, 2, 3, 5},
        {"08:15:02 DATA:\tcode:3\tinput:101 more words\n", true, 8, 15, 2, 3, 5},
        {"300:1:2 DATA:\tcode:16\tinput:11\n", true, 44, 1, 2, 16, 3},
        {"  7:8:9   DATA:   code: 17 \t input:0", true, 7, 8, 9, 17, 0},
        {"Proclog output:\n", false},
        {"TQrunner zakonczyl prace\n", false},
        {"\n", false},
        {"", false},
        {"12:00:00 DATA:\tcode:1\tinput:\n", false},
        // The longest words that fit, and one character more.
        {"1:2:3 DATA:\tcode:1\tinput:1" + std::string(29, '0') + "1\n", true, 1, 2, 3, 1,
         0x40000001u},
        {"1:2:3 DATA:\tcode:1\tinput:1" + std::string(30, '0') + "1\n", false},
        {"1:2:3 " + std::string(24, 'D') + ":\tcode:1\tinput:1\n", false},
        {"1:2:3 DATA:code:4\tinput:1\n", false},
    };
    for (const data_case &c : cases) {
        SCOPED_TRACE(c.line);
        const TQs_data *s = get_data(c.line.c_str());
        // The null check comes first; ASSERT stops this case if it fails, so s is never read when
        // it shouldn't be.
        ASSERT_EQ(s != nullptr, c.sample);
        if (!s)
            continue;
        EXPECT_EQ(s->time.hour, c.hour);
        EXPECT_EQ(s->time.minute, c.minute);
        EXPECT_EQ(s->time.second, c.second);
        EXPECT_EQ(s->code, c.code);
        EXPECT_EQ(s->input, c.input);
    }
}

TEST(GetData, PiecesOfALongLineAreLinesOfTheirOwn)
{
    // The line is longer than line_size, so fgets hands it out in pieces.
    std::string line = "09:00:00 DATA:\tcode:2\tinput:11" + std::string(120, ' ') + "x\n";
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs(line.c_str(), f);
    std::rewind(f);
    char piece[line_size];
    ASSERT_NE(std::fgets(piece, sizeof piece, f), nullptr);
    // fgets stores at most line_size − 1 characters, here 99, which cuts the trailing spaces and x
    // off the first piece.
    EXPECT_EQ(std::string(piece).size(), 99u);
    const TQs_data *s = get_data(piece);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->input, 3u);
    // The second piece starts with blanks and holds no DATA word, so it is not a sample.
    ASSERT_NE(std::fgets(piece, sizeof piece, f), nullptr);
    EXPECT_EQ(get_data(piece), nullptr);
    std::fclose(f);
}

TEST(HeaderPid, OnlyAProcessOfItsOwnIsKept)
{
    // Spaces may follow "pid:"; 0, negative numbers and values out of range all give 0, as does a
    // line without "pid:".
    EXPECT_EQ(header_pid("TQrunner vr:2.0 pid:812\n"), 812);
    EXPECT_EQ(header_pid("TQrunner vr:2.0    pid: 812"), 812);
    EXPECT_EQ(header_pid("TQrunner vr:2.0 pid:0\n"), 0);
    EXPECT_EQ(header_pid("TQrunner vr:2.0 pid:-1\n"), 0);
    EXPECT_EQ(header_pid("TQrunner vr:2.0 pid:4294967295\n"), 0);
    EXPECT_EQ(header_pid("TQrunner vr:2.0 pid:99999999999999999999\n"), 0);
    EXPECT_EQ(header_pid("TQrunner vr:2.0\n"), 0);
    EXPECT_EQ(header_pid("Hello 812\n"), 0);
    EXPECT_EQ(header_pid(""), 0);
}

namespace {

// save_start over a stream holding text; gives the result, the start-up
// file's content and the rest of the stream.
struct start_result {
    bool marker;
    std::string copied;
    std::string rest;
};

std::string all_of(std::FILE *f)
{
    std::string text;
    char buf[256];
    std::size_t got;
    // Reads from the current position until fread returns 0.
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, got);
    return text;
}

start_result run_save_start(const std::string &text)
{
    FILE *f = tmpfile();
    std::fputs(text.c_str(), f);
    std::rewind(f);
    file_ptr copy = make_start_file();
    EXPECT_TRUE(copy);
    if (!copy)
        return {};
    // The start-up file has no name: nothing of it can be left behind.
    char link[64];
    // The /proc/self/fd link shows the file's path, and " (deleted)" on it means the file has
    // already been unlinked.
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(copy.get()));
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(link, ec).string();
    EXPECT_NE(target.find(" (deleted)"), std::string::npos) << target;
    bool got = save_start(copy.get(), f);
    // copy is rewound to read back what was saved, while f stays where save_start stopped, so rest
    // is whatever it did not consume.
    std::rewind(copy.get());
    start_result r{got, all_of(copy.get()), all_of(f)};
    std::fclose(f);
    return r;
}

}  // namespace

// The marker line is consumed but not copied.
TEST(SaveStart, CopiesTheStartUpLinesUpToTheMarker)
{
    start_result r =
        run_save_start("one\ntwo\nthree\nProclog output:\n1:2:3 DATA:\tcode:1\tinput:1\n");
    EXPECT_TRUE(r.marker);
    EXPECT_EQ(r.copied, "one\ntwo\nthree\n");
    EXPECT_EQ(r.rest, "1:2:3 DATA:\tcode:1\tinput:1\n");
}

// Reading stops right after the end line, which is copied, so the marker is still in the stream
// and the result is false.
TEST(SaveStart, EndLineBeforeTheMarkerIsCopiedAndGivesNone)
{
    start_result r = run_save_start("one\nTQrunner zakonczyl prace\nProclog output:\n");
    EXPECT_FALSE(r.marker);
    EXPECT_EQ(r.copied, "one\nTQrunner zakonczyl prace\n");
    EXPECT_EQ(r.rest, "Proclog output:\n");
}

// A trailing space, a CR, or a missing newline means the line is not the marker; every line is
// copied and the result is false at end of file.
TEST(SaveStart, OnlyTheWholeMarkerLineEndsTheSection)
{
    start_result r = run_save_start("a\nProclog output: \nProclog output:\r\nProclog output:");
    EXPECT_FALSE(r.marker);
    EXPECT_EQ(r.copied, "a\nProclog output: \nProclog output:\r\nProclog output:");
}

TEST(SaveStart, EmptyStartUpSection)
{
    start_result r = run_save_start("Proclog output:\n");
    EXPECT_TRUE(r.marker);
    EXPECT_EQ(r.copied, "");
}

TEST(SaveStart, WithoutAFileTheLinesAreOnlyRead)
{
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("one\ntwo\nProclog output:\nrest\n", f);
    std::rewind(f);
    // With a null copy, the lines are still read through the marker.
    EXPECT_TRUE(save_start(nullptr, f));
    EXPECT_EQ(all_of(f), "rest\n");
    std::fclose(f);
}

TEST(AddLog, NewestFirstOldestLostLinesCut)
{
    char log[log_numb][log_line] = {};
    for (int i = 1; i <= 21; ++i)
        add_log(("line " + std::to_string(i) + "\n").c_str(), log, log_numb);
    EXPECT_STREQ(log[0], "line 21\n");
    EXPECT_STREQ(log[19], "line 2\n");
    // A 150-character line is cut to 99 characters, without its newline.
    std::string longer(150, 'x');
    add_log(longer.c_str(), log, log_numb);
    EXPECT_EQ(std::string(log[0]), std::string(99, 'x'));
    EXPECT_STREQ(log[1], "line 21\n");
    EXPECT_STREQ(log[19], "line 3\n");
    // An empty line becomes an empty newest entry.
    add_log("", log, log_numb);
    EXPECT_STREQ(log[0], "");
}

// The header lists the categories; each row has a two-character label, a tab, and counts
// right-aligned in width 5. 123456 is wider than that, so it prints whole, right after the 0
// before it.
TEST(SaveScores, FileFormatForThreeCategories)
{
    std::uint32_t table[16 * 3] = {};
    table[0] = 5;
    table[2] = 12;
    table[15 * 3 + 1] = 123456;
    tqtest::temp_dir dir("tqscores");
    const std::string path_text = dir / "scores";
    tqtest::write_file(path_text, "");
    const char *path = path_text.c_str();
    EXPECT_EQ(save_scores(table, 16, 3, path), 0);
    std::string expected = "\t    0    1    2\n";
    expected += " 1\t    5    0   12\n";
    for (int r = 2; r <= 15; ++r)
        expected += (r < 10 ? " " : "") + std::to_string(r) + "\t    0    0    0\n";
    expected += "16\t    0123456    0\n";
    EXPECT_EQ(tqtest::read_file(path).value_or(""), expected);

    // A second save replaces the first file.
    std::uint32_t zeros[16 * 3] = {};
    EXPECT_EQ(save_scores(zeros, 16, 3, path), 0);
    // 17 bytes of header (a tab, 3 × 5, a newline) plus 16 rows of 19 bytes (2 + 1 + 15 + 1) shows
    // the file was replaced, not appended to.
    EXPECT_EQ(tqtest::read_file(path).value_or("").size(), 17u + 16u * 19u);
}

TEST(SaveScores, UnopenablePathWritesNothing)
{
    std::uint32_t table[16 * 4] = {};
    // The result is 0 even when the path cannot be opened, and for an empty path too.
    EXPECT_EQ(save_scores(table, 16, 4, "/nonexistent-dir/scores.txt"), 0);
    EXPECT_EQ(save_scores(table, 16, 4, ""), 0);
}
