// The property store: a file that stands in for the firmware's variables.
//
// The file is text: a first line "fwprop-store 1", then one "name=value" line per
// variable, in order.  Bytes that are not printable ASCII (and '%'; in names also '='
// and space) are written as %XX.  A store that names a variable twice is damaged.  The file
// is created 0600 and every change replaces it whole (an exclusive temporary beside it,
// given the store's mode, renamed over it; a symbolic link at the store's name is written
// through).  A process that opens the store holds a lock on the store file itself (flock:
// shared for reading, exclusive for writing) until it closes, and no other file is made;
// another open meanwhile answers EAGAIN.  A writer needs write access to the store and to
// its directory.
//
// The requests keep the driver's limits: names of 1 to 127 characters, text values of
// fewer than 8060 characters, binary values up to the request's size.  Only variables
// the store holds can be written (EINVAL otherwise, as firmware has a fixed set); reading
// an unknown variable returns no data.  "security-password" is kept as a crypt(3) hash
// unless it is empty or all zero bytes (a cleared password), so that the store never
// holds it in the clear.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fwprop {

using variable = std::pair<std::string, std::string>;

// The variables a new store starts with (the security variables included).
std::vector<variable> default_variables();

// Creates a store at `path` holding `vars` (0600; fails if the path exists).
// Returns 0 or an errno value.
int store_create(const std::string& path, const std::vector<variable>& vars);

// Reads the variables of the store at `path`: 0, or an errno value (EIO: not a store, or
// a damaged one; `why` then says what is wrong, as for store_parse).
int store_read(const std::string& path, std::vector<variable>& out, std::string* why = nullptr);

// The store's text for `vars`, and the reverse: 0, or EIO for text that is no store or
// a damaged one, and `why` then receives the line and what is wrong with it ("line 3:
// variable named twice").
std::string store_format(const std::vector<variable>& vars);
int store_parse(const std::string& text, std::vector<variable>& out, std::string* why = nullptr);

// Whether `candidate` is the password that the stored value `stored` keeps.
bool password_matches(const std::string& stored, const std::string& candidate);

}  // namespace fwprop
