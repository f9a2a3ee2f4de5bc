# demo: Tallo.so and stashstat, this machine's kernel statistics through Perl and a stashfs report
PERLDIR=$(cd "$BIN/../perl" && pwd)
show perl -I"$PERLDIR" -MQuorv::Umbrix::Tallo -e '
	my $t = Quorv::Umbrix::Tallo->new or die "no kernel statistics\n";
	my $m = $t->{unix}{0}{system_misc};
	printf "processors %d, load %.2f, boot time %s", $m->{ncpus}, $m->{avenrun_1min} / 256,
		scalar localtime $m->{boot_time};
	print "\n";
	my $c = $t->{cpu_stat}{0}{cpu_stat0};
	printf "cpu 0: user %d idle %d kernel %d ticks, %d interrupts\n", @$c{qw(user idle kernel intr)};
	printf "free memory: %d pages\n", $t->{unix}{0}{vminfo}{freemem};
	for my $if (sort keys %{$t->{link}{0}}) {
		my $l = $t->{link}{0}{$if};
		printf "%-8s %12d bytes in %12d bytes out\n", $if, $l->{rbytes64}, $l->{obytes64};
	}
	my ($added, $deleted) = $t->update;
	printf "update: %d records added, %d deleted\n", scalar @$added, scalar @$deleted;
'
# Linux has no stashfs: a chain file stands in for the kernel's records.
DEMO_STASH=$(mktemp -d)
mkdir "$DEMO_STASH/cache1" "$DEMO_STASH/cache2"
perl -e '
	my ($dir) = @ARGV;
	my @m = (["$dir/cache1", 1], ["$dir/cache2", 2]);
	my ($entries, $strings) = ("", "");
	my $base = 48 * @m;
	for my $m (@m) {
		my @off;
		for my $s ($m->[0], "/export/back$m->[1]", "$dir/cachedir", "id$m->[1]") {
			push @off, $base + length $strings; $strings .= "$s\0";
		}
		$entries .= pack("l>l>Q>Q>4", $m->[1], 1, 0, @off);
	}
	print qq(record stashfs 0 key raw misc 0\n);
	print "data $_\n" for unpack("(H64)*", $entries . $strings);
	print "ndata 2\n";
	print qq(record stashfs 1 stats raw misc 0\ndata ), unpack("H*", pack("N9", 930, 70, 12, 1, 4, 0, 0, 0, 0)), "\n";
	print qq(record stashfs 2 stats raw misc 0\ndata ), unpack("H*", pack("N9", 0, 0, 0, 0, 0, 0, 0, 0, 0)), "\n";
' "$DEMO_STASH" >"$DEMO_STASH/chain"
show env TALLO_CHAIN_FILE="$DEMO_STASH/chain" "$BIN/stashstat"
show env TALLO_CHAIN_FILE="$DEMO_STASH/chain" "$BIN/stashstat" "$DEMO_STASH/cache1/"
rm -rf "$DEMO_STASH"
