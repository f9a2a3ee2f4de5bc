# Named values, interrupt, I/O and timer records.
use strict;
use warnings;
use Test::More;
use ChainFile qw(record named data use_chain);
use Quorv::Umbrix::Tallo;

# The object tree of one record file.
sub tree_of {
    use_chain(join "", @_);
    return Quorv::Umbrix::Tallo->new // die "no statistics";
}

my $t = tree_of(record("m", 0, "n", "named", "misc", 0,
    named("s32", "int32", -2), named("u32", "uint32", 4294967295),
    named("s64", "int64", -1), named("u64", "uint64", "18446744073709551615"),
    named("chars", "char", "ab\0cd"), named("str", "string", "hello world"),
    named("nul", "string", "null"), named("empty", "string", "")));
my $v = $t->{m}{0}{n};
is($v->{s32}, -2, 'signed 32-bit');
is($v->{u32}, 4294967295, 'unsigned 32-bit');
is($v->{s64}, -1, 'signed 64-bit -1');
is($v->{u64}, 18446744073709551615, 'unsigned 64-bit');
is($v->{chars}, "ab\0cd" . ("\0" x 11), 'character data: all 16 bytes, NULs kept');
is(length $v->{chars}, 16, 'character data length');
is($v->{str}, 'hello world', 'string');
is($v->{nul}, 'null', 'a null string');
is($v->{empty}, '', 'an empty string');

$t = tree_of(record("m", 0, "n", "named", "misc", 0, named("bad", 7, 0)));
eval { my $x = $t->{m}{0}{n}{bad} };
like($@, qr/^Quorv::Umbrix::Tallo tallo_read: invalid data type at /, 'an unknown data type dies');

$t = tree_of(record("m", 0, "n", "intr", "controller", 0, data(pack("N5", 1, 2, 3, 4, 5))));
is_deeply({map { $_ => $t->{m}{0}{n}{$_} } qw(hard soft watchdog spurious multiple_service)},
    {hard => 1, soft => 2, watchdog => 3, spurious => 4, multiple_service => 5}, 'interrupts');

my $io = pack("Q>Q>NNq>q>q>q>q>q>NN", 1 << 40, 2, 3, 4, 5_000_000_000, 6, 7, -8, 9, 10, 11, 12);
$t = tree_of(record("sd", 0, "sd0", "io", "disk", 0, data($io)));
$v = $t->{sd}{0}{sd0};
is($v->{nread}, 1 << 40, 'nread');
is($v->{nwritten}, 2, 'nwritten');
is($v->{reads}, 3, 'reads');
is($v->{writes}, 4, 'writes');
is($v->{wtime}, 5, 'a time in seconds');
is($v->{rtime}, -0.000000008, 'a negative time');
is($v->{rlastupdate}, 0.00000001, 'rlastupdate');
is($v->{wcnt}, 11, 'wcnt');
is($v->{rcnt}, 12, 'rcnt');

my $timer = pack("a32Q>q>q>q>q>q>", "tick", 17, 1e9, 2e9, 3e9, 4e9, 5e9);
$t = tree_of(record("m", 0, "t", "timer", "misc", 0, data($timer)));
$v = $t->{m}{0}{t};
is($v->{name}, 'tick', 'timer name');
is($v->{num_events}, 17, 'num_events');
is($v->{stop_time}, 5, 'stop_time');

# Size and count checks.
my @bad = (
    ["intr", pack("N4", 1, 2, 3, 4), 1, 'kp->tl_data_size == sizeof (tallo_intr_t)'],
    ["io", $io . "x", 1, 'kp->tl_data_size == sizeof (tallo_io_t)'],
    ["timer", substr($timer, 1), 1, 'kp->tl_data_size == sizeof (tallo_timer_t)'],
    ["intr", pack("N5", 1, 2, 3, 4, 5), 2, 'kp->tl_ndata == 1'],
);
for my $b (@bad) {
    my ($type, $bytes, $n, $message) = @$b;
    $t = tree_of(record("m", 0, "r", $type, "misc", 0, data($bytes), "ndata $n\n"));
    eval { my $x = $t->{m}{0}{r}{anything} };
    like($@, qr/^Quorv::Umbrix::Tallo \Q$message\E at /, "$type: $message");
}

done_testing;
