# The live source: processor 0's figures grow, and the record set follows the interfaces.
use strict;
use warnings;
use Test::More;
use Time::HiRes qw(time sleep);
use Quorv::Umbrix::Tallo;

delete $ENV{TALLO_CHAIN_FILE};
# A sanitizer run preloads its run time: only the Perl that loads the module needs it,
# not the system tools the test runs.
my $preload = delete $ENV{LD_PRELOAD};

my $t = Quorv::Umbrix::Tallo->new;
ok($t, 'the live statistics open');
my $cs = $t->{cpu_stat}{0}{cpu_stat0};
ok($cs, 'cpu_stat of processor 0');
is($cs->{class}, 'misc', 'its class');
ok(defined $t->{unix}{0}{system_misc}{boot_time}, 'boot time');
ok($t->{unix}{0}{vminfo}{freemem} > 0, 'free memory');
ok(exists $t->{link}{0}{lo}, 'the loopback interface');

# Burns processor 0 in bursts of user work and system calls, with pauses for idle time.
sub start_burner {
    my $pid = fork // die "fork: $!";
    return $pid if $pid;
    exec("taskset", "-c", "0", $^X, "-e", q{
        use Time::HiRes qw(time sleep);
        my $end = time + 60;
        while (time < $end) {
            my $x = 0; $x += $_ for 1 .. 200000;
            for (1 .. 2000) { my @s = stat("/"); open my $f, "<", "/proc/self/stat"; }
            sleep 0.02;
        }
    }) or exit 127;
}

SKIP: {
    skip "taskset is not available", 3 if system("taskset -c 0 true 2>/dev/null") != 0;
    my %first = map { $_ => $cs->{$_} } qw(user idle kernel);
    my $burner = start_burner();
    my %grew;
    my $deadline = time + 30;
    while (keys %grew < 3 && time < $deadline) {
        sleep 0.1;
        $t->update;
        for my $k (keys %first) { $grew{$k} = 1 if $cs->{$k} > $first{$k} }
    }
    kill 'KILL', $burner;
    waitpid $burner, 0;
    ok($grew{$_}, "$_ grows between updates") for qw(user idle kernel);
}

# An interface added and removed inside a network namespace of our own.
SKIP: {
    skip "needs root for a network namespace", 4 if $> != 0;
    skip "ip is not available", 4 if system("ip -V >/dev/null 2>&1") != 0;
    my $ns = "tallo_t$$";
    system("ip", "netns", "add", $ns) == 0 or skip "cannot make a network namespace", 4;
    my $script = q{
        use Quorv::Umbrix::Tallo;
        delete $ENV{LD_PRELOAD};
        my ($a, $b) = @ARGV;
        my $t = Quorv::Umbrix::Tallo->new or die "no statistics";
        print "links: ", join(",", sort keys %{$t->{link}{0}}), "\n";
        system("ip", "link", "add", $a, "type", "veth", "peer", "name", $b) == 0 or die "ip link add";
        my ($added, $deleted) = $t->update;
        print "added: ", join(",", sort @$added), "\n";
        print "mtu: $t->{link}{0}{$a}{mtu}\n";
        system("ip", "link", "del", $a) == 0 or die "ip link del";
        ($added, $deleted) = $t->update;
        print "deleted: ", join(",", sort @$deleted), "\n";
        print "update: ", scalar($t->update), "\n";
    };
    my $inc = join " ", map { "-I$_" } @INC;
    my $env = defined $preload ? "env LD_PRELOAD=$preload" : "";
    my $out = `ip netns exec $ns $env $^X $inc -e '$script' tva$$ tvb$$ 2>&1`;
    system("ip", "netns", "del", $ns);
    like($out, qr/^links: lo$/m, 'a new namespace has only lo');
    my ($a, $b) = ("link:0:tva$$", "link:0:tvb$$");
    like($out, qr/^added: \Q$a,$b\E$/m, 'both ends of the pair are added');
    like($out, qr/^mtu: 1500$/m, 'and read');
    like($out, qr/^deleted: \Q$a,$b\E$/m, 'both go when the pair is removed')
        or diag $out;
}

done_testing;
