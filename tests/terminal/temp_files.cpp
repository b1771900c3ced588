// Preloaded into tqrunner_tui by the end-to-end tests, to see its temporary
// files:
//   TQ_TEMP_LOG=FILE  appends the name of every temporary file made with a
//                     name (mkstemp and its kin) to FILE, one per line, so
//                     that a test can look for what was left behind;
//   TQ_TEMP_FAIL=1    makes every temporary file fail (EACCES), named or
//                     not (tmpfile), as when /tmp cannot be written.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool failing()
{
    const char *v = std::getenv("TQ_TEMP_FAIL");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

void record(const char *name)
{
    const char *log = std::getenv("TQ_TEMP_LOG");
    if (log == nullptr)
        return;
    int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::size_t n = std::strlen(name);
    char line[4096];
    if (n + 1 < sizeof line) {
        std::memcpy(line, name, n);
        line[n] = '\n';
        ssize_t ignored = ::write(fd, line, n + 1);
        (void)ignored;
    }
    ::close(fd);
}

template <class F>
F next(const char *symbol)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

// A named temporary file: made by the real function unless failing, then
// recorded.
template <class F, class... A>
int named(const char *symbol, char *name, A... args)
{
    if (failing()) {
        errno = EACCES;
        return -1;
    }
    F real = next<F>(symbol);
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    int fd = real(name, args...);
    if (fd >= 0)
        record(name);
    return fd;
}

std::FILE *unnamed(const char *symbol)
{
    if (failing()) {
        errno = EACCES;
        return nullptr;
    }
    auto real = next<std::FILE *(*)()>(symbol);
    if (real == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    return real();
}

}  // namespace

extern "C" {

int mkstemp(char *name)
{
    return named<int (*)(char *)>("mkstemp", name);
}
int mkstemp64(char *name)
{
    return named<int (*)(char *)>("mkstemp64", name);
}
int mkostemp(char *name, int flags)
{
    return named<int (*)(char *, int)>("mkostemp", name, flags);
}
int mkostemp64(char *name, int flags)
{
    return named<int (*)(char *, int)>("mkostemp64", name, flags);
}
int mkstemps(char *name, int suffix)
{
    return named<int (*)(char *, int)>("mkstemps", name, suffix);
}
int mkostemps(char *name, int suffix, int flags)
{
    return named<int (*)(char *, int, int)>("mkostemps", name, suffix, flags);
}
std::FILE *tmpfile()
{
    return unnamed("tmpfile");
}
std::FILE *tmpfile64()
{
    return unnamed("tmpfile64");
}

}  // extern "C"
