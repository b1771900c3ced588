// libtqmanage: the worklog and error-log readers, on the record codec
// (record_format.h).
#include "database_lib.h"

#include <cstdio>

namespace tq {

namespace {

// Reads one record. A short read (end of file, or a trailing fragment)
// leaves the end-of-file indicator set; so does a read error, so that
// callers looping until end of file always stop.
bool read_record(std::FILE *f, unsigned char rec[record_size])
{
    if (f == nullptr)
        return false;
    if (std::fread(rec, 1, record_size, f) == record_size)
        return true;
    if (!std::feof(f)) {
        std::fseek(f, 0, SEEK_END);
        std::fgetc(f);
    }
    return false;
}

}  // namespace

int TQs_data_fread(std::FILE *f, TQs_data *out)
{
    unsigned char rec[record_size];
    if (out == nullptr || !read_record(f, rec))
        return 1;
    *out = decode_sample(rec);
    return 0;
}

int TQr_err_fread(std::FILE *f, TQr_err *out)
{
    unsigned char rec[record_size];
    if (out == nullptr || !read_record(f, rec))
        return 1;
    *out = decode_error(rec);
    return 0;
}

const char *TQr_err_to_str(int code)
{
    switch (code) {
    case TQr_slave_timeout: return "Przekroczony czas odpowiedzi modułu wejść";
    case TQr_crc_error: return "Błąd sumy kontrolnej CRC";
    case TQr_input_overrun: return "Przepełnienie bufora wejść stanowiska";
    default: return "Nieznany błąd";
    }
}

}  // namespace tq
