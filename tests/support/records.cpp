/*
 * Builds and reads the station's files for tests. Samples and errors become fixed-size records
 * through the tq codec, concatenated into one byte string, and are cut back into records the same
 * way. Worklog copies are written together with their MD5 digest, their names come from times,
 * local times come from mktime, and the runner's count lines are summed per code.
 */
#include "records.h"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>

#include "files.h"
#include "transfer_dir.h"

namespace tqtest {

// Each time field is cast to uint8_t, so a value such as 256 wraps to 0; fields not set here stay
// zero from the value-initialisation.
tq::TQs_data sample(int hour, int minute, int second, std::uint32_t code, std::uint32_t input)
{
    tq::TQs_data d{};
    d.time = tq::tms{std::uint8_t(hour), std::uint8_t(minute), std::uint8_t(second)};
    d.code = code;
    d.input = input;
    return d;
}

namespace {

template <class Record>
std::string encode_all(const std::vector<Record> &records,
                       void (*encode)(const Record &, unsigned char *))
{
    std::string bytes;
    // One buffer is reused: each encode overwrites all record_size bytes before they are appended.
    unsigned char record[tq::record_size];
    for (const auto &r : records) {
        encode(r, record);
        bytes.append(reinterpret_cast<const char *>(record), sizeof record);
    }
    return bytes;
}

template <class Record>
std::vector<Record> decode_all(const std::string &bytes, Record (*decode)(const unsigned char *))
{
    std::vector<Record> out;
    // Only whole records are decoded: bytes for two and a half records give two, and the half is
    // ignored.
    for (std::size_t at = 0; at + tq::record_size <= bytes.size(); at += tq::record_size)
        out.push_back(decode(reinterpret_cast<const unsigned char *>(bytes.data() + at)));
    return out;
}

}  // namespace

std::string worklog_bytes(const std::vector<tq::TQs_data> &samples)
{
    return encode_all(samples, tq::encode_sample);
}

std::vector<tq::TQs_data> decode_worklog(const std::string &bytes)
{
    return decode_all(bytes, tq::decode_sample);
}

std::string error_log_bytes(const std::vector<tq::TQr_err> &errors)
{
    return encode_all(errors, tq::encode_error);
}

std::vector<tq::TQr_err> decode_error_log(const std::string &bytes)
{
    return decode_all(bytes, tq::decode_error);
}

std::string md5_digest(const std::string &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // On success EVP_Digest sets length to the digest size, which is 16 for MD5.
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("tqtest: MD5 digest failed");
    return std::string(reinterpret_cast<const char *>(digest), length);
}

std::string worklog_name(std::time_t t)
{
    char name[32];
    // Time 123 gives "0000000123"; a value with more than ten digits is written in full.
    std::snprintf(name, sizeof name, "%010lld", static_cast<long long>(t));
    return name;
}

std::time_t local_time(int year, int month, int day, int hour, int minute, int second, int dst)
{
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so month 1 becomes 0; mktime normalises
    // out-of-range fields and returns -1 if it cannot.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = dst;
    return std::mktime(&tm);
}

void put_worklog_copy(const std::filesystem::path &dir, const std::string &name,
                      const std::string &bytes)
{
    const std::string entry = tq::worklog_entry(name);
    write_file(dir / entry, bytes);
    // The digest's path is derived from the entry name, and the digest covers exactly the bytes
    // written to that entry.
    write_file(dir / tq::digest_path(entry), md5_digest(bytes));
}

std::map<int, long> runner_counts(const std::string &text)
{
    std::map<int, long> m;
    std::istringstream in(text);
    int code;
    long n;
    // Reading stops at the first pair that is not two numbers; "3 5\n3 2" gives {3: 7}.
    while (in >> code >> n)
        m[code] += n;
    return m;
}

}  // namespace tqtest
