// Test support for tqweb: the real service started on a free loopback port
// in a private working directory on the shared test database, with the
// report data set of tests/report, and an HTTP client that signs in.
#pragma once

#include "report_fixture.h"

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

namespace tqtest::web {

using namespace tqtest::report;

// A signed-in browser, as far as the tests need one.
struct browser {
    std::string session;  // the cookie's value
    std::string csrf;     // the forms' token
};

// A worker whose names need escaping in every kind of output.
inline constexpr const char *odd_first = "<script>";
inline constexpr const char *odd_second = "&\"'x";

class web_fixture : public report_fixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // tqweb.ini's [web] keys beyond listen; before start().
    std::string web_ini_extra;
    // Starts tqweb serve in workdir; the port is read from its first line.
    void start();
    void stop();

    // tqweb user ... in workdir, with input on standard input.
    tqtest::run_result tqweb(const std::vector<std::string> &args, const std::string &input = "");
    void add_account(const std::string &name, const std::string &role, const std::string &password);

    httplib::Client client() const;
    std::string origin() const;
    // GET path, with the session's cookie when b is given.
    httplib::Result get(const std::string &path, const browser *b = nullptr) const;
    // POST of form fields, with the Origin of the service and the
    // session's cookie when b is given; extra headers over those.
    httplib::Result post(const std::string &path, const httplib::Params &fields,
                         const browser *b = nullptr, const httplib::Headers &extra = {}) const;
    // The sign-in form and its post: the result of the post, b filled when
    // it signed in.
    httplib::Result sign_in(const std::string &user, const std::string &password, browser &b) const;
    // Signs in or fails the test.
    browser signed_in(const std::string &user, const std::string &password) const;

    // The value of cookie name among the response's Set-Cookie headers,
    // with its attributes in attributes.
    static std::string set_cookie(const httplib::Result &r, const std::string &name,
                                  std::string *attributes = nullptr);
    // The value of the first hidden csrf field of a page.
    static std::string csrf_of(const std::string &html);

    // Three workers on 2026-03-02 (Jan Kowalski, the odd one, Ewa Nowak),
    // two workstations, two shifts, samples from a worklog of that day.
    void load_day();

    int port = 0;
    tqtest::child_process service;
};

}  // namespace tqtest::web
