// The calls modules make into qdb, exported from the executable.
#include "platform/qdb/host/target_calls.h"

#include <cerrno>
#include <cstdarg>

#include "platform/command/command.h"
#include "platform/qdb/host/qdb_format.h"
#include "platform/qdb/qdb_module.h"

namespace qdb {

namespace {

// Borrowed, not owned: the session must outlive its time as the current one. While this is null,
// prints are dropped and reads fail with EINVAL.
session* current = nullptr;

// The arguments of a C variable argument list, in the dialect's sizes.
class va_list_args final : public format_args {
  public:
    // Works on its own copy, so the caller's list still needs its own va_end; the copy is ended in
    // the destructor.
    explicit va_list_args(va_list ap) { va_copy(ap_, ap); }
    ~va_list_args() override { va_end(ap_); }
    // A va_list may not be duplicated by plain member copying, and each copy needs its own va_end.
    va_list_args(const va_list_args&) = delete;
    va_list_args& operator=(const va_list_args&) = delete;

    // Arguments narrower than int are promoted to int in a variadic call, so hh, h and no size all
    // read an int here; put_integer cuts the value down later. Reading the wrong type would also
    // misplace the arguments after it.
    int64_t next_integer(arg_size size) override {
        if (size == arg_size::l) return va_arg(ap_, long);
        if (size == arg_size::ll) return va_arg(ap_, long long);
        return va_arg(ap_, int);
    }
    const char* next_string() override { return va_arg(ap_, const char*); }
    uint64_t next_pointer() override {
        return reinterpret_cast<uintptr_t>(va_arg(ap_, const void*));
    }

  private:
    va_list ap_;
};

std::string format_va(const char* fmt, va_list ap) {
    va_list_args args(ap);
    return format(fmt != nullptr ? fmt : "", args);
}

}  // namespace

void set_session(session* s) {
    current = s;
}

}  // namespace qdb

using qdb::current;

extern "C" int qdb_printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string text = qdb::format_va(format, ap);
    va_end(ap);
    if (current == nullptr) return 0;
    std::fwrite(text.data(), 1, text.size(), current->out);
    // The length of the formatted text, as printf returns; 0 when there is no session.
    return static_cast<int>(text.size());
}

extern "C" void qdb_warn(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = qdb::format_va(format, ap);
    va_end(ap);
    if (current == nullptr) return;
    // The warning ends its line whether or not the module wrote a newline, and an existing one is
    // not doubled.
    if (text.empty() || text.back() != '\n') text += '\n';
    // What the command printed so far comes before its warning.
    if (current->out == stdout)
        command::flush_output();
    else
        std::fflush(current->out);
    std::fprintf(current->err, "%s: ", command::name());
    std::fwrite(text.data(), 1, text.size(), current->err);
}

extern "C" ssize_t qdb_readvar(void* buf, size_t size, const char* name) {
    if (current == nullptr || current->target == nullptr || buf == nullptr || name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const ssize_t n = current->target->read_var(buf, size, name);
    // ENOENT stands for both failures of read_var: an unknown name and a variable larger than
    // `size`.
    if (n < 0) errno = ENOENT;
    return n;
}

extern "C" ssize_t qdb_vread(void* buf, size_t size, qdb_addr_t addr) {
    if (current == nullptr || current->target == nullptr || buf == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const ssize_t n = current->target->read(buf, size, addr);
    // Set when not even the first byte is readable. A read that stops part way returns its short
    // count and leaves errno alone.
    if (n < 0) errno = EFAULT;
    return n;
}
