// The chain file: a readable text file of kernel statistics records.
//
//   # a comment; blank lines are ignored
//   record MODULE INSTANCE NAME TYPE CLASS CRTIME
//   named NAME DTYPE VALUE      (named records, one line per value)
//   data HEX ...                (other records: the data bytes, in as many lines as wanted)
//   ndata N                     (the data count; by default the number of named values, or
//                                1 for a record with data)
//
// TYPE is raw, named, intr, io, timer or a number 0-255; DTYPE is char, int32, uint32,
// int64, uint64, string or a number.  Integers are decimal or 0x hexadecimal (int32 and
// int64 may be negative).  Words containing blanks, quotes or backslashes are written in
// double quotes with the escapes \\ \" \n \t \r and \xHH; char and string values are always
// quoted, and a string value may be the bare word null.  CRTIME is nanoseconds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/tallo/tallo_records.h"

namespace tallo {

// Parses the text of a chain file into `out`: 0, or EINVAL with `why` naming the line.
int parse_chain_file(std::string_view text, std::vector<record_image>& out, std::string& why);

// Writes records in the chain-file format (what parse_chain_file reads back unchanged).
std::string format_chain_file(const std::vector<record_image>& records);

// The text of a chain file with the data of the first record that is the same record as
// `rec` replaced by rec's (its named, data and ndata lines); every other line, comments
// and blank lines included, stays as it was.  0; EINVAL with `why` naming the line when
// the text does not parse; ENXIO when it has no such record.
int replace_record_text(std::string_view text, const record_image& rec, std::string& out,
                        std::string& why);

}  // namespace tallo
