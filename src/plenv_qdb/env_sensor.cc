// plenv_env_sensor: one environmental sensor record of the target.
#include "plenv_qdb/plenv_commands.h"

namespace plenv {

namespace {

// The sensor record as the driver lays it out: 48 bytes, big-endian.
constexpr ssize_t sensor_size = 48;
// Byte offsets into the record. The id takes eight bytes and the other fields four each; bytes 28
// to 39 and 44 to 47 are not printed.
constexpr int off_id = 0;
constexpr int off_value = 8;
constexpr int off_lo = 12;
constexpr int off_hi = 16;
constexpr int off_lo_warn = 20;
constexpr int off_hi_warn = 24;
constexpr int off_status = 40;

// Widens the signed value to match the %lld conversions; a negative reading keeps its sign.
long long field_s32(const unsigned char* rec, int off) {
    return be_s32(rec + off);
}

}  // namespace

int plenv_env_sensor(qdb_addr_t addr, unsigned int flags, int, const qdb_arg_t*) {
    if ((flags & QDB_ADDR_GIVEN) == 0) {
        qdb_warn("plenv_env_sensor: requires an address");
        return QDB_CMD_ERR;
    }
    const auto where = static_cast<unsigned long long>(addr);
    unsigned char rec[sensor_size];
    // A short read counts as failure too, so no field is decoded from bytes that were never
    // filled.
    if (qdb_vread(rec, sizeof rec, addr) != sensor_size) {
        qdb_printf("plenv_env_sensor: Failed read on address %ll#r\n", where);
        return QDB_CMD_ERR;
    }
    qdb_printf("---------- struct_env_sensor @ %ll#r ----------\n", where);
    // Label and field width add up to 36 columns in each row, for example 7 + 29 here and 10 + 26
    // for sd_value, which lines up the right edges.
    qdb_printf("sd_id: %29ll#x\n", static_cast<unsigned long long>(be_u64(rec + off_id)));
    qdb_printf("sd_value: %26lld\n", field_s32(rec, off_value));
    qdb_printf("sd_lo: %29lld\n", field_s32(rec, off_lo));
    qdb_printf("sd_hi: %29lld\n", field_s32(rec, off_hi));
    qdb_printf("sd_lo_warn: %24lld\n", field_s32(rec, off_lo_warn));
    qdb_printf("sd_hi_warn: %24lld\n", field_s32(rec, off_hi_warn));
    qdb_printf("sd_status: %25ll#x\n", static_cast<unsigned long long>(be_u32(rec + off_status)));
    return QDB_CMD_OK;
}

}  // namespace plenv
