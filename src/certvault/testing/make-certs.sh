#!/bin/sh
# Makes the test certificates in the current directory with the openssl command:
# RSA 1024 and 2048 (exponent 65537), DSA, EC, one with extensions of every kind, a CA
# with a certificate it issued, a self-signed one with a corrupted signature, and a CRL.
set -eu
CNF=$1
q() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; }
req() { q openssl req -x509 -config "$CNF" -days 30 "$@"; }
der() { q openssl x509 -in "$1.pem" -outform DER -out "$1.der"; }

req -newkey rsa:1024 -nodes -keyout rsa1024.key -subj "/C=US/O=Example/CN=rsa1024" \
    -set_serial 0x1234 -extensions empty -out rsa1024.pem
req -newkey rsa:2048 -nodes -keyout rsa2048.key -subj "/C=US/O=Example/OU=Two/CN=rsa2048" \
    -out rsa2048.pem -extensions ca
q openssl dsaparam -out dsa.param 1024
req -newkey dsa:dsa.param -nodes -keyout dsa.key -subj "/C=FI/O=Example/CN=dsa" -out dsa.pem \
    -extensions ca
req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ec.key \
    -subj "/O=Example/CN=ec" -out ec.pem -extensions ca
req -newkey rsa:1024 -nodes -keyout ext.key -subj "/C=US/O=Example/CN=ext" -out ext.pem \
    -extensions v3
# The CA is rsa2048; leaf is issued by it.
q openssl req -new -config "$CNF" -newkey rsa:1024 -nodes -keyout leaf.key \
    -subj "/C=US/O=Example/CN=leaf/emailAddress=Leaf@Example.com" -out leaf.csr
q openssl x509 -req -in leaf.csr -CA rsa2048.pem -CAkey rsa2048.key -set_serial 7 -days 30 \
    -extfile "$CNF" -extensions leaf -out leaf.pem
printf '[ca]\ndefault_ca = x\n[x]\ndatabase = index.txt\ndefault_md = sha256\ncrlnumber = crlnumber\n' >ca.cnf
: >index.txt
echo 01 >crlnumber
q openssl ca -config ca.cnf -gencrl -keyfile rsa2048.key -cert rsa2048.pem -crldays 30 -out ca.crl
for c in rsa1024 rsa2048 dsa ec ext leaf; do der $c; done
