// The chain-file source: records read from a text file, new data written back to it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/handle/unique_fd.h"
#include "platform/tallo/chain_file.h"
#include "platform/tallo/sources.h"
#include "platform/wholefile/whole_file.h"

namespace tallo {
namespace {

// The text of the chain file at `path`, which must be a regular file: 0 or an errno value.
int read_chain(const std::string& path, std::string& text, std::string& why) {
    // Not blocking: a FIFO at the name must not hold the reader up before it is refused.
    handle::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    int err = !fd || ::fstat(fd.get(), &st) != 0 ? errno : 0;
    if (err == 0 && !S_ISREG(st.st_mode)) {
        why = path + ": not a regular file";
        return EINVAL;
    }
    if (err == 0) err = wholefile::read_whole_fd(fd.get(), text);
    if (err != 0) why = path + ": " + std::strerror(err);
    return err;
}

class chain_file_source : public source {
  public:
    explicit chain_file_source(std::string path) : path_(std::move(path)) {}

    int list(std::vector<record_image>& out, std::string& why) override {
        std::string text;
        if (int err = read_chain(path_, text, why)) return err;
        int err = parse_chain_file(text, out, why);
        if (err != 0) why = path_ + ": " + why;
        return err;
    }

    int fetch(record_image& rec, std::string& why) override {
        std::vector<record_image> all;
        if (int err = list(all, why)) return err;
        for (auto& r : all) {
            if (!r.same_record(rec)) continue;
            rec = std::move(r);
            return 0;
        }
        why = path_ + ": the record has gone";
        return ENXIO;
    }

    // The file is replaced as a whole (an exclusive temporary beside it, given its mode,
    // synced and renamed over it); through a symbolic link, the file the link names is
    // replaced and the link stays.  Only a regular file is rewritten.
    int store(const record_image& rec, std::string& why) override {
        std::string text, updated;
        if (int err = read_chain(path_, text, why)) return err;
        if (int err = replace_record_text(text, rec, updated, why)) {
            why = path_ + ": " + why;
            return err;
        }
        std::string failed;
        int err = wholefile::replace_whole(path_, updated, 0644, &failed);
        if (err != 0) why = (failed.empty() ? path_ : failed) + ": " + std::strerror(err);
        return err;
    }

  private:
    std::string path_;
};

}  // namespace

std::unique_ptr<source> make_chain_file_source(const std::string& path) {
    return std::make_unique<chain_file_source>(path);
}

}  // namespace tallo
