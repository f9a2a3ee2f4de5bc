# The tree of hashes over a chain file: shape, lazy reading, update and CLEAR.
use strict;
use warnings;
use Test::More;
use ChainFile qw(chain_file record named data use_chain);
use Quorv::Umbrix::Tallo;

my $base = record("misc", 0, "stats", "named", "misc", 1500000000, named("count", "uint32", 7))
    . record("misc", 1, "stats", "named", "misc", 0, named("count", "uint32", 8))
    . record("misc", 0, "tallo_hidden", "named", "misc", 0, named("x", "uint32", 1))
    . record("odd", 0, "unknown_raw", "raw", "misc", 0, data("abcd"))
    . record("unix", 0, "temperature override", "raw", "misc", 0, data(pack("n", 3)));
my $path = use_chain($base);

is($Quorv::Umbrix::Tallo::VERSION, '1.00', 'version');
my $t = Quorv::Umbrix::Tallo->new;
ok($t, 'new');
isa_ok($t, 'Quorv::Umbrix::Tallo');
is_deeply([sort keys %$t], [qw(misc unix)], 'modules; a raw record without a decoder is left out');
is_deeply([sort keys %{$t->{misc}}], [qw(0 1)], 'instances 0 and 1 under one module');
is_deeply([keys %{$t->{misc}{0}}], ['stats'], 'names beginning tallo_ are left out');
ok(tied(%{$t->{misc}{0}{stats}}), 'leaves are tied');
ok(!tied(%{$t->{misc}{0}}), 'upper levels are plain');
isa_ok(tied(%{$t->{misc}{0}{stats}}), 'Quorv::Umbrix::Tallo::_Stat');

my $leaf = $t->{misc}{0}{stats};
my $obj = tied(%$leaf);
is($leaf->{class}, 'misc', 'class');
is($leaf->{crtime}, 1.5, 'crtime in seconds');
ok(!exists $obj->{snaptime}, 'looking at class and crtime does not read');
is($leaf->{count}, 7, 'a value');
ok(exists $obj->{snaptime}, 'the first real look reads');
is($t->{misc}{1}{stats}{count}, 8, 'the other instance');

# Read once: a changed file is not seen until update.
chain_file($base =~ s/uint32 7\n/uint32 70\n/r, $path);
is($leaf->{count}, 7, 'no second read');
is(scalar $t->update, 0, 'update, nothing changed: 0');
is($leaf->{count}, 70, 'update re-reads what was read');
ok(!exists tied(%{$t->{unix}{0}{'temperature override'}})->{snaptime}, 'and only that');
is_deeply([sort keys %$leaf], [qw(class count crtime snaptime)], 'iteration');

# STORE, DELETE, CLEAR.
$leaf->{mine} = 5;
is($leaf->{mine}, 5, 'STORE');
is(delete $leaf->{mine}, 5, 'DELETE answers the value');
ok(!exists $leaf->{mine}, 'deleted');
%$leaf = ();
ok(!exists $obj->{snaptime}, 'CLEAR leaves the record unread');
is($obj->{class}, 'misc', 'CLEAR keeps class');
chain_file($base =~ s/uint32 7\n/uint32 71\n/r, $path);
is($leaf->{count}, 71, 'read afresh after CLEAR');

# Records only added: 0, and the added array in list context.
my $more = $base . record("misc", 2, "stats", "named", "misc", 0, named("count", "uint32", 9));
chain_file($more, $path);
my ($added, $deleted) = $t->update;
is_deeply($added, ['misc:2:stats'], 'added');
is_deeply($deleted, [], 'nothing deleted');
is($t->{misc}{2}{stats}{count}, 9, 'the new record reads');
is($leaf->{count}, 7, 'a surviving record was re-read from its new header');
chain_file($more . record("misc", 3, "stats", "named", "misc", 0), $path);
is(scalar $t->update, 0, 'only added: 0 in scalar context');

# A record vanished: 1, and empty hashes go with it.
chain_file(record("misc", 0, "stats", "named", "misc", 0, named("count", "uint32", 1)), $path);
my $gone = $t->{misc}{3}{stats};
($added, $deleted) = $t->update;
is_deeply($added, [], 'nothing added');
is_deeply([sort @$deleted],
    ['misc:1:stats', 'misc:2:stats', 'misc:3:stats', 'unix:0:temperature override'], 'deleted');
is_deeply([sort keys %$t], ['misc'], 'an emptied module goes');
is_deeply([keys %{$t->{misc}}], ['0'], 'emptied instances go');
ok(!defined $gone->{count}, 'a leaf that left the tree reads nothing');
ok(!exists tied(%$gone)->{snaptime}, 'and stays unread');
chain_file(record("misc", 0, "other", "named", "misc", 0), $path);
is(scalar $t->update, 1, 'a record vanished: 1 in scalar context');

# A failing source: -1, or two undefs.
unlink $path;
is(scalar $t->update, -1, 'update fails: -1');
is_deeply([$t->update], [undef, undef], 'update fails in list context');

# A leaf held past the object's end reads nothing.
$leaf = $t->{misc}{0}{other};
undef $t;
ok(!defined $leaf->{anything}, 'no read after the handle closed');

{
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    $ENV{TALLO_CHAIN_FILE} = "$path.none";
    ok(!defined(Quorv::Umbrix::Tallo->new), 'new answers undef when the statistics cannot be opened');
    like($warnings[0] // "", qr/^Quorv::Umbrix::Tallo new: \Q$path.none\E: No such file or directory at /,
        'and warns why');
    # A malformed chain file: the warning names its line and what is wrong.
    chain_file(record("misc", 0, "x", "named", "misc", 0) . "named n uint32 -1\n", $path);
    $ENV{TALLO_CHAIN_FILE} = $path;
    ok(!defined(Quorv::Umbrix::Tallo->new), 'a malformed chain file: undef');
    like($warnings[1] // "", qr/^Quorv::Umbrix::Tallo new: \Q$path\E: line 2: bad number "-1" at /,
        'with the line and the reason');
}

# The usage messages.
my @usage = (
    [sub { &Quorv::Umbrix::Tallo::new() }, 'Quorv::Umbrix::Tallo::new(class)'],
    [sub { &Quorv::Umbrix::Tallo::update() }, 'Quorv::Umbrix::Tallo::update(self)'],
    [sub { &Quorv::Umbrix::Tallo::DESTROY(1, 2) }, 'Quorv::Umbrix::Tallo::DESTROY(self)'],
    [sub { &Quorv::Umbrix::Tallo::_Stat::FETCH(1) }, 'Quorv::Umbrix::Tallo::_Stat::FETCH(self, key)'],
    [sub { &Quorv::Umbrix::Tallo::_Stat::STORE(1, 2) },
        'Quorv::Umbrix::Tallo::_Stat::STORE(self, key, value)'],
    [sub { &Quorv::Umbrix::Tallo::_Stat::EXISTS(1) }, 'Quorv::Umbrix::Tallo::_Stat::EXISTS(self, key)'],
    [sub { &Quorv::Umbrix::Tallo::_Stat::FIRSTKEY() }, 'Quorv::Umbrix::Tallo::_Stat::FIRSTKEY(self)'],
    [sub { &Quorv::Umbrix::Tallo::_Stat::NEXTKEY(1) },
        'Quorv::Umbrix::Tallo::_Stat::NEXTKEY(self, lastkey)'],
    [sub { &Quorv::Umbrix::Tallo::_Stat::DELETE(1) }, 'Quorv::Umbrix::Tallo::_Stat::DELETE(self, key)'],
    [sub { &Quorv::Umbrix::Tallo::_Stat::CLEAR(1, 2) }, 'Quorv::Umbrix::Tallo::_Stat::CLEAR(self)'],
);
for my $u (@usage) {
    eval { $u->[0]->() };
    like($@, qr/^Usage: \Q$u->[1]\E at /, "usage of $u->[1]");
}
is(prototype('Quorv::Umbrix::Tallo::_Stat::STORE'), '$$$', 'prototype');
is(prototype('Quorv::Umbrix::Tallo::new'), '$', 'prototype of new');

# The module checks its version at bootstrap.
my $inc = join " ", map { "-I$_" } @INC;
my $boot = `$^X $inc -e 'require XSLoader; XSLoader::load("Quorv::Umbrix::Tallo", "2.00")' 2>&1`;
like($boot, qr/^Quorv::Umbrix::Tallo object version 1.00 does not match bootstrap parameter 2.00 at /,
    'a version mismatch dies');

# Lost magic.
{
    my $o = bless {}, 'Quorv::Umbrix::Tallo';
    eval { Quorv::Umbrix::Tallo::update($o) };
    like($@, qr/^Quorv::Umbrix::Tallo update: lost ~ magic/, 'update without a handle');
    bless $o, 'main';
}
eval { Quorv::Umbrix::Tallo::_Stat::FETCH(bless({}, 'Quorv::Umbrix::Tallo::_Stat'), 'x') };
like($@, qr/^Quorv::Umbrix::Tallo read_tallos: lost ~ magic/, 'FETCH without a tiestate');
eval { Quorv::Umbrix::Tallo::_Stat::CLEAR(bless({}, 'Quorv::Umbrix::Tallo::_Stat')) };
like($@, qr/^Quorv::Umbrix::Tallo CLEAR: lost ~ magic/, 'CLEAR without a tiestate');
{
    no warnings 'once';
    my $o = bless {}, 'Quorv::Umbrix::Tallo';
    eval { $o->DESTROY };
    like($@, qr/^Quorv::Umbrix::Tallo DESTROY: lost ~ magic/, 'DESTROY without a handle');
    bless $o, 'main';
}

done_testing;
