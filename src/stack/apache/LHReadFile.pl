# FILE LIMIT: FILE's bytes on standard output, run by `norba_read` of LHRootChange.sh. FILE is read
# through one handle opened without following a link, and only when it is a regular file of at most
# LIMIT bytes (0: any size), so that a link or FIFO swapped in after a check is never read (nor
# waited on). Exit 3: missing; 4: not a regular file; 5: too large; 6: read or write error.
use strict;
use Fcntl;
use Errno;

my ($p, $l) = @ARGV;
sysopen(my $f, $p, O_RDONLY | O_NONBLOCK | O_NOFOLLOW) or exit($!{ENOENT} ? 3 : 4);
my @s = stat($f) or exit 6;
-f _ or exit 4;
$l and $s[7] > $l and exit 5;
binmode $f;
binmode STDOUT;
my $t = 0;
while (1) {
    my $n = sysread($f, my $b, 65536);
    defined $n or exit 6;
    last if $n == 0;
    $t += $n;
    $l and $t > $l and exit 5;
    print STDOUT $b or exit 6;
}
close STDOUT or exit 6;
exit 0;
