#!/bin/sh
# Writes the seed datagrams of the packet-input fuzz target into directory $1 (they are
# kept in ../fuzz-corpus/rip_input): hop limit, source port, source address, then the
# RIPng message.
set -eu
mkdir -p "$1"
LL='\376\200\0\0\0\0\0\0\0\0\0\0\0\0\0\1'
P='\040\001\015\270\0\1\0\0\0\0\0\0\0\0\0\0'
# A response with one route, from fe80::1 port 521, hop limit 255.
printf "\377\002\011$LL\002\001\0\0$P\0\0\100\001" >"$1/response"
# A response with a next hop and a route.
printf "\377\002\011$LL\002\001\0\0\376\200\0\0\0\0\0\0\0\0\0\0\0\0\0\2\0\0\0\377$P\0\7\060\002" >"$1/nexthop"
# A whole-table request from port 521.
printf "\001\002\011$LL\001\001\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\020" >"$1/request-all"
# A specific request with trailing octets.
printf "\100\234\100$LL\001\001\0\0$P\0\0\100\0abc" >"$1/request-one"
Z='\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
NH='\376\200\0\0\0\0\0\0\0\0\0\0\0\0\0\2'
MC='\377\002\0\0\0\0\0\0\0\0\0\0\0\0\0\011'
# A response mixing good and bad entries: a next hop, a route, metric 0, prefix length
# 129, a link-local prefix, the next hop reset, metric 16, then 7 trailing octets.
printf "\377\002\011$LL\002\001\0\0$NH\0\0\0\377$P\0\0\100\001$P\0\0\100\0$P\0\0\201\002$LL\0\0\100\001$Z\0\0\0\377$P\0\0\060\020xyzzy12" >"$1/response-mixed"
# A specific request with a bad prefix length and a multicast prefix between good ones.
printf "\001\002\011$LL\001\001\0\0$P\0\0\100\020$P\0\0\310\020$MC\0\0\200\020$P\0\0\060\020" >"$1/request-some"
