# Threads made after new: the copies they get must not reach the parent's handle.
use strict;
use warnings;
use Test::More;
use ChainFile qw(record named use_chain);

my $path = use_chain(record("misc", 0, "stats", "named", "misc", 0, named("count", "uint32", 7))
    . record("misc", 1, "stats", "named", "misc", 0, named("count", "uint32", 8)));

# Runs a threaded Perl on a script; its output and wait status.
sub threaded {
    my ($script) = @_;
    my @inc = map { "-I$_" } grep { !ref } @INC;
    my $pid = open(my $fh, "-|") // die "fork: $!";
    if (!$pid) {
        open(STDERR, ">&", \*STDOUT) or die;
        exec($^X, @inc, "-Mthreads", "-MQuorv::Umbrix::Tallo", "-e", $script) or die "exec: $!";
    }
    local $/;
    my $out = <$fh> // "";
    close $fh;
    return ($out, $?);
}

my ($out, $status) = threaded(<<'PERL');
my $t = Quorv::Umbrix::Tallo->new or die "no statistics";
my $leaf = $t->{misc}{0}{stats};
print "before $leaf->{count}\n";
threads->create(sub { print "thread sees ", (ref $t eq "Quorv::Umbrix::Tallo" ? "the object" : "no object"), "\n" })->join;
threads->create(sub {
    my $own = Quorv::Umbrix::Tallo->new or die "no statistics in the thread";
    print "own $own->{misc}{1}{stats}{count}\n";
})->join;
print "update ", scalar $t->update, "\n";
print "after $leaf->{count} $t->{misc}{1}{stats}{count}\n";
undef $t;
print "done\n";
PERL
is($status, 0, 'the threaded program ends well') or diag($out);
is($out, "before 7\nthread sees no object\nown 8\nupdate 0\nafter 7 8\ndone\n",
    'each thread has its own statistics; the parent keeps its handle');

# Many threads that end while the parent goes on updating.
($out, $status) = threaded(<<'PERL');
my $t = Quorv::Umbrix::Tallo->new or die "no statistics";
for my $i (1 .. 8) {
    threads->create(sub { my $x = $i * 2; return $x })->join;
    $t->update;
    die "lost the value" unless $t->{misc}{0}{stats}{count} == 7;
}
print "ok\n";
PERL
is($status, 0, 'threads that come and go') or diag($out);
is($out, "ok\n", 'the parent reads on');

done_testing();
