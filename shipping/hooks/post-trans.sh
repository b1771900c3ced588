#!/bin/sh
# Example post hook of tqwl2dir, run as "sh post-trans.sh DIR" after every
# transfer attempt, also a failed one; DIR arrives as "$1". A non-zero exit
# after a successful transfer makes the run end with status 13.
#
# It carries a complete transfer directory to the management side's share
# (TQ_SHARE, as in pre-trans.sh) and then empties the local one, so the next
# run finds it free. A directory that is not complete (marker "terror"
# present) is left alone for the operator: see docs/operations.md.
#
# The hook may be cut short at any step (killed, a share still busy):
# running it again finishes the carry and never carries a transfer twice,
# and pre-trans.sh runs it again before the next transfer. The steps:
#   1. copy DIR to $TQ_SHARE.part;
#   2. mark DIR as carried (DIR/.carried): from now on the copy in
#      $TQ_SHARE.part is the one that goes;
#   3. rename $TQ_SHARE.part to $TQ_SHARE, so the import never finds half a
#      directory; $TQ_SHARE.part gone under a mark means it went;
#   4. empty DIR, the mark last.
# The transfer directory's entry names (wl.set, terror, worklogs, error.log)
# are those of interfaces/transfer_dir.h.
set -eu
dir=$1
mark=$dir/.carried

if [ ! -e "$mark" ]; then
    [ -f "$dir/wl.set" ] || exit 0      # nothing written (status 11, 17, ...)
    [ ! -e "$dir/terror" ] || exit 1    # a failed transfer
    [ -n "${TQ_SHARE:-}" ] || exit 0    # no management side configured
    rm -rf -- "$TQ_SHARE.part"
    cp -R -- "$dir" "$TQ_SHARE.part"
    sync
    : >"$mark"
fi
[ -n "${TQ_SHARE:-}" ] || exit 1        # a carry begun with TQ_SHARE set
if [ -e "$TQ_SHARE.part" ]; then
    rmdir -- "$TQ_SHARE" 2>/dev/null || true
    mv -T -- "$TQ_SHARE.part" "$TQ_SHARE"
fi
rm -rf -- "$dir/wl.set" "$dir/worklogs" "$dir/error.log"
rm -f -- "$mark"
