// The property store's file: its text form, creation, reading and password hashing.
#include "platform/fwprop/fwprop_store.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/fwprop/fwprop.h"
#include "platform/handle/unique_fd.h"
#include "platform/wholefile/whole_file.h"

namespace fwprop {

namespace {

// Turns a list of name and value pairs into the store's text and back, and moves that text to and
// from disk. Writing formats the whole list first; reading loads the whole file and then parses
// it, and the caller's list is filled only when each line is good. Escaping keeps newlines out of
// both parts and '=' out of names, so the parser can split with plain searches. The password check
// stands apart and touches no file.
constexpr const char* header = "fwprop-store 1\n";

// The bounds leave out control bytes, DEL and bytes from 0x80 up. '=' may stand bare in a value,
// because the first one on a line ends the name.
bool plain(unsigned char c, bool in_name) {
    if (c == '%' || c > 0x7E) return false;
    if (in_name) return c > 0x20 && c != '=';
    return c >= 0x20;
}

// Bytes are walked as unsigned char: a negative char would make `c >> 4` index before the table. A
// newline, 0x0A, becomes "%0A".
void escape(std::string& out, const std::string& s, bool in_name) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : s) {
        if (plain(c, in_name)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool unescape(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must lie inside the string: "%4" has size 2 and is refused at i = 0, while
        // "%41" has size 3 and passes.
        if (i + 2 >= s.size()) return false;
        int hi = hexval(s[i + 1]), lo = hexval(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    return true;
}

}  // namespace

std::vector<variable> default_variables() {
    return {
        {"auto-boot?", "true"},      {"boot-device", "disk net"},
        {"diag-switch?", "false"},   {"input-device", "keyboard"},
        {"output-device", "screen"}, {"ttya-mode", "9600,8,n,1,-"},
        {"oem-banner?", "false"},    {"oem-banner", ""},
        {"oem-logo?", "false"},      {"oem-logo", ""},
        {"use-nvramrc?", "false"},   {"security-mode", "none"},
        {"security-password", ""},   {"security-#badlogins", "0"},
    };
}

std::string store_format(const std::vector<variable>& vars) {
    std::string out = header;
    for (const auto& [name, value] : vars) {
        escape(out, name, true);
        out += '=';
        escape(out, value, false);
        out += '\n';
    }
    return out;
}

int store_parse(const std::string& text, std::vector<variable>& out, std::string* why) {
    auto refuse = [why](size_t line, const char* reason) {
        if (why) *why = "line " + std::to_string(line) + ": " + reason;
        return EIO;
    };
    size_t hlen = std::strlen(header);
    if (text.compare(0, hlen, header) != 0) return refuse(1, "not a property store");
    std::vector<variable> vars;
    std::set<std::string> named;
    size_t pos = hlen;
    for (size_t line = 2; pos < text.size(); ++line) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) return refuse(line, "no newline at the end");
        std::string entry = text.substr(pos, nl - pos);
        pos = nl + 1;
        // The split comes before unescaping, so a %3D in a name cannot be taken for the separator.
        size_t eq = entry.find('=');
        if (eq == std::string::npos) return refuse(line, "no \"=\" after the name");
        variable v;
        if (!unescape(entry.substr(0, eq), v.first) || !unescape(entry.substr(eq + 1), v.second))
            return refuse(line, "bad %XX escape");
        if (v.first.empty() || v.first.size() >= FWPROP_MAXNAME ||
            v.first.find('\0') != std::string::npos)
            return refuse(line, "bad variable name");
        // The driver walks the names in order from each one to the next: a name kept twice
        // would lead the walk back for ever.
        if (!named.insert(v.first).second) return refuse(line, "variable named twice");
        vars.push_back(std::move(v));
    }
    // Reached only when the whole text is good; on a refusal the caller's list keeps what it held.
    out = std::move(vars);
    return 0;
}

int store_create(const std::string& path, const std::vector<variable>& vars) {
    // O_EXCL makes an existing path fail with EEXIST instead of being overwritten.
    handle::unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return errno;
    ::fchmod(fd.get(), 0600);
    std::string text = store_format(vars);
    if (int err = wholefile::write_whole(fd.get(), text)) return err;
    // A write error may surface only at close, so its result counts too.
    return fd.close() == 0 ? 0 : errno;
}

int store_read(const std::string& path, std::vector<variable>& out, std::string* why) {
    std::string text;
    if (int err = wholefile::read_whole(path, text)) return err;
    return store_parse(text, out, why);
}

bool password_matches(const std::string& stored, const std::string& candidate) {
    // An empty or all-zero value is a cleared password, which no candidate matches, not even an
    // empty one.
    if (stored.empty() || stored.find_first_not_of('\0') == std::string::npos) return false;
    struct crypt_data data {};
    // The stored hash doubles as the setting: it carries the salt, so the right candidate hashes
    // to the same string.
    const char* h = crypt_r(candidate.c_str(), stored.c_str(), &data);
    return h && h[0] != '*' && stored == h;
}

}  // namespace fwprop
