// The runner's text stream, read by tqrunner_tui and written by the runner
// (and its stand-in tqrunner_sim). In this order:
//
//   header        "TQrunner vr:VERSION pid:PID\n", the first line
//   start-up      free text lines
//   marker        the marker line below, whole, newline included
//   process log   event lines (samples, errors, information) and other lines
//   end line      the end line below, whole, newline included
//
// Lines end with LF. The reader takes at most 99 characters at a time; a
// longer line arrives as pieces, each a line of its own.
#pragma once

namespace tq {

inline constexpr char stream_marker[] = "Proclog output:\n";
inline constexpr char stream_end_line[] = "TQrunner zakonczyl prace\n";

// The header as the runner writes it: version word, then its own pid.
inline constexpr char stream_header_format[] = "TQrunner vr:%s pid:%d\n";
// The header as the terminal reads it: the version word (at most 99
// characters), then the offset where the pid begins.
inline constexpr char stream_header_scan[] = "TQrunner vr:%99s pid:%n";

// A sample's event line as the runner writes it: time of day, the type word
// of a sample, workstation code, input bits as binary digits (itoab).
inline constexpr char stream_sample_type[] = "DATA:";
inline constexpr char stream_sample_format[] = "%02u:%02u:%02u DATA:\tcode:%d\tinput:%s\n";
// An event line as the terminal reads it: hour, minute, second, type word
// (at most 23 characters), code, input word (at most 31 characters), then the
// offset after the input word. A line is a sample only with all six fields
// and the type word stream_sample_type.
inline constexpr char stream_event_scan[] = "%u:%u:%u %23s\tcode:%u\tinput:%31s%n";

// An error's event line as the runner writes it: time of day, the code and
// the value of the record it appends to the error log (record_format.h).
inline constexpr char stream_error_format[] = "%02u:%02u:%02u ERROR:\tcode:%d\tvalue:%u\n";
// An error's event line as a reader takes it: hour, minute, second, code,
// value; a line is an error's only with all five.
inline constexpr char stream_error_scan[] = "%u:%u:%u ERROR:\tcode:%d\tvalue:%u";

// An information event line as the runner writes it: time of day, then a
// free text; after SIGUSR1 the text stream_usr1_text.
inline constexpr char stream_info_format[] = "%02u:%02u:%02u INFO:\t%s\n";
inline constexpr char stream_usr1_text[] = "SIGUSR1 odebrany";

}  // namespace tq
