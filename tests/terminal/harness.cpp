/*
 * Runs tqrunner_tui inside a detached 80x24 tmux session on a tmux server of its own, and lets a
 * test drive it and watch it. The constructor writes run.sh into the session directory; that
 * script leaves the terminal modes, the program's pid and its exit status as files there. The
 * other methods either read those files or run tmux commands on the same socket: keys go in with
 * send-keys, and the screen comes back through capture-pane, which parse_capture turns into
 * coloured cells. The test feeds the program's stream through the named pipe p, after open_stream.
 * The destructor stops the program with SIGTERM and then kills the tmux server.
 */
#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "process.h"

namespace tqtest::terminal {

using tqtest::file_exists;

namespace {

// A file's content, "" while it is not there.
std::string text_of(const std::filesystem::path &path)
{
    return tqtest::read_file(path).value_or("");
}

// Wraps s in single quotes for sh and turns each embedded quote into '\'' (close the quote, add an
// escaped quote, reopen), so it's becomes 'it'\''s'.
std::string sh_quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Counts the sessions made in this process so that each one gets a socket name of its own; it is
// atomic so that sessions started on different threads never share a number.
std::atomic<int> sessions{0};

}  // namespace

// Delegates to the options constructor; every other option keeps its default.
terminal_session::terminal_session(bool background, std::vector<std::string> args)
    : terminal_session(session_options{.background = background, .args = std::move(args)})
{}

terminal_session::terminal_session(const session_options &options)
{
    // Ignoring SIGPIPE means a write to the pipe after the program has closed its read end fails
    // with EPIPE in write(), instead of killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // Mixing the test process's pid with the counter, for example tqterm-4321-0, keeps concurrent
    // test binaries and sessions on separate tmux servers.
    socket_ = "tqterm-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
    if (options.background)
        std::filesystem::copy_file(tqtest::source_path("terminal/tqrtui_inter.txt"),
                                   dir_ / "tqrtui_inter.txt");
    // The FIFO is made before the program starts, so the default argument "p" names it, because
    // the script cds into dir first.
    mkfifo((dir_ / "p").c_str(), 0600);
    // The wrapper records the program's pid and, when it ends, its status;
    // its trap keeps it through a Ctrl-C that ends the program (the program
    // starts with the signals' default actions all the same).
    std::string program = "env";
    // env applies each -u before the NAME=value words added below, so a variable can be both
    // removed and set again.
    for (const std::string &name : options.unset)
        program += " -u " + sh_quoted(name);
    tqtest::env_list env = options.env;
    // Either flag preloads the shim. verify_asan_link_order=0 is appended to any ASAN_OPTIONS
    // already set, so a sanitizer build does not abort because the preloaded library comes before
    // its runtime. The log path dir/temps is the file that temp_names reads.
    if (options.watch_temp || options.fail_temp) {
        env.push_back({"LD_PRELOAD", TQ_TEMP_FILES_LIB});
        const char *asan = std::getenv("ASAN_OPTIONS");
        env.push_back(
            {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"});
        env.push_back({options.fail_temp ? "TQ_TEMP_FAIL" : "TQ_TEMP_LOG",
                       options.fail_temp ? "1" : (dir_ / "temps").string()});
    }
    for (const auto &[name, value] : env)
        program += " " + sh_quoted(name + "=" + value);
    // The terminal's modes are kept before and after the program, for tests
    // that it gives them back.
    std::string script = "cd " + sh_quoted(dir_.path()) + " || exit 1\n" + "trap : INT\n" +
                         "stty -g > modes.before 2>&1\n" +
                         "sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' " + program + " " +
                         sh_quoted(tqtest::program_path("tqrunner_tui"));
    // The inner sh writes its own pid and then execs env, which execs the program, so the pid file
    // holds the program's pid; the arguments follow the program path, each one quoted.
    for (const std::string &a : options.args)
        script += " " + sh_quoted(a);
    // rc is taken straight after the program returns. The status goes to status.tmp and is then
    // renamed, so exited() never sees a file that is only half written.
    script +=
        "\nrc=$?\nstty -g > modes.after 2>&1\necho $rc > status.tmp && mv status.tmp status\n";
    tqtest::write_file(dir_ / "run.sh", script);
    // One tmux call, with ";" separating the commands, starts the server and session. It sets
    // remain-on-exit so the pane can still be captured after the program ends, and watches for
    // bells with a hook that appends one "b" line to dir/bells per bell, which bells() counts.
    tmux({"new-session",
          "-d",
          "-x",
          "80",
          "-y",
          "24",
          "sh " + sh_quoted(dir_ / "run.sh"),
          ";",
          "set-option",
          "-g",
          "remain-on-exit",
          "on",
          ";",
          "set-option",
          "-g",
          "monitor-bell",
          "on",
          ";",
          "set-option",
          "-g",
          "bell-action",
          "any",
          ";",
          "set-hook",
          "-g",
          "alert-bell",
          "run-shell " + sh_quoted("echo b >> " + (dir_ / "bells").string())},
         false);
}

terminal_session::~terminal_session()
{
    // The pipe's write end is closed before the program is stopped.
    if (fd_ >= 0)
        ::close(fd_);
    // SIGTERM lets a running terminal end normally and remove its start-up
    // file; the server's SIGHUP ends whatever is left.
    pid_t program = pid_t(std::atoi(text_of(dir_ / "pid").c_str()));
    // A missing or empty pid file gives atoi 0, so no signal is sent; otherwise the destructor
    // waits up to 1 s for the status file.
    if (program > 0 && !exited()) {
        kill(program, SIGTERM);
        wait_for([&] { return exited(); }, 1000);
    }
    // The server is killed whether or not the program reached its end.
    tmux({"kill-server"}, false);
}

std::vector<std::string> terminal_session::tmux(std::vector<std::string> args, bool capture)
{
    // -f /dev/null keeps any user tmux configuration out, and -L socket_ picks this session's own
    // server.
    std::vector<std::string> argv = {"tmux", "-f", "/dev/null", "-L", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    // Without capture (the command that starts the server) nothing is kept.
    tqtest::run_result r =
        tqtest::run(argv, {.merge_stderr = true, .output_file = capture ? "" : "/dev/null"});
    std::vector<std::string> lines;
    std::stringstream ss(r.out);
    std::string line;
    // stderr is merged into r.out, so a tmux error message comes back as ordinary lines.
    while (std::getline(ss, line))
        lines.push_back(line);
    return lines;
}

void terminal_session::open_stream()
{
    std::string p = dir_ / "p";
    // Opening a FIFO write-only with O_NONBLOCK fails while no reader has it open, so this polls
    // for up to 5 s until the program has opened its end; if that never happens, fd_ stays -1 and
    // write does nothing.
    wait_for([&] {
        fd_ = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
        return fd_ >= 0;
    });
    // Clearing O_NONBLOCK makes later writes block while the pipe is full, instead of failing with
    // EAGAIN.
    if (fd_ >= 0)
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

void terminal_session::write(const std::string &text)
{
    std::size_t done = 0;
    // Loops over short writes and retries after EINTR; any other failure, or a zero return, drops
    // the rest of the text without reporting it.
    while (fd_ >= 0 && done < text.size()) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

void terminal_session::close_stream()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Resetting to -1 keeps write and the destructor from using or closing the descriptor again.
    fd_ = -1;
}

void terminal_session::keys(const std::string &literal)
{
    tmux({"send-keys", "-l", literal});
}

void terminal_session::key(const std::string &name)
{
    tmux({"send-keys", name});
}

std::vector<std::string> terminal_session::text()
{
    std::vector<std::string> rows = tmux({"capture-pane", "-p"});
    // resize pads with empty rows when capture-pane returned fewer than 24 lines, for example
    // after the server has ended, so row(r) can index 0..23.
    rows.resize(24);
    for (std::string &r : rows)
        r.erase(r.find_last_not_of(' ') + 1);
    return rows;
}

std::vector<std::vector<cell>> terminal_session::cells()
{
    // -e keeps the SGR escape sequences; the lines are joined with \n again for parse_capture.
    std::vector<std::string> lines = tmux({"capture-pane", "-p", "-e"});
    std::string all;
    for (const std::string &l : lines)
        all += l + "\n";
    return parse_capture(all, 24, 80);
}

bool terminal_session::wait_row(int r, const std::string &contains, int timeout_ms)
{
    // Every poll captures the whole screen again, once per 10 ms.
    return wait_for([&] { return row(r).find(contains) != std::string::npos; }, timeout_ms);
}

bool terminal_session::wait_text(const std::string &contains, int timeout_ms)
{
    return wait_for(
        [&] {
            for (const std::string &r : text())
                if (r.find(contains) != std::string::npos)
                    return true;
            return false;
        },
        timeout_ms);
}

bool terminal_session::wait_for_cell(int r, int c, const std::string &text, int timeout_ms)
{
    // Column c of the table starts at screen column 13 + 7c, so c = 2 starts at 27; the check
    // passes only when text begins exactly there.
    std::size_t at = std::size_t(13 + 7 * c);
    return wait_for(
        [&] {
            std::string line = row(r);
            return line.size() >= at + text.size() && line.substr(at, text.size()) == text;
        },
        timeout_ms);
}

void terminal_session::hang_up()
{
    // Kills the server without stopping the program first, so the program loses its terminal while
    // it may still be running.
    tmux({"kill-server"}, false);
}

int terminal_session::bells()
{
    std::string b = text_of(dir_ / "bells");
    return int(std::count(b.begin(), b.end(), '\n'));
}

bool terminal_session::exited()
{
    // status appears only through the rename in run.sh, so true means the exit status can be read
    // in full.
    return file_exists(dir_ / "status");
}

std::string terminal_session::modes_before()
{
    return text_of(dir_ / "modes.before");
}

std::string terminal_session::modes_after()
{
    return text_of(dir_ / "modes.after");
}

int terminal_session::wait_status(int timeout_ms)
{
    if (!wait_for([&] { return exited(); }, timeout_ms))
        return -1;
    // Gives -1 after the timeout; otherwise the status the script wrote after the program
    // returned.
    return std::atoi(text_of(dir_ / "status").c_str());
}

pid_t terminal_session::pid()
{
    // Waits up to 5 s for the pid file; if it is still empty, atoi gives 0.
    wait_for([&] { return !text_of(dir_ / "pid").empty(); });
    return pid_t(std::atoi(text_of(dir_ / "pid").c_str()));
}

std::string terminal_session::tmux_format(const std::string &format)
{
    // display-message -p expands a tmux format string; only the first output line is kept, or ""
    // when nothing was printed.
    std::vector<std::string> out = tmux({"display-message", "-p", format});
    return out.empty() ? std::string() : out[0];
}

std::vector<std::string> terminal_session::temp_names()
{
    std::vector<std::string> names;
    // The shim writes one name per line; without watch_temp the file is missing and the list is
    // empty.
    std::stringstream ss(text_of(dir_ / "temps"));
    std::string name;
    while (std::getline(ss, name))
        names.push_back(name);
    return names;
}

std::vector<std::string> terminal_session::temp_left()
{
    std::vector<std::string> left;
    for (const std::string &name : temp_names()) {
        struct stat st;
        // lstat does not follow links, so a symlink left at a recorded name still counts as left.
        if (::lstat(name.c_str(), &st) == 0)
            left.push_back(name);
    }
    return left;
}

std::vector<std::string> terminal_session::open_in_tmp()
{
    std::vector<std::string> held;
    std::error_code ec;
    // Iterates over /proc/<pid>/fd; if the directory cannot be opened, for example because the
    // process is gone, ec is set and the loop has no entries. pid() itself may wait up to 5 s.
    for (const auto &e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid()) + "/fd", ec)) {
        std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        // A target counts when it starts with /tmp/ but not with the session directory followed by
        // "/"; an entry whose link cannot be read is skipped.
        if (!ec && target.rfind("/tmp/", 0) == 0 &&
            target.rfind(dir_.path().string() + "/", 0) != 0)
            held.push_back(target);
    }
    return held;
}

std::vector<std::vector<cell>> parse_capture(const std::string &capture, int rows, int cols)
{
    // Every cell starts as a blank with default colours, so rows and columns the capture never
    // reaches stay blank.
    std::vector<std::vector<cell>> grid(std::size_t(rows),
                                        std::vector<cell>(std::size_t(cols), cell{}));
    int fg = -1, bg = -1;
    int r = 0, c = 0;
    // Bytes after the last of the rows lines are ignored.
    for (std::size_t i = 0; i < capture.size() && r < rows; ++i) {
        char ch = capture[i];
        if (ch == '\n') {
            ++r;
            c = 0;
            continue;
        }
        if (ch == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
            // A CSI sequence runs to the first of these final letters; when there is none, the
            // rest of the capture is dropped.
            std::size_t end = capture.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
            if (end == std::string::npos)
                break;
            if (capture[end] == 'm') {
                std::vector<int> params;
                std::stringstream ss(capture.substr(i + 2, end - i - 2));
                std::string p;
                while (std::getline(ss, p, ';'))
                    params.push_back(p.empty() ? 0 : std::atoi(p.c_str()));
                if (params.empty())
                    params.push_back(0);
                for (std::size_t k = 0; k < params.size(); ++k) {
                    int v = params[k];
                    if (v == 0) {
                        fg = bg = -1;
                    } else if (v >= 30 && v <= 37) {
                        fg = v - 30;
                    } else if (v == 39) {
                        fg = -1;
                    } else if (v >= 40 && v <= 47) {
                        bg = v - 40;
                    } else if (v == 49) {
                        bg = -1;
                    } else if ((v == 38 || v == 48) && k + 2 < params.size() &&
                               params[k + 1] == 5) {
                        (v == 38 ? fg : bg) = params[k + 2];
                        // 38;5;n and 48;5;n set colour index n for the foreground or the
                        // background and use up two more parameters, so 38;5;208 gives fg 208;
                        // bold and other attributes are ignored.
                        k += 2;
                    }
                }
            }
            // Only SGR sequences change state; cursor and mode sequences are skipped whole,
            // including their final letter.
            i = end;
            continue;
        }
        // Characters past cols are not stored, but c still advances, so the row's later escapes
        // keep applying.
        if (c < cols)
            grid[std::size_t(r)][std::size_t(c)] = cell{ch, fg, bg};
        ++c;
    }
    return grid;
}

}  // namespace tqtest::terminal
