// certvault: the value formatters of the certificate listing.
#pragma once

#include <cstddef>
#include <string>

#include "platform/certstore/certstore.h"

// "<name>", at most 511 characters.
std::string dump_name(const std::string& name);
// Upper-case hexadecimal in whole bytes ("010001"); a negative number gets a "-".
std::string dump_number(const ssh_mp_int& n);
// The number's length in bits, rounded up to a multiple of 8.
unsigned rounded_size(const ssh_mp_int& n);
std::string dump_time(const ssh_ber_time& t);
// MD5 of the number written big-endian into a 1024-byte field, as 32 hexadecimal digits
// (a number longer than the field is hashed as it is).
std::string dump_public_hash(const ssh_mp_int& n);
// The names of the set key usage bits (or revocation reason bits), then the other bits
// in hexadecimal.
std::string dump_keyusage(unsigned bits);
std::string dump_reason(unsigned bits);
// "\t\t" and the bytes in hexadecimal, 20 to a line, and a newline.
std::string dump_hex(const unsigned char* bytes, std::size_t len);
// The lines of a general-name list.
std::string dump_names(const ssh_x509_name_list& names);
// The public key lines of the verbose listing, appended to `out`; false when the key
// could not be shown.
bool dump_public_key(const certlib_cert& cert, std::string& out);
