# demo: certvault, a certificate added to a temporary store, listed, extracted and removed
CV_DIR=$(mktemp -d)
export IKE_CERTSTORE="$CV_DIR/ike"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$CV_DIR/demo.key" -days 30 \
	-subj "/C=US/O=Example/CN=demo.example.com" \
	-addext "subjectAltName=DNS:demo.example.com,IP:192.0.2.10,email:admin@example.com" \
	-out "$CV_DIR/demo.pem" 2>/dev/null
show "$BIN/certvault" -a -g -i "$CV_DIR/demo.pem"
show "$BIN/certvault" -l
show "$BIN/certvault" -lv demo.example.com
show_head 4 "$BIN/certvault" -e 192.0.2.10
show "$BIN/certvault" -r SLOT=0
show "$BIN/certvault" -l
rm -rf "$CV_DIR"
unset IKE_CERTSTORE CV_DIR
