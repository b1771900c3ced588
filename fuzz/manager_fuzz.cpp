// tqmanager's standard-input commands against the recording database
// (fake_tqdb.h): insert_worker's two words and insert_shift's plan lines.
//
// Input: byte 0 'w' runs insert_worker, anything else insert_shift (of the
// date 2007-05-03, whose plan holds one line before); byte 1 forces a
// database failure: value % 5 picks the function (0 none, 1 the insert, 2
// TQdb_begin, 3 TQdb_delete_shift, 4 TQdb_commit), value / 5 % 4 + 1 its
// call; the rest is standard input.
//
// What must hold (tqmanager(1)):
// - the status is 0, 2 or 3, and 3 comes with a message;
// - insert_worker stores, on 0 only, exactly the first two words of the
//   input, each whole (no white space), 1 to 39 bytes of UTF-8; fewer
//   words or another one give 3; without a database failure, two such words give 0;
// - insert_shift replaces the plan all or nothing: on 0 the plan is the
//   input's lines ("first second workstation shift", names of at most 39
//   bytes, unsigned numbers, lines of at most 48 characters, blank lines
//   skipped), otherwise the old plan stays; a wrong line gives 3, and
//   without a database failure a right input gives 0.
// A word holding a NUL byte, or that is no UTF-8 text, is refused (3) like
// one over 39 bytes; in a plan, a line holding a NUL byte anywhere.
#include "fake_tqdb.h"
#include "support.h"
#include "tqmanager.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace tqtest::fuzz;

namespace {

const char plan_key[] = "2007-05-03";
const tqtest::fake::plan_line old_line{"Stary", "Plan", 1, 1};

// The white-space separated words (of the C locale, the process's).
std::vector<std::string> words_of(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

bool has_nul(const std::string &s)
{
    return s.find('\0') != std::string::npos;
}

// A word tqmanager stores as it was read.
bool storable(const std::string &w)
{
    return !has_nul(w) && w.size() <= tq::TQdb_name_max && tq::TQdb_valid_text(w.c_str()) &&
           !tq::TQdb_has_control(w.c_str());
}

bool plain_number(const std::string &s, unsigned &out)
{
    if (s.empty() || s.size() > 10)
        return false;
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > 0xffffffffULL)
        return false;
    out = unsigned(v);
    return true;
}

// The plan the input asks for; false when a line is wrong.
bool plan_of(const std::string &text, std::vector<tqtest::fake::plan_line> &plan)
{
    for (const std::string &line : lines_of(text)) {
        if (line.size() > 48 || has_nul(line))
            return false;
        std::vector<std::string> w = words_of(line);
        if (w.empty())
            continue;
        tqtest::fake::plan_line p;
        if (w.size() != 4 || !plain_number(w[2], p.workstation) || !plain_number(w[3], p.shift))
            return false;
        if (!storable(w[0]) || !storable(w[1]))
            return false;
        p.first = w[0];
        p.second = w[1];
        plan.push_back(p);
    }
    return true;
}

// Standard input holds text while the object lives.
class fed_stdin {
public:
    explicit fed_stdin(const std::string &text) : text_(text)
    {
        // fmemopen needs room for at least one byte.
        if (text_.empty())
            text_.push_back('\0');
        file_ = fmemopen(text_.data(), text.size() == 0 ? 1 : text_.size(), "r");
        check(file_ != nullptr, "fmemopen failed");
        if (text.empty())
            std::fgetc(file_);
        saved_ = stdin;
        stdin = file_;
    }
    ~fed_stdin()
    {
        stdin = saved_;
        std::fclose(file_);
    }

private:
    std::string text_;
    std::FILE *file_ = nullptr;
    std::FILE *saved_ = nullptr;
};

void check_worker(int status, const std::string &text, const std::string &err)
{
    const tqtest::fake::database &db = tqtest::fake::db;
    std::vector<std::string> w = words_of(text);
    check(status != 0 || db.workers.size() == 1, "status 0 without the worker");
    check(status == 0 || db.workers.empty(),
          "status " + std::to_string(status) + " with a worker stored");
    if (w.size() < 2) {
        check(status == 3, "status " + std::to_string(status) + " without two words");
        return;
    }
    const bool right = storable(w[0]) && storable(w[1]);
    if (!right)
        check(status == 3,
              "status " + std::to_string(status) + " for a word that cannot be stored");
    else if (!db.forced_failure_hit)
        check(status == 0, "status " + std::to_string(status) + " for a right worker");
    if (status == 0)
        check(db.workers[0].first == w[0] && db.workers[0].second == w[1] && err.empty(),
              "stored \"" + db.workers[0].first + " " + db.workers[0].second + "\"");
}

void check_plan(int status, const std::string &text)
{
    const tqtest::fake::database &db = tqtest::fake::db;
    std::vector<tqtest::fake::plan_line> whole;
    const bool right = plan_of(text, whole);
    check(!db.explicit_open, "the transaction was left open");
    auto now = db.plans.find(plan_key);
    const std::vector<tqtest::fake::plan_line> stored =
        now == db.plans.end() ? std::vector<tqtest::fake::plan_line>{} : now->second;
    if (status != 0) {
        check(stored == std::vector<tqtest::fake::plan_line>{old_line},
              "status " + std::to_string(status) + " and the old plan changed");
    } else {
        check(right, "status 0 for a wrong plan");
        check(stored == whole, "status 0 with another plan stored");
    }
    if (db.forced_failure_hit)
        return;
    check(status == (right ? 0 : 3),
          "status " + std::to_string(status) + " for a " + (right ? "right" : "wrong") + " plan");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const bool worker = data[0] == 'w';
    tqtest::fake::faults faults;
    const int which = data[1] % 5, nth = data[1] / 5 % 4 + 1;
    (which == 1   ? (worker ? faults.insert_worker : faults.insert_shift)
     : which == 2 ? faults.begin
     : which == 3 ? faults.delete_shift
     : which == 4 ? faults.commit
                  : faults.sample_every) = which == 0 ? 0 : nth;
    const std::string text(reinterpret_cast<const char *>(data) + 2, size - 2);

    tqtest::fake::reset(faults);
    tqtest::fake::db.plans[plan_key] = {old_line};
    int status;
    std::string err;
    {
        fed_stdin in(text);
        captured_output output;
        status = worker ? insert_worker() : insert_shift(plan_key);
        output.finish();
        err = output.err();
    }
    trace("status " + std::to_string(status));
    check(status == 0 || status == 2 || status == 3, "status " + std::to_string(status));
    check(status != 3 || !err.empty(), "status 3 without a message");
    if (worker)
        check_worker(status, text, err);
    else
        check_plan(status, text);
    return 0;
}
