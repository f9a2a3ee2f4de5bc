# demo: plenv_qdb, the environmental driver's debugger commands run by qdb on a target image
QDB_IMAGE=${TMPDIR:-/tmp}/demo-plenv.$$.img
cat >"$QDB_IMAGE" <<'IMAGE'
# the plenv driver's variables (big-endian) and one sensor record at 0x30001000
var plenv_max_mbox_wait_time s32:30
var plenv_debug              u32:0x1f
var env_cache_updated        u32:1
var env_writer_count         s32:0
var env_cache_snapshot_size  u64:4096
var board_cache_updated      u32:0
var board_count              s32:6
var board_count_snapshot     s32:6
var plenv_mbox_error_count   s32:2
mem 30001000 u64:0x5c00000012 s32:-12 s32:-40 s32:85 s32:-30 s32:70
mem 3000101c x:000000000000000000000000 u32:0x3 x:00000000
IMAGE
show "$BIN/qdb" -m plenv_qdb -e ::cmds -e ::plenv_parameters -e ::plenv_variables "$QDB_IMAGE"
show "$BIN/qdb" -m plenv_qdb -e 30001000::plenv_env_sensor "$QDB_IMAGE"
show "$BIN/qdb" -m plenv_qdb -e 30002000::plenv_env_sensor "$QDB_IMAGE"
rm -f "$QDB_IMAGE"
