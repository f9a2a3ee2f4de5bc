# Test helper: writes chain files for Quorv::Umbrix::Tallo and points the library at them.
package ChainFile;

use strict;
use warnings;
use Exporter 'import';
use File::Temp qw(tempdir);

our @EXPORT_OK = qw(chain_file record named data use_chain);

my $dir = tempdir(CLEANUP => 1);
my $count = 0;

# A quoted word of the chain-file format.
sub quote {
    my ($s) = @_;
    $s =~ s/([\\"])/\\$1/g;
    $s =~ s/([^\x20-\x7e])/sprintf("\\x%02x", ord $1)/ge;
    return qq("$s");
}

# record(module, instance, name, type, class, crtime, data lines...)
sub record {
    my ($module, $inst, $name, $type, $class, $crtime, @lines) = @_;
    return join "", sprintf("record %s %d %s %s %s %s\n", quote($module), $inst, quote($name),
        $type, quote($class), $crtime // 0), @lines;
}

# named(name, dtype, value): a value line; char and string values are quoted here.
sub named {
    my ($name, $dtype, $value) = @_;
    $value = quote($value) if ($dtype eq 'char' || $dtype eq 'string') && $value ne 'null';
    return sprintf("named %s %s %s\n", quote($name), $dtype, $value);
}

# data(bytes): the data lines of a record.
sub data {
    my ($bytes) = @_;
    return "" if $bytes eq "";
    return join "", map { "data $_\n" } unpack("(H64)*", $bytes);
}

# Writes records to a new file (or the one given) and returns its path.
sub chain_file {
    my ($text, $path) = @_;
    $path //= sprintf("%s/chain%d", $dir, ++$count);
    open my $f, '>', "$path.tmp" or die "$path: $!";
    print $f $text;
    close $f or die "$path: $!";
    rename "$path.tmp", $path or die "$path: $!";
    return $path;
}

# Writes the records and makes the library read them.
sub use_chain {
    my ($text) = @_;
    return $ENV{TALLO_CHAIN_FILE} = chain_file($text);
}

1;
