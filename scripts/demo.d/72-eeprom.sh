# demo: eeprom, on this machine (no firmware device) and on a property store
EEPROM_DIR=$(mktemp -d)
show "$BIN/eeprom"
show "$BIN/fwprop-mkstore" "$EEPROM_DIR/store"
show "$BIN/eeprom" -f "$EEPROM_DIR/store"
show "$BIN/eeprom" -f "$EEPROM_DIR/store" -v auto-boot?=false 'boot-device=disk1 net' security-mode
show "$BIN/eeprom" -f "$EEPROM_DIR/store" security-password=x
show ls -l "$EEPROM_DIR/store"
rm -rf "$EEPROM_DIR"
