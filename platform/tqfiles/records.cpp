// The 12-byte sample and error records (layout: interfaces/record_format.h).
#include "record_format.h"

namespace tq {

namespace {

// Writes v least significant byte first: 0x12345678 becomes the bytes 78 56 34 12 at p[0] to p[3].
void put_le32(unsigned char *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// Reverses put_le32: bytes 78 56 34 12 read back as 0x12345678, each byte widened before its
// shift.
std::uint32_t get_le32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

}  // namespace

// The record is hour, minute and second in bytes 0 to 2, the day count in byte 3, then code and
// input as little-endian 32-bit words in bytes 4 to 7 and 8 to 11.
void encode_sample(const TQs_data &s, unsigned char out[record_size])
{
    out[0] = s.time.hour;
    out[1] = s.time.minute;
    out[2] = s.time.second;
    out[3] = s.day;
    put_le32(out + 4, s.code);
    put_le32(out + 8, s.input);
}

TQs_data decode_sample(const unsigned char in[record_size])
{
    // Fields the record does not carry, such as instant, stay value-initialized.
    TQs_data s{};
    s.time.hour = in[0];
    s.time.minute = in[1];
    s.time.second = in[2];
    s.day = in[3];
    s.code = get_le32(in + 4);
    s.input = get_le32(in + 8);
    return s;
}

void encode_error(const TQr_err &e, unsigned char out[record_size])
{
    // Only the low 32 bits of the time are kept.
    put_le32(out, std::uint32_t(e.time));
    put_le32(out + 4, std::uint32_t(e.code));
    put_le32(out + 8, e.value);
}

TQr_err decode_error(const unsigned char in[record_size])
{
    TQr_err e{};
    e.time = static_cast<std::time_t>(get_le32(in));
    // The code's bit pattern comes back as a signed value, so a negative code survives the round
    // trip.
    e.code = static_cast<std::int32_t>(get_le32(in + 4));
    e.value = get_le32(in + 8);
    return e;
}

}  // namespace tq
