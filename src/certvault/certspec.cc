// certvault: the include and exclude lists of a certificate selection, from the command's patterns.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "certvault/certvault.h"

namespace {

// A positive number (its leading number is at least 1) or exactly "0", without a dot.
bool reads_as_slot(const std::string& p) {
    if (p.find('.') != std::string::npos) return false;
    return p == "0" || std::strtol(p.c_str(), nullptr, 10) >= 1;
}

bool reads_as_ipv4(const std::string& p) {
    unsigned char addr[4];
    return inet_pton(AF_INET, p.c_str(), addr) == 1;
}

bool has_two_colons(const std::string& p) {
    std::size_t first = p.find(':');
    return first != std::string::npos && p.find(':', first + 1) != std::string::npos;
}

}  // namespace

std::string prepare_pattern(const std::string& p) {
    if (p.find('=') != std::string::npos) return p;
    if (reads_as_slot(p)) return "SLOT=" + p;
    if (reads_as_ipv4(p) || has_two_colons(p)) return "IP=" + p;
    if (p.find('@') != std::string::npos) return "EMAIL=" + p;
    return p;
}

std::optional<certlib_certspec> gather_certspec(const std::vector<std::string>& patterns) {
    if (patterns.empty()) return std::nullopt;
    certlib_certspec wanted;
    for (const auto& p : patterns) {
        if (!p.empty() && p[0] == '!')
            wanted.excludes.push_back(prepare_pattern(p.substr(1)));
        else
            wanted.includes.push_back(prepare_pattern(p));
    }
    return wanted;
}
