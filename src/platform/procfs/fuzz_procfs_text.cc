// Fuzz target: /proc stat, status and statm and schedstat text of any shape, and lpsinfo images.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/procfs/linux_proc_text.h"
#include "platform/procfs/procfs_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    procfs::stat_fields st;
    procfs::parse_stat(text, st);
    procfs::status_fields sf;
    procfs::parse_status(text, sf);
    procfs::single_cpu(text);
    uint64_t pages;
    procfs::parse_statm_resident(text, pages);
    procfs::schedstat_fields ss;
    procfs::parse_schedstat(text, ss);
    procfs::lpsinfo_entries(data, size);
    return 0;
}
