# Puts one configuration file back from its backup, as root, run by `norba_put_back` of
# LHRootChange.sh with the arguments ROOT TARGET BACKUP NEW NORBA_DIR: TARGET (relative to ROOT) put
# back from BACKUP (a name in its folder) through NEW (a name there too; empty when none could be
# had).
#
# The folders are opened one by one from ROOT without following a link, and every file is reached
# through the folder that was opened, so a folder swapped for a link meanwhile changes nothing.
# BACKUP is opened once without following a link and must be a regular file with one name; that
# open file is what is compared and copied. A target that already holds its backup's bytes needs
# nothing, nor any room: exit 10. Otherwise NEW gets the bytes, the target's owner and mode (the
# backup's when there is no target), is flushed, read back and renamed over the target: exit 0.
#
# Exit 4: refused (a link or no folder where a folder should be, or a backup that is not a regular
# file with one name); 6: failed (no room); 7: the target is not a regular file (a link, a FIFO, a
# device, a folder; a folder swapped in before the rename too); 8: NEW was swapped for another file
# or a link before the rename. Nothing is read from or written through what was refused.
use strict;
use Fcntl;
use Errno;
use IO::Handle;
use Digest::SHA;

my ($root, $rel, $bn, $nn, $nd) = @ARGV;
my @up = split m{/}, $rel;
my $tn = pop @up;
our $made;
END { unlink $made if defined $made; }
sub digest {
    my $h = shift;
    sysseek($h, 0, 0) or return q();
    my $s = Digest::SHA->new(256);
    while (1) { my $k = sysread($h, my $c, 65536); defined $k or return q(); last if $k == 0; $s->add($c); }
    return $s->hexdigest;
}
# The test pause of the shell functions, at a step of this program.
sub pause {
    open(my $p, "<", "$nd/pause-at") or return;
    my $step = <$p>;
    defined $step or return;
    chomp $step;
    $step eq $_[0] or return;
    open(my $w, ">", "$nd/paused") or return;
    close $w;
    select(undef, undef, undef, 0.05) while -e "$nd/paused";
}
sysopen(my $d, $root, O_RDONLY | O_DIRECTORY) or exit 6;
for my $p (@up) {
    sysopen(my $s, "/proc/self/fd/" . fileno($d) . "/$p", O_RDONLY | O_DIRECTORY | O_NOFOLLOW) or exit($!{ENOENT} ? 6 : 4);
    $d = $s;
}
my $at = "/proc/self/fd/" . fileno($d);
sysopen(my $b, "$at/$bn", O_RDONLY | O_NONBLOCK | O_NOFOLLOW) or exit 4;
my @bs = stat($b) or exit 6;
-f _ && $bs[3] == 1 or exit 4;
my $want = digest($b) or exit 6;
my @ts;
if (sysopen(my $t, "$at/$tn", O_RDONLY | O_NONBLOCK | O_NOFOLLOW)) {
    @ts = stat($t) or exit 6;
    -f _ or exit 7;
    exit 10 if digest($t) eq $want;
} elsif (!$!{ENOENT}) {
    # A link at the target's name (not followed), or a FIFO or device that cannot be opened.
    my @ls = lstat("$at/$tn");
    exit(@ls && !-f _ ? 7 : 6);
}
length $nn or exit 6;
sysopen(my $n, "$at/$nn", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600) or exit 6;
$made = "$at/$nn";
sysseek($b, 0, 0) or exit 6;
while (1) {
    my $k = sysread($b, my $c, 65536);
    defined $k or exit 6;
    last if $k == 0;
    for (my $o = 0; $o < $k;) { my $w = syswrite($n, $c, $k - $o, $o); defined $w && $w > 0 or exit 6; $o += $w; }
}
my @o = @ts ? @ts : @bs;
chown($o[4], $o[5], $n) && chmod($o[2] & 07777, $n) && $n->sync or exit 6;
my @ns = stat($n) or exit 6;
close($n) or exit 6;
sysopen(my $v, $made, O_RDONLY | O_NOFOLLOW) or exit 6;
digest($v) eq $want or exit 6;
pause("restore-install");
# Only the file written here is renamed over the target, not a link or another name swapped in.
my @ms = lstat($made);
@ms && -f _ && $ms[0] == $ns[0] && $ms[1] == $ns[1] && $ms[3] == 1 or exit 8;
# A rename replaces whatever name is at the target's (nothing is written through it); only a folder
# swapped in there stops it.
unless (rename($made, "$at/$tn")) {
    my @now = lstat("$at/$tn");
    exit(@now && !-f _ && !-l _ ? 7 : 6);
}
undef $made;
$d->sync;
exit 0;
