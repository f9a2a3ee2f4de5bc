# The raw-record decoders: layouts, size checks and the digit-stripping lookup.
use strict;
use warnings;
use Test::More;
use ChainFile qw(record data use_chain);
use Quorv::Umbrix::Tallo;

# The value hash of one raw record.
sub raw_values {
    my ($module, $name, $bytes) = @_;
    use_chain(record($module, 0, $name, "raw", "misc", 0, data($bytes)));
    my $t = Quorv::Umbrix::Tallo->new // die "no statistics";
    my $v = $t->{$module}{0}{$name} // return undef;
    my %copy = %$v;
    return \%copy;
}

# A run of big-endian 32-bit words 1, 2, 3, ... (negative where the row says).
sub words { my ($n, $from) = @_; return pack("N*", map { $_ + ($from // 1) - 1 } 1 .. $n) }

my $cpu = pack("NN", 0, 0) . words(53) . ("\0" x 24) . pack("l>3", -1, -2, -3) . words(31, 101);
my $nfs = pack("a128N5l>2N13", "udp6", 1 .. 5, -6, 7, 8 .. 20) . ("\0" x 12)
    . pack("N3a260", 21, 22, 23, "server-a");
my $temp = pack("N", 9) . pack("s>30", -1 .. 28) . pack("s>15", 1 .. 15) . pack("s>12", 1 .. 12)
    . pack("s>4", 1 .. 4) . pack("s>2", 7, -7) . pack("s>2", 80, -20) . ("\0" x 2)
    . pack("l>5", 1, -2, 3, 4, 5) . pack("s>", -300) . ("\0" x 2);

my @rows = (
    # module, name, data, expected values, size message
    ["cpu_stat", "cpu_stat17", $cpu,
        {idle => 1, user => 2, kernel => 3, bawrite => 53, iowait => -1, physio => -3,
         pgrec => 101, fsfree => 131}, 'kp->tl_data_size == sizeof (cpu_stat_t)'],
    ["unix", "var", pack("l>15", -1, 2 .. 15), {v_buf => -1, v_bufhwm => 15},
        'kp->tl_data_size == sizeof (struct var)'],
    ["unix", "flushmeter", words(6), {f_ctx => 1, f_region => 6},
        'kp->tl_data_size == sizeof (struct flushmeter)'],
    ["unix", "ncstats", pack("l>8", 1 .. 7, -8), {hits => 1, purges => -8},
        'kp->tl_data_size == sizeof (struct ncstats)'],
    ["unix", "sysinfo", pack("N6", 1 .. 5, 4294967295), {updates => 1, waiting => 4294967295},
        'kp->tl_data_size == sizeof (sysinfo_t)'],
    ["unix", "vminfo", pack("Q>5", 1 << 33, 2 .. 5), {freemem => 1 << 33, swap_free => 5},
        'kp->tl_data_size == sizeof (vminfo_t)'],
    ["nfs", "mntinfo", $nfs,
        {mik_proto => 'udp6', mik_vers => 1, mik_curwrite => 5, mik_timeo => -6, mik_retrans => 7,
         mik_acregmin => 8, write_rtxcur => 20, mik_noresponse => 21, mik_remap => 23,
         mik_curserver => 'server-a'}, 'kp->tl_data_size == sizeof (struct mntinfo_tallo)'],
    ["unix", "sfmmu_global_stat", pack("l>37", -1, 2 .. 37),
        {sf_tsb_exceptions => -1, sf_user_vtop => 37},
        'kp->tl_data_size == sizeof (struct sfmmu_global_stat)'],
    ["unix", "simm-status", pack("C16", 0 .. 14, 255), {status => join(",", 0 .. 14, 255)},
        'kp->tl_data_size == sizeof (uchar_t) * SIMM_COUNT'],
    ["unix", "temperature", $temp,
        {index => 9, l1 => join(",", -1 .. 28), l2 => join(",", 1 .. 15), l5 => "7,-7",
         max => 80, min => -20, state => 1, temp_cnt => -2, trend => 5, override => -300},
        'kp->tl_data_size == sizeof (struct temp_stats)'],
    ["unix", "temperature override", pack("s>", -5), {override => -5},
        'kp->tl_data_size == sizeof (short)'],
    ["unix", "ps_shadow", pack("C19", 1 .. 19), {core_0 => 1, pps_0 => 9, p_fan => 19},
        'kp->tl_data_size == SYS_PS_COUNT'],
);
for my $r (@rows) {
    my ($module, $name, $bytes, $want, $message) = @$r;
    my $v = raw_values($module, $name, $bytes);
    is_deeply({map { $_ => $v->{$_} } keys %$want}, $want, "$module:$name decodes");
    eval { raw_values($module, $name, substr($bytes, 0, -1)) };
    like($@, qr/^Quorv::Umbrix::Tallo \Q$message\E at /, "$module:$name with a wrong size dies");
}
is(length $cpu, 380, 'the cpu_stat fixture size');
ok(exists raw_values("cpu_stat", "cpu_stat0", $cpu)->{user}, 'cpu_stat0 uses the same decoder');

# The fault list counts whole 84-byte records.
my $fault = pack("l>l>x4l>l>Z64", 3, -4, 5, 1700000000, "fan failed");
my $v = raw_values("unix", "fault_list", $fault . pack("l>l>x4l>l>Z64", 6, 7, 8, 9, "psu") . "x" x 2);
is($v->{unit_1}, 3, 'first fault unit');
is($v->{type_1}, -4, 'first fault type');
is($v->{fclass_1}, 5, 'fault class');
is($v->{create_time_1}, 1700000000, 'creation time');
is($v->{msg_1}, 'fan failed', 'message');
is($v->{msg_2}, 'psu', 'second record');
ok(!exists $v->{unit_3}, '170 bytes are two records');

ok(!defined raw_values("unix", "undecoded", "abc"), 'a raw record without a decoder is left out');

done_testing;
